// What bounds a search besides float at the bottom: the reference it lowers
// from, and the quantities it keeps where they are.
//
// A raised search (--reference) starts above the source's types: "all=d",
// "float=d" or "x=e,y=d" give some quantities a higher precision, and that
// assignment is the reference: its values are the ideal, it is the timing
// reference, and the search lowers from it (a quantity raised to double may
// go back to float) but never above it. A quantity keeps its declared type
// for the configuration header, so a raised search builds exactly what a
// plain one builds for the same assignment. A fixed quantity (--fixed) stays
// at the reference's precision in every assignment a strategy makes.
#ifndef COVRUN_TUNE_SEARCH_BOUNDS_H
#define COVRUN_TUNE_SEARCH_BOUNDS_H

#include "base/outcome.h"
#include "tune/assignment.h"

#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// Words "key=precision" separated by commas or spaces, the precision float,
// double or extended (f, d, e). A key is a quantity's name; else "all" for
// every quantity, or "float", "double" or "extended" (in either case) for
// every quantity the source declares so. Groups apply first (all, then
// types), then single names, so "all=d,x=e" raises x further whatever the
// order; each key at most once. The others keep their declared types. A
// reference lowers nothing below the source's type.
Outcome<Assignment> parse_reference(const std::vector<Quantity> &quantities, std::string_view text);

// The quantities with `reference` as the precision they start from.
std::vector<Quantity> raised_to(std::vector<Quantity> quantities, const Assignment &reference);

// The quantities that `a` puts above their declared type, as "x=d y=d" in
// source order; empty when none.
std::string above_declared(const std::vector<Quantity> &quantities, const Assignment &a);
// The reference's: empty for a plain search.
inline std::string raised_text(const std::vector<Quantity> &quantities) {
    return above_declared(quantities, defaults_of(quantities));
}

// The quantities with the named ones kept fixed: each a quantity, at most once.
Outcome<std::vector<Quantity>> with_fixed(std::vector<Quantity> quantities, const std::vector<std::string> &names);
std::vector<std::string> fixed_names(const std::vector<Quantity> &quantities);

}  // namespace covrun

#endif
