// The files of a user build's source tree (--src): every regular file
// under it that is not a build product, ignored by git or not, and the
// products that git tracks (a library shipped with the sources). Never what
// lies under `excluded` (the cache, the journal, the outputs), in covrun's
// working directories (covrun.XXXXXX), in .git, or in a CMake build
// directory (one holding CMakeCache.txt).
#ifndef COVRUN_TUNE_SOURCE_TREE_H
#define COVRUN_TUNE_SOURCE_TREE_H

#include "base/outcome.h"

#include <functional>
#include <string>
#include <vector>

namespace covrun {

// Each directory (after its own entry, before what it holds) and each entry
// that is no directory, under `root` (absolute), skipping what tree_files
// skips; `entry` is told whether the entry is a regular file.
Status walk_source_tree(const std::string &root, const std::vector<std::string> &excluded,
                        const std::function<void(const std::string &path, bool regular)> &entry);

// Whether the walk of `root` leaves `path` out: it lies under `excluded`
// (unless that holds `root` too: an annotated copy lies in the build cache),
// in .git, in a working directory of covrun's or in a CMake build directory.
bool left_out_of_tree(const std::string &root, const std::string &path, const std::vector<std::string> &excluded);

// Absolute paths, sorted.
Outcome<std::vector<std::string>> tree_files(const std::string &src, const std::vector<std::string> &excluded);

}  // namespace covrun

#endif
