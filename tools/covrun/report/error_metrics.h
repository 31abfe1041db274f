// How far a logged value lies from the ideal: absolute, relative, in units
// in the last place of double.
#ifndef COVRUN_REPORT_ERROR_METRICS_H
#define COVRUN_REPORT_ERROR_METRICS_H

#include "values/value_format.h"

#include <optional>

namespace covrun {

struct ErrorMetrics {
    std::optional<long double> absolute;  // |logged - ideal|, when both are finite
    std::optional<long double> relative;  // absolute / |ideal|, when ideal is not zero
    std::optional<long double> ulps;      // absolute / ulp of double at the ideal
};

ErrorMetrics measure_error(const Image &logged, const Image &ideal);

// The spacing of doubles at |x|: 2^(e-52) for a normal double of exponent e,
// 2^-1074 below the normal range.
long double double_ulp(long double x);

}  // namespace covrun

#endif
