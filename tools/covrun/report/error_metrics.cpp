/*
 * Measures the distance between two long double images, leaving a metric unset where it has no
 * meaning.
 */
#include "report/error_metrics.h"

#include <cmath>

namespace covrun {

long double double_ulp(long double x) {
    x = std::fabs(x);
    if (x < 0x1p-1022L) return 0x1p-1074L;
    int e = 0;
    std::frexp(x, &e);  // x = m * 2^e with m in [0.5, 1)
    // For x = 1, frexp gives e = 1, so the spacing is 2^-52.
    return std::ldexp(1.0L, e - 53);
}

ErrorMetrics measure_error(const Image &logged, const Image &ideal) {
    ErrorMetrics m;
    // A NaN or infinity on either side leaves all three metrics unset.
    if (!is_finite(logged) || !is_finite(ideal)) return m;
    const long double l = value_of(logged), id = value_of(ideal);
    const long double a = l > id ? l - id : id - l;
    m.absolute = a;
    if (id != 0) m.relative = a / std::fabs(id);
    m.ulps = a / double_ulp(id);
    return m;
}

}  // namespace covrun
