// covrun help: `covrun help tune` prints what `covrun tune --help` does, as
// git's help command does.
#include "commands/commands.h"

#include <iostream>
#include <memory>

namespace covrun {

void add_help_command(CommandLine &cli) {
    auto command = std::make_shared<std::string>();
    CLI::App &app = cli.add("help", "Print the help of a command, as covrun COMMAND --help does",
                            [command, &cli]() -> Outcome<int> {
                                const auto text = cli.help_of(*command);
                                if (!text) return text.error();
                                std::cout << *text;
                                return exit_ok;
                            });
    app.add_option("COMMAND", *command, "The command (none: covrun's own help)");
}

}  // namespace covrun
