// 95 % confidence intervals for medians, and the speedup of one program over
// another from the rounds in which both ran: a percentile bootstrap with a
// fixed seed, so that the same runs always give the same interval.
#ifndef COVRUN_CONFIDENCE_H
#define COVRUN_CONFIDENCE_H

#include "run/results.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace covrun {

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

struct Speedup {
    double estimate = 0;            // the median of the per-round ratios
    std::optional<Interval> ci95;   // none below kFewestForInterval rounds
    std::size_t rounds = 0;
};

// Reference kernel time / program kernel time in every round that both
// completed (a round whose program time is 0 is left out): pairing by round
// cancels the drift that interleaving spreads over all programs alike.
std::optional<Speedup> paired_speedup(const std::vector<RunRecord> &reference, const std::vector<RunRecord> &program);

}  // namespace covrun

#endif
