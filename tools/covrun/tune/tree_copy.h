// The private copy of a source tree that one build runs in: the listed
// files (absolute paths under `root`) at the same places under `dest`,
// with their permissions and modification times, so that make sees the
// tree's files in the order they were written. A clone of the file's
// blocks where the file system shares them (btrfs, XFS), else a copy:
// never a hard link, which a build that writes in place would write
// through into the original.
#ifndef COVRUN_TUNE_TREE_COPY_H
#define COVRUN_TUNE_TREE_COPY_H

#include "base/outcome.h"

#include <string>
#include <vector>

namespace covrun {

Status copy_tree(const std::string &root, const std::vector<std::string> &files, const std::string &dest);

}  // namespace covrun

#endif
