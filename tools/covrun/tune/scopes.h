// The scopes file of an annotated copy, covtune-scopes.json, which covrun
// annotate writes at the copy's root: where each quantity's first
// declaration lies, so that the hierarchical search can lower a function's,
// a class's, a typedef's or a file's quantities together.
//
//   {"format": 1,
//    "quantities": [{"name": "dt", "type": "double", "file": "src/step.cpp",
//                    "function": "step", "class": "Domain", "typedef": "Real_t"}, ...]}
//
// "file" is relative to the copy's root; "function", "class" and "typedef"
// are absent where the quantity has none.
#ifndef COVRUN_TUNE_SCOPES_H
#define COVRUN_TUNE_SCOPES_H

#include "base/outcome.h"
#include "tune/assignment.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

inline constexpr const char *kScopesFileName = "covtune-scopes.json";

struct QuantityScope {
    std::string name, file, function, klass, typedef_name;  // empty where there is none
};

// The entries of a scopes file; an Error for one that is not JSON, not
// format 1, or has an entry without a name or a file, or a name twice.
Outcome<std::vector<QuantityScope>> parse_scopes(std::string_view text);

// Each quantity's scope, in the quantities' order (nothing where the file
// names none), and the names of the file that are no quantity.
struct ProgramScopes {
    std::vector<std::optional<QuantityScope>> of;
    std::vector<std::string> unknown;
};
ProgramScopes scopes_of(const std::vector<Quantity> &quantities, const std::vector<QuantityScope> &entries);

// The scopes file in `dir`, else (with `climb`) in the nearest folder above
// it that has one, up to the first folder that holds .git or the root: an
// annotated copy has it at its root, its sources in folders below.
std::optional<std::string> find_scopes_file(const std::string &dir, bool climb);

}  // namespace covrun

#endif
