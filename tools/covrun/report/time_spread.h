// How much a program's kernel times vary against its CPU times over the same
// runs. The kernel time is wall time: it grows by whatever the run waited
// for a core, which the CPU time (user + system) leaves out, so on a loaded
// machine the first may scatter while the second stays put.
#ifndef COVRUN_REPORT_TIME_SPREAD_H
#define COVRUN_REPORT_TIME_SPREAD_H

#include "run/results.h"

#include <optional>
#include <vector>

namespace covrun {

struct TimeSpread {
    // Each measure's median absolute deviation as a fraction of its median.
    double kernel = 0, cpu = 0;
    double kernel_min = 0, kernel_max = 0, cpu_min = 0, cpu_max = 0;  // ns
};

// Warned about when the kernel times' spread is at least kWallSpread and
// kSpreadFactor times the CPU times'.
inline constexpr double kWallSpread = 0.05;
inline constexpr double kSpreadFactor = 4;

// None with fewer than kFewestForOutliers runs that have both measures.
std::optional<TimeSpread> time_spread(const std::vector<RunRecord> &runs);
bool wall_varies_more(const TimeSpread &s);

}  // namespace covrun

#endif
