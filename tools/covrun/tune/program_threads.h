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

// The metric when --metric does not say: process CPU time (user + system)
// for a single-threaded program, where it leaves out the time a run waits
// for a core; wall time (the kernel's) for a multithreaded one, where CPU
// time would add the threads up, and for one whose start and writing of
// results (`outside_ns`, a run's wall time outside its kernel) exceed
// kMostOutsideKernel of its kernel, since the CPU time holds them and they
// would pull every ratio towards 1.
struct MetricChoice {
    Metric metric = Metric::cpu;
    std::string why;  // "single-threaded", "multithreaded", "short kernel"
};
inline constexpr double kMostOutsideKernel = 0.10;
MetricChoice default_metric(int threads, int64_t kernel_ns, int64_t outside_ns);

}  // namespace covrun

#endif
