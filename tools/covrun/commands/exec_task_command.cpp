// covrun exec-task: what a batch job runs on its node, one task of an
// executor's task files, leaving its records in a result file. Not for
// people: --help does not list it.
#include "commands/commands.h"
#include "execute/task_file.h"
#include "tune/task_kinds.h"

#include <memory>

namespace covrun {

namespace {

struct ExecTaskOptions {
    std::string task, result;
};

}  // namespace

void add_exec_task_command(CommandLine &cli) {
    auto o = std::make_shared<ExecTaskOptions>();
    CLI::App &app = cli.add("exec-task", "", [o] { return run_task_file(o->task, o->result, task_kinds()); });
    app.group("");
    app.add_option("--task", o->task, "Task file")->required()->type_name("FILE");
    app.add_option("--result", o->result, "Where the result goes")->required()->type_name("FILE");
}

}  // namespace covrun
