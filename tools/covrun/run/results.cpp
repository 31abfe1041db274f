/*
 * Turns an experiment's tolerance options into per-entry tolerances and the one delta for
 * spec.cov, and tells an interrupted run from a failed one.
 */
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
    // With tolerance 1e-6 and ideals -200 and 0.5 this gives 5e-7; with no finite ideal the bare
    // tolerance stands.
    return smallest ? tolerance * *smallest : tolerance;
}

EntryTolerances threshold_tolerances(const ExperimentOptions &o, long double threshold) {
    return {o.absolute ? Tolerance{0, threshold} : Tolerance{threshold, o.atol}, o.by_entry};
}

long double spec_delta(const ExperimentOptions &o, const std::vector<Image> &ideal) {
    if (o.atol == 0 && o.by_entry.empty()) return delta_for(o.tolerance, o.absolute, ideal);
    return smallest_delta(entry_rules(threshold_tolerances(o, o.tolerance), ideal));
}

// Searching from position 0 matches only a prefix, so more text may follow the marker.
bool RunRecord::interrupted() const { return failure && failure->rfind(kStoppedByInterrupt, 0) == 0; }

}  // namespace covrun
