// Peak memory of one check, measured in a fresh process so that nothing the
// benchmarks left on the heap hides the check's own allocations: the child
// reads VmRSS from /proc/self/status before the call and VmHWM after it.
#ifndef COVLOG_BENCH_PEAK_MEMORY_H
#define COVLOG_BENCH_PEAK_MEMORY_H

#include "bench_data.h"
#include "checker_runs.h"

namespace covlog_bench {

struct PeakMemory {
    long long rise_bytes = -1;  // VmHWM after the call minus VmRSS before it
    long long peak_bytes = -1;  // VmHWM of the whole child process
};

// Re-runs this program (self_exe) as the measuring child.
PeakMemory measure_check_peak(const char *self_exe, Impl impl, CheckEntry entry, const CheckInput &in);

// When argv is a measuring child's command line, measures, prints the two
// figures on standard output and returns true with the exit status set.
bool run_peak_child(int argc, char **argv, int &status);

}  // namespace covlog_bench

#endif
