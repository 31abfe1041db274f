// The whole run protocol as one task, so that every time it measures comes
// from one node. On the node the task runs the protocol's own tasks
// through the node runner its context gives, one run at a time.
#ifndef COVRUN_RUN_EXPERIMENT_TASK_H
#define COVRUN_RUN_EXPERIMENT_TASK_H

#include "run/executor.h"
#include "run/results.h"

#include <vector>

namespace covrun {

extern const TaskKind experiment_task;

// run_experiment, with all of it in one task of `executor`; an Error when
// the task could not be run.
Outcome<ExperimentResult> run_experiment_on_one_node(const std::vector<ProgramSpec> &programs,
                                                     const ExperimentOptions &options, Executor &executor);

}  // namespace covrun

#endif
