// The scopes of an annotated copy's quantities, for the search: a file
// `covtune-scopes.json` beside the copies, so that a search can lower a
// function's, a class's, a typedef's or a file's quantities together.
//
//   {"format": 1,
//    "quantities": [{"name": "dt", "type": "double", "file": "src/step.cpp",
//                    "function": "step", "class": "Domain", "typedef": "Real_t"}, ...]}
//
// "file" is relative to the copy's root; "function", "class" and "typedef"
// are absent where the quantity's first declaration has none.
#ifndef ANNOTATE_ANNOTATION_MANIFEST_H
#define ANNOTATE_ANNOTATION_MANIFEST_H

#include "declaration_scan.h"
#include "quantity_model.h"

#include <optional>
#include <string>
#include <vector>

namespace annotate {

inline constexpr const char *kManifestName = "covtune-scopes.json";

std::string manifest_text(const SourceSet &sources, const std::string &root, const std::vector<Group> &groups);

// Writes the manifest into out_dir, whole or not at all; the fault otherwise.
std::optional<std::string> write_manifest(const SourceSet &sources, const std::string &root,
                                          const std::vector<Group> &groups, const std::string &out_dir);

}  // namespace annotate

#endif
