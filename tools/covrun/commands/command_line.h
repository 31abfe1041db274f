// covrun's command line: the top level, which runs the built-in suite, and
// one subcommand per job, each registered with the handler that does it.
// Handlers return an Outcome; this is the one place where an Error, a
// mistyped argument, or an exception from the libraries underneath becomes
// a message and a status.
#ifndef COVRUN_COMMANDS_COMMAND_LINE_H
#define COVRUN_COMMANDS_COMMAND_LINE_H

#include "base/outcome.h"
#include "commands/experiment_settings.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace covrun {

class CommandLine {
public:
    // The exit status of a command that finished, or why it could not.
    using Handler = std::function<Outcome<int>()>;

    CommandLine();

    CLI::App &top() { return app_; }
    // Measurement and export options, shared by the suite, run, exec and
    // report: one given before a subcommand's name applies to it as well.
    ExperimentSettings &settings() { return settings_; }

    // What runs when no subcommand is named.
    void set_default(Handler handler) { default_ = std::move(handler); }
    CLI::App &add(const std::string &name, const std::string &description, Handler handler);

    // The help of `covrun COMMAND --help`, or the top level's for no command.
    Outcome<std::string> help_of(const std::string &command) const;

    // Parses the arguments, runs the chosen handler, returns the exit status
    // (2 when standard output could not be written).
    int run(int argc, char **argv);

private:
    struct Mistake {
        const CLI::App *app;
        std::string message;
    };
    std::optional<Mistake> first_unknown(const std::vector<std::string> &args) const;
    // The lines covrun prints, without its prefix, for arguments it cannot parse.
    std::vector<std::string> describe(const CLI::ParseError &e, const std::vector<std::string> &args) const;
    std::string command_name(const CLI::App *app) const;
    std::string help_of_every_command() const;
    int run_command(int argc, char **argv);

    std::size_t width_;  // of the help, on standard output
    CLI::App app_;
    ExperimentSettings settings_;
    Handler default_;
    std::vector<std::pair<CLI::App *, Handler>> commands_;
};

// Checks for numeric options whose message states the range as people write
// it ("a whole number from 1 to 100000"), not as the parser's limits.
CLI::Validator whole_number_from(long long lo, long long hi);
CLI::Validator whole_number_at_least(long long lo);
CLI::Validator number_at_least(double lo);
CLI::Validator number_from(double lo, double hi);

// Two or three command lines under a command's help, as "Examples:".
void add_examples(CLI::App &app, const std::vector<std::string> &lines);

// "covrun 0.1.0" and the version of the covlog runtime it was built with.
std::string version_text();

}  // namespace covrun

#endif
