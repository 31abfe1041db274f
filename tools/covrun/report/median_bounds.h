// Exact 95 % intervals for a median, from the sign test, that hold at every
// round a sequence of rounds may stop at. With n samples the interval is
// [x(k), x(n+1-k)], the k-th smallest to the k-th largest; it misses the
// median only when at most k-1 samples fall on one side of it, which for
// independent samples of any continuous distribution has the binomial
// probability 2 P(Bin(n, 1/2) <= k-1), whatever the distribution. A race
// looks at its ratios after every round from its first judgement to its
// last, so the ranks are chosen for all those looks together: the chance
// that the interval misses the median at any of them is computed exactly,
// by following the count of samples above the median round by round, and
// held at most 5 %. Too few samples give no interval (6 at the least, for a
// single look).
#ifndef COVRUN_REPORT_MEDIAN_BOUNDS_H
#define COVRUN_REPORT_MEDIAN_BOUNDS_H

#include "report/confidence.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace covrun {

class MedianBounds {
public:
    // Looks after `first` to `last` samples (first <= last), every one of
    // them; at most `error` that any interval misses.
    MedianBounds(std::size_t first, std::size_t last, double error = 0.05);
    // One look, after n samples.
    static MedianBounds single(std::size_t n) { return MedianBounds(n, n); }

    // k for n samples; 0 when they give no interval, or n is no look of these.
    std::size_t rank(std::size_t n) const;
    std::size_t first() const { return first_; }
    std::size_t last() const { return last_; }
    // What each look may spend, and what all of them spend together (exact,
    // or a bound above it for very long sequences).
    double per_look() const { return per_look_; }
    double error() const { return error_; }

private:
    std::size_t first_, last_;
    double per_look_ = 0, error_ = 0;
};

// The interval for the median of `samples`, as `bounds` ranks them; none
// when they give no interval.
std::optional<Interval> median_interval(std::vector<double> samples, const MedianBounds &bounds);

// The largest k for one look at n samples whose chance of missing is at most
// `level`, 0 when there is none: 2 P(Bin(n, 1/2) <= k-1) <= level.
std::size_t sign_test_rank(std::size_t n, double level);

}  // namespace covrun

#endif
