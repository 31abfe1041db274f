// 95 % confidence intervals for medians, and the speedup of one program over
// another from the rounds in which both ran: a percentile bootstrap with a
// fixed seed, so that the same runs always give the same interval, or, for
// the verdicts of a search, the exact intervals of median_bounds.h.
#ifndef COVRUN_REPORT_CONFIDENCE_H
#define COVRUN_REPORT_CONFIDENCE_H

#include "run/results.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

class MedianBounds;

struct Interval {
    double low = 0, high = 0;
};

// Below this many samples no interval is given.
inline constexpr std::size_t kFewestForInterval = 3;
inline constexpr std::size_t kBootstrapResamples = 10000;

// The percentile bootstrap interval of the median: kBootstrapResamples
// resamples with replacement, each of the samples' size, drawn from a
// Mersenne Twister (mt19937_64) seeded with the same constant every time;
// the interval runs from the 251st to the 9,750th of the sorted resample
// medians, 2.5 % cut off on either side.
std::optional<Interval> median_ci95(const std::vector<double> &samples);

// What two programs' runs are compared by: the kernel time the program
// measured itself, the CPU time (user and system) of the program and its
// descendants, or the user-space cycles the hardware counted.
enum class Metric { kernel, cpu, cycles };
const char *metric_name(Metric metric);
std::optional<Metric> metric_named(const std::string &name);
// The run's measure; none when it was not taken (no counters here).
std::optional<double> measure_of(const RunRecord &run, Metric metric);

struct Speedup {
    double estimate = 0;            // the median of the per-round ratios
    std::optional<Interval> ci95;   // none below kFewestForInterval rounds (or what the bounds need)
    std::size_t rounds = 0;
};

// Reference kernel time / program kernel time (or another measure) in every
// round that both completed (a round whose program time is 0, or that lacks
// the measure, is left out): pairing by round cancels the drift that
// interleaving spreads over all programs alike.
std::optional<Speedup> paired_speedup(const std::vector<RunRecord> &reference, const std::vector<RunRecord> &program,
                                      Metric metric = Metric::kernel);
// The same, its interval the exact one of `bounds` rather than the bootstrap's.
std::optional<Speedup> paired_speedup(const std::vector<RunRecord> &reference, const std::vector<RunRecord> &program,
                                      Metric metric, const MedianBounds &bounds);

}  // namespace covrun

#endif
