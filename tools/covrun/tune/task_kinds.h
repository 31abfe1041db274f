// Every kind of task an executor may hand to `covrun exec-task`: the run
// protocol's (run/experiment.h) and tune's race
// (tune/racing.h). The list is here, the lowest folder that sees them all.
#ifndef COVRUN_TUNE_TASK_KINDS_H
#define COVRUN_TUNE_TASK_KINDS_H

#include "run/executor.h"

#include <vector>

namespace covrun {

std::vector<const TaskKind *> task_kinds();

}  // namespace covrun

#endif
