/*
 * Reduces a series of measurements to count, extremes, mean, median and sample spread; the integer
 * overload converts to double and uses the same code.
 */
#include "report/statistics.h"

#include <algorithm>
#include <cmath>

namespace covrun {

double median_of(std::vector<double> samples) {
    const std::size_t n = samples.size(), mid = n / 2;
    // A full sort is not needed: afterwards nothing before mid exceeds samples[mid], so for an
    // even count the lower middle is the maximum of that front part. For 4, 1, 3, 2: mid is 2,
    // upper 3, lower 2, result 2.5.
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(mid), samples.end());
    if (n % 2) return samples[mid];
    const double upper = samples[mid];
    const double lower = *std::max_element(samples.begin(), samples.begin() + std::ptrdiff_t(mid));
    return (lower + upper) / 2.0;
}

Summary summarize(const std::vector<double> &samples) {
    Summary s;
    if (samples.empty()) return s;
    const std::size_t n = samples.size();
    s.valid = true;
    s.runs = n;
    s.min = *std::min_element(samples.begin(), samples.end());
    s.max = *std::max_element(samples.begin(), samples.end());
    s.median = median_of(samples);
    double sum = 0;
    for (double x : samples) sum += x;
    s.mean = sum / double(n);
    // Two passes: deviations from the mean, not a difference of large sums.
    double squares = 0;
    for (double x : samples) squares += (x - s.mean) * (x - s.mean);
    s.stddev = n > 1 ? std::sqrt(squares / double(n - 1)) : 0.0;
    return s;
}

Summary summarize(const std::vector<int64_t> &samples) {
    return summarize(std::vector<double>(samples.begin(), samples.end()));
}

}  // namespace covrun
