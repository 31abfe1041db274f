// What a reader of the times should be warned about, found from the runs
// themselves: outliers, a slow first run, a wide interval, too few runs for
// an interval, a kernel too short for the clock.
#ifndef COVRUN_REPORT_WARNINGS_H
#define COVRUN_REPORT_WARNINGS_H

#include "report/analysis.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct Warning {
    std::optional<std::string> program;  // none: the whole experiment
    std::string kind;  // "outlier", "slow_first_run", "wide_interval", "few_runs", "short_kernel"
    std::string message;
};

// Outliers: a modified Z-score 0.6745 (x - median) / MAD above 3.5 in
// magnitude, where MAD is the median absolute deviation from the median;
// when more than half the times are equal (MAD 0) the mean absolute
// deviation stands in, as (x - median) / (1.253314 MeanAD).
// With fewer than kFewestForOutliers times every score is 0: the median
// absolute deviation of three or four says little about any one of them.
inline constexpr double kOutlierScore = 3.5;
inline constexpr std::size_t kFewestForOutliers = 5;
std::vector<double> modified_z_scores(const std::vector<double> &samples);

// A first run is much slower than the rest when it is more than 1.5 times
// their median and above their maximum.
inline constexpr double kSlowFirstRun = 1.5;
bool first_much_slower(const std::vector<double> &samples);

// An interval wider than this fraction of the speedup is warned about.
inline constexpr double kWideInterval = 0.10;
// A median kernel time under this many clock steps is not resolved well.
inline constexpr double kClockSteps = 1000;

std::vector<Warning> find_warnings(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows);

}  // namespace covrun

#endif
