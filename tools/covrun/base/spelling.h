// The nearest of a set of names to one that was mistyped, for the "did you
// mean" hint of an unknown option or command.
#ifndef COVRUN_BASE_SPELLING_H
#define COVRUN_BASE_SPELLING_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// Insertions, deletions, substitutions and swaps of two neighbouring
// characters needed to turn one into the other ("rnus" is one swap from "runs").
std::size_t edit_distance(std::string_view a, std::string_view b);

// The first of `names` at the smallest distance from `typed`, if that is
// close enough to be a slip of the fingers rather than another word: one
// edit for short names, two from six letters on.
std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string> &names);

}  // namespace covrun

#endif
