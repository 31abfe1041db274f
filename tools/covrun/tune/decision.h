// The choice among timed assignments, from ratios taken round by round
// against the fastest one. The fastest passing one (by the median of its
// rounds' speedups over the reference) is chosen, unless one with fewer
// lowered quantities is shown equivalent to it: the 95 % interval of their
// ratio lies within 1 - tie .. 1 + tie. "Not shown different" is never read
// as "equal", and every row is compared with the fastest, not with each
// other, so that the rule is transitive. A rival that is neither shown
// slower nor shown equivalent leaves the decision unresolved: the fastest by
// median is chosen all the same, and the rival says by how much it might
// be faster. A rival that is at most within the margin faster than the
// chosen one (the upper end of the interval of chosen time / rival time
// below 1 + tie) cannot change the choice by more than the margin, whatever
// it lowers: it counts as resolved, as "no better" when it lowers no fewer
// quantities than the chosen one, else as "within the margin" (it might be
// the simpler one, but choosing it could gain at most the margin). That is
// an indifference zone, not equality: the rival is never chosen for it.
// Last, the reference stands unless it is beaten: when the one so chosen is
// not shown faster than the reference (the interval of its speedup lies
// above 1), the reference is chosen, and the one that was beside it.
// The intervals are the exact ones of `bounds` (report/median_bounds.h).
#ifndef COVRUN_TUNE_DECISION_H
#define COVRUN_TUNE_DECISION_H

#include "report/confidence.h"
#include "report/median_bounds.h"
#include "run/results.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace covrun {

inline constexpr double kDefaultTie = 0.03;

// One row that may be chosen: the reference or a passing candidate.
struct Contender {
    std::size_t row = 0;
    const std::vector<RunRecord> *runs = nullptr;
    int lowered = 0;      // lowered quantities
    double speedup = 0;   // the median of its rounds' ratios reference / it
    bool dropped = false; // shown slower (or no better) earlier and timed no more: it counts as resolved
    bool reference = false;
    // No round gives a ratio against the reference (a time of 0 in every
    // round): it cannot be compared, so it is never chosen and leaves the
    // decision unresolved.
    bool comparable = true;
};

struct Rival {
    std::size_t row = 0;
    enum class Standing { slower, equivalent, no_better, within_margin, dropped, unresolved, incomparable } standing =
        Standing::unresolved;
    std::optional<Speedup> ratio;  // fastest's time / the rival's, round by round: above 1, the rival is faster
};

struct Decision {
    std::optional<std::size_t> fastest, chosen;  // rows
    std::vector<Rival> rivals;                   // every contender but the fastest
    bool resolved = true;                        // no rival is unresolved
    // The most by which an unresolved rival might be faster than the chosen
    // one: the upper end of the 95 % interval of chosen time / rival time.
    std::optional<double> could_be_faster;
    // The reference was chosen because the best other one, `best`, was not
    // shown faster than it; `best_speedup` is that one's speedup over it.
    bool kept_reference = false;
    std::optional<std::size_t> best;
    std::optional<Speedup> best_speedup;
};

// How a rival stands against the fastest, from their ratio.
Rival::Standing standing_of(const std::optional<Speedup> &ratio, double tie);

Decision decide(const std::vector<Contender> &contenders, double tie, Metric metric, const MedianBounds &bounds);

}  // namespace covrun

#endif
