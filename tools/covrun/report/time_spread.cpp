/*
 * Pairs kernel and CPU times from the same usable runs and reduces each series to a relative
 * spread, which wall_varies_more then compares.
 */
#include "report/time_spread.h"

#include "report/statistics.h"
#include "report/warnings.h"

#include <algorithm>
#include <cmath>

namespace covrun {

namespace {

// The median absolute deviation over the median; 0 for a median of 0.
double relative_deviation(const std::vector<double> &x) {
    const double median = median_of(x);
    if (median <= 0) return 0;
    std::vector<double> deviation;
    for (double v : x) deviation.push_back(std::fabs(v - median));
    return median_of(deviation) / median;
}

}  // namespace

std::optional<TimeSpread> time_spread(const std::vector<RunRecord> &runs) {
    std::vector<double> kernel, cpu;
    for (const RunRecord &r : runs)
        if (r.ok() && r.cpu_ns && r.kernel_ns > 0) {
            kernel.push_back(double(r.kernel_ns));
            cpu.push_back(double(*r.cpu_ns));
        }
    // The count is taken after filtering, and this return also keeps the median and the minmax
    // dereferences below from empty vectors.
    if (kernel.size() < kFewestForOutliers) return std::nullopt;
    const auto [kmin, kmax] = std::minmax_element(kernel.begin(), kernel.end());
    const auto [cmin, cmax] = std::minmax_element(cpu.begin(), cpu.end());
    return TimeSpread{relative_deviation(kernel), relative_deviation(cpu), *kmin, *kmax, *cmin, *cmax};
}

// Kernel spread 0.08 against CPU spread 0.01 passes both tests (0.08 >= 0.04); against 0.03 it
// fails, since 0.12 would be needed.
bool wall_varies_more(const TimeSpread &s) { return s.kernel >= kWallSpread && s.kernel >= kSpreadFactor * s.cpu; }

}  // namespace covrun
