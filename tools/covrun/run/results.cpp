#include "run/results.h"

#include <cmath>

namespace covrun {

long double delta_for(long double tolerance, bool absolute, const Image &ideal) {
    if (absolute) return tolerance;
    if (computes_as_nan(ideal)) return tolerance;
    return tolerance * std::fabs(value_of(ideal));
}

}  // namespace covrun
