#include "run/results.h"

#include "run/process.h"

#include <cmath>
#include <optional>

namespace covrun {

long double delta_for(long double tolerance, bool absolute, const std::vector<Image> &ideal) {
    if (absolute) return tolerance;
    std::optional<long double> smallest;
    for (const Image &v : ideal)
        if (is_finite(v) && (!smallest || std::fabs(value_of(v)) < *smallest)) smallest = std::fabs(value_of(v));
    return smallest ? tolerance * *smallest : tolerance;
}

bool RunRecord::interrupted() const { return failure && failure->rfind(kStoppedByInterrupt, 0) == 0; }

}  // namespace covrun
