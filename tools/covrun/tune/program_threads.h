// How many threads the tuned program runs, and what follows from it: the
// accuracy phase's jobs (one core for each thread of each job) and the
// metric the timed runs are compared by when none is asked for.
#ifndef COVRUN_TUNE_PROGRAM_THREADS_H
#define COVRUN_TUNE_PROGRAM_THREADS_H

#include "base/outcome.h"
#include "report/confidence.h"

#include <optional>
#include <string>

namespace covrun {

struct ProgramThreads {
    int count = 1;
    std::string from = "default";  // "--threads", "OMP_NUM_THREADS", or "default" (neither said)
};

// --threads N when given, else OMP_NUM_THREADS of covrun's environment (its
// first level: "4,2" is 4), else 1. An OMP_NUM_THREADS that is no count is
// an Error naming it, unless --threads says.
Outcome<ProgramThreads> program_threads(std::optional<int> given, const char *omp_num_threads);

// The accuracy phase's jobs when --jobs does not say: cores / threads, at least 1.
int accuracy_jobs(int cores, int threads);

// Process CPU time (user + system) for a single-threaded program, where it
// leaves out the time a run waits for a core; wall time (the kernel's) for
// a multithreaded one, where CPU time would add the threads up.
Metric default_metric(int threads);

}  // namespace covrun

#endif
