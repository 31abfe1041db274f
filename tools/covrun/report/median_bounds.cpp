#include "report/median_bounds.h"

#include <algorithm>
#include <cmath>

namespace covrun {

namespace {

// Longer sequences are bounded by the sum over their looks instead of
// followed round by round, which costs the square of their length.
constexpr std::size_t kLongestFollowed = 1000;

// P(Bin(n, 1/2) = j), in logarithms so that 2^-n does not underflow.
double binomial_term(std::size_t n, std::size_t j) {
    const double log_term = std::lgamma(double(n) + 1) - std::lgamma(double(j) + 1) - std::lgamma(double(n - j) + 1) -
                            double(n) * std::log(2.0);
    return std::exp(log_term);
}

// The chance that some look's interval misses the median when each look
// has the ranks of `level`: the count of samples above the median is a
// fair random walk, and a look at n misses when the count is at most k-1
// or at least n-k+1; what missed is taken out of the walk, so that no
// sequence is counted twice.
double sequence_error(std::size_t first, std::size_t last, double level) {
    std::vector<double> above{1.0}, next;  // above[j]: P(j of the samples so far above, no miss yet)
    double missed = 0;
    for (std::size_t n = 1; n <= last; ++n) {
        next.assign(n + 1, 0.0);
        for (std::size_t j = 0; j < above.size(); ++j) {
            next[j] += above[j] / 2;
            next[j + 1] += above[j] / 2;
        }
        above.swap(next);
        if (n < first) continue;
        const std::size_t k = sign_test_rank(n, level);
        for (std::size_t j = 0; j < k; ++j) {
            missed += above[j] + above[n - j];
            above[j] = above[n - j] = 0;
        }
    }
    return missed;
}

}  // namespace

std::size_t sign_test_rank(std::size_t n, double level) {
    std::size_t k = 0;
    double tail = 0;  // P(Bin(n, 1/2) <= k-1)
    // The interval needs x(k) <= x(n+1-k): k at most (n+1)/2.
    while (k < (n + 1) / 2) {
        tail += binomial_term(n, k);
        if (2 * tail > level) break;
        ++k;
    }
    return k;
}

MedianBounds::MedianBounds(std::size_t first, std::size_t last, double error)
    : first_(std::max<std::size_t>(first, 1)), last_(std::max(last, std::max<std::size_t>(first, 1))) {
    if (last_ > kLongestFollowed) {
        // Very many looks share it out evenly: a union bound.
        per_look_ = error / double(last_ - first_ + 1);
        error_ = error;
        return;
    }
    // The largest level for every look whose sequence misses at most `error`.
    double low = 0, high = error;
    for (int step = 0; step < 50; ++step) {
        const double mid = (low + high) / 2;
        if (sequence_error(first_, last_, mid) <= error) low = mid;
        else high = mid;
    }
    per_look_ = low;
    error_ = sequence_error(first_, last_, low);
}

std::size_t MedianBounds::rank(std::size_t n) const {
    if (n < first_ || n > last_) return 0;
    return sign_test_rank(n, per_look_);
}

std::optional<Interval> median_interval(std::vector<double> samples, const MedianBounds &bounds) {
    const std::size_t n = samples.size(), k = bounds.rank(n);
    if (k == 0) return std::nullopt;
    std::sort(samples.begin(), samples.end());
    return Interval{samples[k - 1], samples[n - k]};
}

}  // namespace covrun
