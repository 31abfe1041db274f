#include "report/statistics.h"

#include <algorithm>

namespace covrun {

Summary summarize(std::vector<int64_t> samples) {
    Summary s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    s.valid = true;
    s.min = double(samples.front());
    s.max = double(samples.back());
    s.median = n % 2 ? double(samples[n / 2]) : (double(samples[n / 2 - 1]) + double(samples[n / 2])) / 2.0;
    return s;
}

}  // namespace covrun
