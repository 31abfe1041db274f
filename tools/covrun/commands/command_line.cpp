#include "commands/command_line.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <streambuf>
#include <unistd.h>

namespace covrun {

CommandLine::CommandLine()
    : app_("covrun: runs precision experiments (the built-in suite when no command is given) and reads and "
           "writes .cov files.\nExit status: 0 success, 1 verdict false or malformed file, 2 usage or file "
           "error, 3 a program failed, 130 interrupted.") {
    app_.name("covrun");
    app_.require_subcommand(0, 1);
}

CLI::App &CommandLine::add(const std::string &name, const std::string &description, Handler handler) {
    CLI::App *sub = app_.add_subcommand(name, description);
    commands_.emplace_back(sub, std::move(handler));
    return *sub;
}

namespace {

// Standard output through a buffer of covrun's own, which keeps the reason
// of the first write that failed, so that the message can name it. On a
// terminal every output operation reaches it at once, as stdio would.
class StandardOutput : public std::streambuf {
public:
    StandardOutput() { setp(buf_, buf_ + sizeof buf_); }
    bool failed() const { return failed_; }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        bool ok = true;
        for (const char *p = pbase(); p < pptr();) {
            const ssize_t w = ::write(STDOUT_FILENO, p, std::size_t(pptr() - p));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (!failed_) error_ = w < 0 ? errno : EIO;
                failed_ = true;
                ok = false;
                break;
            }
            p += w;
        }
        setp(buf_, buf_ + sizeof buf_);
        return ok;
    }

    char buf_[65536];
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace

int CommandLine::run(int argc, char **argv) {
    StandardOutput output;
    std::streambuf *const previous = std::cout.rdbuf(&output);
    if (::isatty(STDOUT_FILENO)) std::cout << std::unitbuf;
    int status = run_command(argc, argv);
    std::cout.flush();
    std::cout.rdbuf(previous);
    // What went to standard output must have arrived: a full disk or
    // /dev/full there turns any status into a file error.
    if (output.failed()) {
        say(std::string("cannot write standard output: ") + std::strerror(output.error()));
        status = exit_usage;
    }
    return status;
}

int CommandLine::run_command(int argc, char **argv) {
    try {
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app_.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app_.exit(e);
    } catch (const CLI::ParseError &e) {
        app_.exit(e);
        return exit_usage;
    }
    const Handler *chosen = &default_;
    for (const auto &[sub, handler] : commands_)
        if (*sub) chosen = &handler;
    try {
        const Outcome<int> outcome = (*chosen)();
        if (outcome) return *outcome;
        report(outcome.error());
        return outcome.error().status();
    } catch (const std::exception &e) {
        say(e.what());
        return exit_usage;
    }
}

}  // namespace covrun
