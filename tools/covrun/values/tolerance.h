// How far an entry may lie from its ideal value, as numeric code states it:
// it passes when |value - ideal| <= atol + rtol * |ideal|, judged by the
// checker's rule with that delta, one delta per entry. A tolerance file
// (--per-entry) gives some entries their own rtol and atol, or a bound on
// one side that the value itself must keep to (a residual below a bound),
// whatever the ideal.
#ifndef COVRUN_VALUES_TOLERANCE_H
#define COVRUN_VALUES_TOLERANCE_H

#include "base/outcome.h"
#include "values/check.h"
#include "values/value_format.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

// Which rule judges an entry: within a delta of its ideal, or at most or
// at least a bound of its own.
enum class Side { both, at_most, at_least };

struct Tolerance {
    long double rtol = 0, atol = 0;  // for Side::both
    Side side = Side::both;
    long double bound = 0;           // for one side
    bool operator==(const Tolerance &) const = default;
};

// One side's bound, as a tolerance file states it.
Tolerance at_most(long double bound);
Tolerance at_least(long double bound);

// A tolerance for every entry: `all`, except where `by_entry` names one.
struct EntryTolerances {
    Tolerance all;
    std::map<std::size_t, Tolerance> by_entry;
    const Tolerance &of(std::size_t entry) const;
};

// atol + rtol * |ideal|, in extended (the product and the sum each round
// once, to nearest). A NaN or infinite ideal gives a NaN delta, which the
// checker's rule never lets pass. A one-sided tolerance has no delta: NaN.
long double entry_delta(const Tolerance &t, const Image &ideal);
std::vector<long double> entry_deltas(const EntryTolerances &t, const std::vector<Image> &ideal);

// An entry's tolerance expanded against its ideal value: the delta of a
// two-sided one, the bound of a one-sided one.
struct EntryRule {
    Side side = Side::both;
    long double limit = 0;  // the delta, or the bound
    bool operator==(const EntryRule &) const = default;
};
EntryRule entry_rule(const Tolerance &t, const Image &ideal);
std::vector<EntryRule> entry_rules(const EntryTolerances &t, const std::vector<Image> &ideal);

// Whether a logged value keeps to its entry's rule: the checker's rule with
// the delta (a NaN delta never passes), or a finite value on the bound's
// side of it.
bool holds(const EntryRule &rule, const Image &logged, const Image &ideal);

// The first entry that fails its own rule (an entry with no value fails),
// or nothing when every entry passes. `rules` has one per ideal value.
std::optional<std::size_t> first_failing(const Entries &logged, const std::vector<Image> &ideal,
                                         const std::vector<EntryRule> &rules);

// spec.cov's one delta: the smallest of the two-sided entries', so that the
// program's own "true" never passes an entry beyond its delta; 0 without one.
long double smallest_delta(const std::vector<EntryRule> &rules);

// The entries whose delta is 0 although the tolerance has a relative part:
// ideal values of 0 with atol 0, which only an exact 0 passes.
std::vector<std::size_t> exact_zero_entries(const EntryTolerances &t, const std::vector<Image> &ideal);

// A tolerance file: one line per entry, "INDEX RTOL ATOL" (the index from
// 0, two non-negative finite numbers as strtold reads them), or "INDEX <=
// BOUND" or "INDEX >= BOUND" (a finite number); '#' starts a comment, blank
// lines are skipped; an index may appear once. `path` names the file in the
// messages.
Outcome<std::map<std::size_t, Tolerance>> parse_per_entry(const std::string &text, const std::string &path);

// Every index of a tolerance file must be an entry of the reference.
Status check_per_entry(const EntryTolerances &t, std::size_t entries, const std::string &path);

}  // namespace covrun

#endif
