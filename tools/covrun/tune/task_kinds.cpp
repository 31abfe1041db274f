#include "tune/task_kinds.h"

#include "run/experiment.h"
#include "run/experiment_task.h"
#include "tune/racing.h"

namespace covrun {

std::vector<const TaskKind *> task_kinds() {
    return {&ideal_task, &round_task, &runs_task, &experiment_task, &race_task};
}

}  // namespace covrun
