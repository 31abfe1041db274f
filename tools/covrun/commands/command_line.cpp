#include "commands/command_line.h"

#include "base/spelling.h"
#include "base/text_table.h"
#include "covlog.h"
#include "covrun_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <unistd.h>

namespace covrun {

namespace {

// A negative number is a value, never an option ("--delta -1", "-- -2.5").
bool is_number(const std::string &s) {
    char *end = nullptr;
    std::strtold(s.c_str(), &end);
    return end != s.c_str() && *end == '\0';
}

std::vector<std::string> option_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *opt : app.get_options()) {
        for (const auto &l : opt->get_lnames()) names.push_back("--" + l);
        for (const auto &s : opt->get_snames()) names.push_back("-" + s);
    }
    return names;
}

const CLI::Option *find_option(const CLI::App &app, const std::string &name) {
    for (const CLI::Option *opt : app.get_options())
        if (opt->nonpositional() && opt->check_name(name)) return opt;
    return nullptr;
}

bool has_positionals(const CLI::App &app) {
    for (const CLI::Option *opt : app.get_options())
        if (!opt->nonpositional()) return true;
    return false;
}

// The option an argument names: "--runs" of "--runs=3", "-j" of "-j4".
std::string option_part(const std::string &arg, bool &value_attached) {
    if (arg.rfind("--", 0) == 0) {
        const auto eq = arg.find('=');
        value_attached = eq != std::string::npos;
        return arg.substr(0, eq);
    }
    value_attached = arg.size() > 2;
    return arg.substr(0, 2);
}

// CLI11 names the option first: "--runs: 1 required INT missing".
std::string leading_name(const std::string &what) {
    const auto colon = what.find(':');
    return colon == std::string::npos ? std::string() : what.substr(0, colon);
}

// What an option takes, as git and ripgrep name it: the metavar given
// (FILE, DIR, N), else one from the type ("INT:in [1, 100]" is N, a choice
// "TEXT:{a,b}" is {a,b}); the ranges are the error messages' business.
std::string metavar(const CLI::Option *opt) {
    const std::string full = opt->get_type_name();
    const auto colon = full.find(':');
    const std::string type = full.substr(0, colon), check = colon == std::string::npos ? "" : full.substr(colon + 1);
    if (type == "TEXT" && !check.empty() && (check.front() == '{' || check == "DIR")) return check;
    if (type == "INT" || type == "UINT") return "N";
    if (type == "FLOAT") return "NUMBER";
    return type;
}

// The help as people read it and as a man page wants it: wrapped to the
// width it is written for, each option's tag line naming the option and what
// it takes, its description beside it (or under it, on a narrow terminal),
// and the default at the end of the description.
class Help : public CLI::Formatter {
public:
    explicit Help(std::size_t width) : width_(std::max<std::size_t>(width, 40)) {
        // Room for "--screen-reps N" and two spaces: the man page is made from
        // this help and needs the gap to find the description.
        column_width(width_ >= 80 ? 38 : 8);
    }
    std::string make_option_opts(const CLI::Option *opt) const override {
        std::string out;
        if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
        if (opt->get_type_size() != 0) {
            out += " " + metavar(opt);
            if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
            else if (opt->get_expected_min() > 1) out += fmt::format(" x {}", opt->get_expected());
            if (opt->get_required()) out += " " + get_label("REQUIRED");
        }
        return out;
    }
    std::string make_option_desc(const CLI::Option *opt) const override {
        std::string text = opt->get_description();
        if (!opt->get_excludes().empty()) {
            std::vector<std::string> names;
            for (const CLI::Option *op : opt->get_excludes()) names.push_back(op->get_name());
            text += fmt::format(" (not with {})", fmt::join(names, " or "));
        }
        std::string value = opt->get_default_str();
        if (value.size() > 1 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
        if (!value.empty() && text.find("(default") == std::string::npos) text += " (default: " + value + ")";
        return text;
    }
    std::string make_option(const CLI::Option *opt, bool is_positional) const override {
        // A positional's name says what it takes ("FILE ...").
        if (is_positional)
            return entry(make_option_name(opt, true) +
                             (opt->get_expected_max() == CLI::detail::expected_max_vector_size ? " ..." : ""),
                         make_option_desc(opt));
        return entry(make_option_name(opt, false) + make_option_opts(opt), make_option_desc(opt));
    }
    std::string make_subcommand(const CLI::App *sub) const override {
        return entry(sub->get_display_name(true), sub->get_description());
    }
    std::string make_description(const CLI::App *app) const override {
        std::string out;
        std::istringstream paragraphs(CLI::Formatter::make_description(app));
        for (std::string line; std::getline(paragraphs, line);)
            for (const std::string &part : wrap_words(line, width_)) out += part + "\n";
        return out;
    }
    std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option *> opts) const override {
        std::string out = group + ":\n";
        for (const CLI::Option *opt : opts) out += make_option(opt, is_positional);
        return out;
    }
    // The sections apart by one blank line, where CLI11 puts two between groups.
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::string out = make_description(app) + make_usage(app, name);
        const auto positionals =
            app->get_options([](const CLI::Option *opt) { return !opt->get_group().empty() && opt->get_positional(); });
        if (!positionals.empty()) out += "\n" + make_group(get_label("Positionals"), true, positionals);
        for (const std::string &group : app->get_groups()) {
            const auto opts =
                app->get_options([&](const CLI::Option *opt) { return opt->get_group() == group && opt->nonpositional(); });
            if (!group.empty() && !opts.empty()) out += "\n" + make_group(group, false, opts);
        }
        return out + make_subcommands(app, mode) + "\n" + make_footer(app);
    }

private:
    // "  --tag VALUE   description", the description wrapped in its column.
    std::string entry(const std::string &name, const std::string &description) const {
        std::string tag = "  " + name;
        while (tag.back() == ' ') tag.pop_back();
        const std::size_t column = get_column_width();
        const std::string indent(column, ' ');
        const auto lines = wrap_words(description, std::max<std::size_t>(width_ - column, 20));
        if (lines.empty()) return tag + "\n";
        std::string out = tag.size() + 2 <= column ? tag + std::string(column - tag.size(), ' ') + lines.front() + "\n"
                                                   : tag + "\n" + indent + lines.front() + "\n";
        for (std::size_t i = 1; i < lines.size(); ++i) out += indent + lines[i] + "\n";
        return out;
    }

    std::size_t width_;
};

}  // namespace

CommandLine::CommandLine()
    : width_(output_width(STDOUT_FILENO)),
      app_("covrun: runs precision experiments (the built-in suite when no command is given) and reads and "
           "writes .cov files.\nExit status: 0 success, 1 verdict false or malformed file, 2 usage or file "
           "error, 3 a program failed, 130 interrupted.") {
    app_.name("covrun");
    app_.formatter(std::make_shared<Help>(width_));
    app_.require_subcommand(0, 1);
    app_.set_version_flag("--version", version_text(), "Print covrun's version and covlog's, then exit");
    app_.add_flag_callback(
        "--help-all", [] { throw CLI::CallForAllHelp(); }, "Print the help of every command and exit");
}

CLI::App &CommandLine::add(const std::string &name, const std::string &description, Handler handler) {
    CLI::App *sub = app_.add_subcommand(name, description);
    commands_.emplace_back(sub, std::move(handler));
    return *sub;
}

std::string CommandLine::command_name(const CLI::App *app) const {
    return app == &app_ ? std::string("covrun") : "covrun " + app->get_name();
}

// Walks the arguments as the parser will, in the order they were written,
// and stops at the first option the command does not have or the first
// word that is no command.
std::optional<CommandLine::Mistake> CommandLine::first_unknown(const std::vector<std::string> &args) const {
    const CLI::App *app = &app_;
    // The parser takes an option's first value whatever it looks like
    // ("--cflags -DX"), then more while they look like none.
    enum class Expect { nothing, one_value, first_value, values } expect = Expect::nothing;
    for (const std::string &arg : args) {
        if (expect == Expect::one_value) {
            expect = Expect::nothing;
            continue;
        }
        if (expect == Expect::first_value) {
            expect = Expect::values;
            continue;
        }
        if (arg == "--") break;
        // A value with blanks ("-DX=1 -DY=2" of --cflags) is no option, as
        // the parser reads it.
        if (expect == Expect::values && arg.find_first_of(" \t") != std::string::npos) continue;
        if (arg.size() > 1 && arg[0] == '-' && !is_number(arg)) {
            bool attached = false;
            const std::string name = option_part(arg, attached);
            if (const CLI::Option *opt = find_option(*app, name)) {
                const int most = opt->get_items_expected_max();
                // A repeatable option that takes one value each time.
                const bool one = most == 1 || !opt->get_allow_extra_args();
                expect = most == 0 ? Expect::nothing
                         : attached ? (one ? Expect::nothing : Expect::values)
                         : one      ? Expect::one_value
                                    : Expect::first_value;
                continue;
            }
            std::string message = fmt::format("unknown option '{}'", name);
            if (const auto near = nearest_name(name, option_names(*app))) {
                message += fmt::format("; did you mean '{}'?", *near);
            } else {
                for (const auto &[sub, handler] : commands_)
                    if (sub != app && find_option(*sub, name)) {
                        message += fmt::format("; it is an option of '{}'", command_name(sub));
                        break;
                    }
            }
            return Mistake{app, message};
        }
        if (app == &app_) {
            const auto named = std::find_if(commands_.begin(), commands_.end(),
                                            [&](const auto &c) { return c.first->check_name(arg); });
            if (named != commands_.end()) {
                app = named->first;
                expect = Expect::nothing;
                continue;
            }
        }
        if (expect == Expect::values || has_positionals(*app)) continue;
        if (app != &app_) return Mistake{app, fmt::format("unexpected argument '{}'", arg)};
        std::vector<std::string> names;
        for (const auto &[sub, handler] : commands_) names.push_back(sub->get_name());
        std::string message = fmt::format("unknown command '{}'", arg);
        if (const auto near = nearest_name(arg, names)) message += fmt::format("; did you mean '{}'?", *near);
        else message += fmt::format("; the commands are {}", fmt::join(names, ", "));
        return Mistake{app, message};
    }
    return std::nullopt;
}

std::vector<std::string> CommandLine::describe(const CLI::ParseError &e, const std::vector<std::string> &args) const {
    const CLI::App *app = &app_;
    std::string message;
    if (auto mistake = first_unknown(args)) {
        app = mistake->app;
        message = mistake->message;
    } else {
        for (const auto &[sub, handler] : commands_)
            if (*sub) app = sub;
        const std::string what = e.what();
        const std::string kind = e.get_name();
        if (kind == "ArgumentMismatch" && what.find("missing") != std::string::npos) {
            message = fmt::format("{} needs a value", leading_name(what));
        } else if (kind == "ArgumentMismatch" && what.find("At Most 1 ") != std::string::npos) {
            message = fmt::format("{} is given more than once", leading_name(what));
        } else if (kind == "ExtrasError") {
            const auto colon = what.find(": ");
            message = colon == std::string::npos ? what : fmt::format("unexpected argument '{}'", what.substr(colon + 2));
        } else {
            message = what;
        }
    }
    return {app == &app_ ? message : fmt::format("{}: {}", app->get_name(), message),
            fmt::format("see '{} --help'", command_name(app))};
}

Outcome<std::string> CommandLine::help_of(const std::string &command) const {
    // Not app_.help(), which is the help of the command chosen: `help` itself.
    if (command.empty()) return app_.get_formatter()->make_help(&app_, app_.get_name(), CLI::AppFormatMode::Normal);
    std::vector<std::string> names;
    for (const auto &[sub, handler] : commands_) {
        if (sub->check_name(command)) return sub->help(app_.get_name());
        if (!sub->get_group().empty()) names.push_back(sub->get_name());
    }
    std::string message = fmt::format("help: unknown command '{}'", command);
    if (const auto near = nearest_name(command, names)) message += fmt::format("; did you mean '{}'?", *near);
    else message += fmt::format("; the commands are {}", fmt::join(names, ", "));
    return Error(message);
}

namespace {

// "Options of covrun check", and a group of options by the command's name:
// "covrun tune, what to tune".
std::string heading_of(const std::string &section, const std::string &command) {
    if (section == "Options" || section == "Positionals" || section == "Examples") return section + " of " + command;
    std::string group = section;
    group[0] = char(std::tolower(static_cast<unsigned char>(group[0])));
    return command + ", " + group;
}

}  // namespace

// One page with a heading per command and per list of its options, as
// help2man reads a page: a line at the margin ending in a colon starts a
// section, and indented lines that start with a dash are options.
std::string CommandLine::help_of_every_command() const {
    std::string page = app_.help();
    // "Examples:" alone would start the man page's own EXAMPLES section.
    if (const auto at = page.find("\nExamples:\n"); at != std::string::npos)
        page.replace(at, 11, "\nExamples of covrun:\n");
    for (const auto &[sub, handler] : commands_) {
        if (sub->get_group().empty()) continue;  // for batch jobs, not for people
        if (sub->get_name() == "help") continue;  // the page is every command's help already
        const std::string name = command_name(sub);
        page += fmt::format("\nCommand {}:\n", name);
        std::istringstream lines(sub->help(app_.get_name()));
        // A paragraph each, indented: the description (its lines joined and
        // wrapped again), the usage.
        std::string paragraph;
        auto flush = [&] {
            for (const std::string &part : wrap_words(paragraph, width_ - 2)) page += "  " + part + "\n";
            if (!paragraph.empty()) page += "\n";
            paragraph.clear();
        };
        for (std::string line; std::getline(lines, line);) {
            const bool text = !line.empty() && line[0] != ' ' && line.back() != ':';
            if (!text || line.rfind("Usage:", 0) == 0) flush();
            if (line.empty()) continue;
            if (line[0] == ' ') page += line + "\n";
            else if (line.back() == ':') page += "\n" + heading_of(line.substr(0, line.size() - 1), name) + ":\n";
            else paragraph += (paragraph.empty() ? "" : " ") + line;
            if (line.rfind("Usage:", 0) == 0) flush();
        }
        flush();
    }
    // One paragraph per example, or the man page runs them together.
    std::istringstream lines(page);
    std::string spaced;
    bool examples = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') examples = line.rfind("Examples", 0) == 0;
        spaced += line + (examples && !line.empty() && line[0] == ' ' ? "\n\n" : "\n");
    }
    return spaced;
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
    // A reader that leaves (`covrun tune | head`) is a failed write like any
    // other, with EPIPE: covrun still writes its files, cleans up and ends
    // with 2. The programs it runs get the default action back.
    std::signal(SIGPIPE, SIG_IGN);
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
    } catch (const CLI::CallForAllHelp &) {
        std::cout << help_of_every_command() << std::flush;
        return std::cout ? exit_ok : exit_usage;
    } catch (const CLI::CallForVersion &e) {
        return app_.exit(e);
    } catch (const CLI::ParseError &e) {
        for (const auto &line : describe(e, std::vector<std::string>(argv + 1, argv + argc))) say(line);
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

void add_examples(CLI::App &app, const std::vector<std::string> &lines) {
    std::string text = "Examples:";
    for (const auto &line : lines) text += "\n  " + line;
    app.footer(text);
}

CLI::Validator whole_number_from(long long lo, long long hi) {
    return CLI::Validator(
        [lo, hi](std::string &text) -> std::string {
            long long v = 0;
            const char *end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, v);
            if (ec == std::errc() && ptr == end && v >= lo && v <= hi) return {};
            return fmt::format("'{}' is not a whole number from {} to {}", text, lo, hi);
        },
        fmt::format("in [{}, {}]", lo, hi));
}

CLI::Validator whole_number_at_least(long long lo) {
    return CLI::Validator(
        [lo](std::string &text) -> std::string {
            long long v = 0;
            const char *end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, v);
            if (ec == std::errc() && ptr == end && v >= lo && v <= INT32_MAX) return {};
            return fmt::format("'{}' is not a whole number of at least {}", text, lo);
        },
        fmt::format("at least {}", lo));
}

CLI::Validator number_at_least(double lo) {
    return CLI::Validator(
        [lo](std::string &text) -> std::string {
            if (is_number(text)) {
                const double v = std::strtod(text.c_str(), nullptr);
                if (std::isfinite(v) && v >= lo) return {};
            }
            return fmt::format("'{}' is not a number of at least {}", text, lo);
        },
        fmt::format("at least {}", lo));
}

CLI::Validator number_from(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string &text) -> std::string {
            if (is_number(text)) {
                const double v = std::strtod(text.c_str(), nullptr);
                if (std::isfinite(v) && v >= lo && v <= hi) return {};
            }
            return fmt::format("'{}' is not a number from {} to {}", text, lo, hi);
        },
        fmt::format("in [{}, {}]", lo, hi));
}

std::string version_text() { return fmt::format("covrun {}\ncovlog {}", COVRUN_VERSION, COVLOG_VERSION); }

}  // namespace covrun
