#include "commands/command_line.h"

#include <exception>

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

int CommandLine::run(int argc, char **argv) {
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
