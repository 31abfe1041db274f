/*
 * Lists the addresses of four task kinds, declared by the included headers.
 */
#include "tune/task_kinds.h"

#include "run/experiment.h"
#include "tune/racing.h"

namespace covrun {

std::vector<const TaskKind *> task_kinds() {
    return {&ideal_task, &round_task, &runs_task, &race_task};
}

}  // namespace covrun
