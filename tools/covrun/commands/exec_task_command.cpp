// covrun exec-task: what a batch job runs on its node, one task of an
// executor's task files, leaving its records in a result file. Not for
// people: --help does not list it.
#include "commands/commands.h"
#include "execute/one_node.h"
#include "execute/task_file.h"
#include "run/experiment.h"
#include "tune/racing.h"

#include <memory>

namespace covrun {

namespace {

struct ExecTaskOptions {
    std::string task, result;
};

// Every kind of task an executor may hand over.
std::vector<const TaskKind *> task_kinds() {
    return {&ideal_task, &round_task, &runs_task, &experiment_task, &race_task};
}

}  // namespace

void add_exec_task_command(CommandLine &cli) {
    auto o = std::make_shared<ExecTaskOptions>();
    CLI::App &app = cli.add("exec-task", "", [o] { return run_task_file(o->task, o->result, task_kinds()); });
    app.group("");
    app.add_option("--task", o->task, "Task file")->required();
    app.add_option("--result", o->result, "Where the result goes")->required();
}

}  // namespace covrun
