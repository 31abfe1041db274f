// The copy of a whole tree, `covrun-annotate -o OUT DIR`: every entry of
// the tree (symlinks as symlinks, modes kept), the annotated texts over the
// files they came from and the scopes file at its root, so that the copy
// builds with the project's own build. It is made beside OUT and renamed
// into place whole: on any fault nothing is left.
#ifndef ANNOTATE_PROJECT_COPY_H
#define ANNOTATE_PROJECT_COPY_H

#include "declaration_scan.h"
#include "project_tree.h"
#include "quantity_model.h"

#include <optional>
#include <string>
#include <vector>

namespace annotate {

// Checked before anything is parsed: OUT lies neither inside the tree nor
// around it, and is new, an empty directory or an earlier copy (one holding
// a scopes file), which the copy then replaces.
std::optional<std::string> check_copy_target(const ProjectTree &tree, const std::string &out);

// `texts` are those of `sources`, in its order.
std::optional<std::string> write_copy(const ProjectTree &tree, const SourceSet &sources,
                                      const std::vector<std::string> &texts, const std::vector<Group> &groups,
                                      const std::string &out);

}  // namespace annotate

#endif
