// The annotated copies: every given file, with each spelling of a quantity's
// type as COVTUNE_T(name, type), each literal that meets a quantity cast to
// it, and "covtune.h" included where a quantity appears, written under one
// directory with the files' relative layout kept. The inputs are never
// written; a copy is made beside its destination and renamed into place.
#ifndef ANNOTATE_ANNOTATED_OUTPUT_H
#define ANNOTATE_ANNOTATED_OUTPUT_H

#include "declaration_scan.h"
#include "quantity_model.h"

#include <optional>
#include <string>
#include <vector>

namespace annotate {

// The text of each given file after the edits, in the files' order.
std::vector<std::string> annotated_texts(const SourceSet &sources, const QuantityModel &model,
                                         const std::vector<Group> &groups);

// The directory the given files are relative to: their nearest common one.
std::string common_directory(const SourceSet &sources);

// Writes the texts under `out_dir`; the reason when something could not be
// written (nothing is written then when the fault is found before writing).
std::optional<std::string> write_annotated(const SourceSet &sources, const std::vector<std::string> &texts,
                                           const std::string &out_dir);

}  // namespace annotate

#endif
