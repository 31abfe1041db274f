// covrun: runs precision experiments end to end and reads and writes .cov
// files for people.
#include "commands/commands.h"
#include "run/run_context.h"

int main(int argc, char **argv) {
    covrun::remember_command_line(argc, argv);
    covrun::CommandLine cli;
    covrun::add_suite_command(cli);
    covrun::add_run_command(cli);
    covrun::add_decode_command(cli);
    covrun::add_spec_command(cli);
    covrun::add_check_command(cli);
    covrun::add_exec_command(cli);
    covrun::add_report_command(cli);
    covrun::add_tune_command(cli);
    covrun::add_annotate_command(cli);
    covrun::add_help_command(cli);
    covrun::add_exec_task_command(cli);
    return cli.run(argc, argv);
}
