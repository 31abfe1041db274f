// Precision assignments of a program's tunable quantities: the quantities in
// source order with their defaults, one precision for each, and the texts an
// assignment is written in (the compact "x=d h=f", name=precision lists, the
// configuration header that the tunable source reads).
#ifndef COVRUN_TUNE_ASSIGNMENT_H
#define COVRUN_TUNE_ASSIGNMENT_H

#include "base/outcome.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// In the order of lowering: extended -> double -> float.
enum class Precision : unsigned char { float_, double_, extended };

struct Quantity {
    std::string name;
    // The reference's precision, where the search starts and which it never
    // goes above: the type the source declares, or above it in a raised
    // search (tune/search_bounds.h).
    Precision default_precision;
    // The type the source declares, which the configuration header records
    // (COVTUNE_D_<name>) whatever the reference.
    Precision declared = default_precision;
    // Kept at the reference's precision in every assignment a search makes.
    bool fixed = false;
};

// One precision per quantity, in the quantities' order.
using Assignment = std::vector<Precision>;

int kind_of(Precision p);          // 4, 8, 10: the kinds of the configuration header
const char *name_of(Precision p);  // "float", "double", "extended"
char letter_of(Precision p);       // 'f', 'd', 'e'
std::optional<Precision> precision_named(std::string_view name);

Assignment defaults_of(const std::vector<Quantity> &quantities);
// "x=d h=f s=e", every quantity in source order.
std::string compact(const std::vector<Quantity> &quantities, const Assignment &a);
// The same assignment as its difference from the defaults, for tables: the
// quantities that differ ("x=f h=f"), or "all f except s=e" when that is
// shorter; "defaults" when none differs.
std::string difference(const std::vector<Quantity> &quantities, const Assignment &a);
// An assignment from its difference(), as the journal and the exports keep
// evaluations, in time linear in the quantities and the text.
Outcome<Assignment> parse_difference(const std::vector<Quantity> &quantities, std::string_view text);
// The difference cut for a progress line, which a program of 500
// quantities would otherwise fill with thousands of characters: at most
// about `width` characters of it, then "... and 212 more".
std::string brief_difference(const std::vector<Quantity> &quantities, const Assignment &a, std::size_t width = 120);
// Quantities below their default, and the lowering steps that took them there.
int lowered_quantities(const std::vector<Quantity> &quantities, const Assignment &a);
int lowering_steps(const std::vector<Quantity> &quantities, const Assignment &a);
// Every quantity at or below its precision in b.
bool at_most(const Assignment &a, const Assignment &b);
// Whether a search may lower quantity `q`, now at `p`, one more step.
bool lowerable(const Quantity &q, Precision p);

// "name=precision" words separated by spaces, precision float, double or
// extended (or f, d, e); each name a quantity, at most once; the quantities
// not named keep their defaults.
Outcome<Assignment> parse_assignment(const std::vector<Quantity> &quantities, std::string_view text);
// The indices of the named quantities, in the order given; an unknown name
// is an error that names the closest quantity, or some of them.
Outcome<std::vector<std::size_t>> quantity_indices(const std::vector<Quantity> &quantities,
                                                   const std::vector<std::string> &names);

// 16 hexadecimal digits of the header's definitions, which covtune.h
// writes into every object that includes it ("covtune-config:<id>"), so
// that a program tells which assignment it was built with.
std::string configuration_id(const std::vector<Quantity> &quantities, const Assignment &a);
// The header that selects the assignment: COVTUNE_ASSIGNED 1, its
// COVTUNE_CONFIG_ID, and, for every quantity, COVTUNE_Q_<name> (the
// assigned kind) and COVTUNE_D_<name> (the declared type's), under a block
// comment holding `comment`.
std::string configuration_header(const std::vector<Quantity> &quantities, const Assignment &a,
                                 const std::string &comment);

}  // namespace covrun

#endif
