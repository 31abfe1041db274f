// Each of covrun's commands registers its options and its handler; main
// adds them in the order --help lists them.
#ifndef COVRUN_COMMANDS_COMMANDS_H
#define COVRUN_COMMANDS_COMMANDS_H

#include "commands/command_line.h"

namespace covrun {

void add_suite_command(CommandLine &cli);   // no subcommand: the built-in suite
void add_run_command(CommandLine &cli);
void add_decode_command(CommandLine &cli);
void add_spec_command(CommandLine &cli);
void add_check_command(CommandLine &cli);
void add_exec_command(CommandLine &cli);
void add_report_command(CommandLine &cli);
void add_tune_command(CommandLine &cli);
void add_annotate_command(CommandLine &cli);
void add_help_command(CommandLine &cli);
void add_exec_task_command(CommandLine &cli);  // hidden: what a batch job runs

}  // namespace covrun

#endif
