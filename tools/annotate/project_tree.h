// The tree of `covrun-annotate DIR`: every file, symlink and directory its
// copy holds, and which of its files are C and C++ to annotate (Fortran
// for covrun-annotate-fortran DIR). Left out of
// both: .git, build directories (one holding CMakeCache.txt or
// compile_commands.json, as a -p BUILD_DIR inside the tree does) and
// covrun's working directories (covrun.XXXXXX). What an --exclude GLOB
// matches is copied as it is and never parsed.
#ifndef ANNOTATE_PROJECT_TREE_H
#define ANNOTATE_PROJECT_TREE_H

#include <optional>
#include <string>
#include <vector>

namespace annotate {

struct ProjectTree {
    std::string root;                  // canonical
    std::vector<std::string> entries;  // relative to root, sorted: a directory before what it holds
    std::vector<std::string> sources;  // canonical paths of the files to annotate, sorted
    std::vector<std::string> skipped;  // neither file, directory nor symlink (a FIFO, a socket): not copied
};

// .c, .h, .cpp, .cc, .cxx, .hpp, ...
bool is_c_or_cxx(const std::string &path);

// A GLOB matches a path relative to the root (`*` matches across `/` too)
// or a name in it, and a directory it matches excludes all it holds.
bool excluded(const std::string &relative, const std::vector<std::string> &globs);

// The reason when the tree cannot be read. `is_source` picks the files to
// annotate.
std::optional<std::string> read_tree(const std::string &dir, const std::vector<std::string> &globs, ProjectTree &tree,
                                     bool (*is_source)(const std::string &) = is_c_or_cxx);

}  // namespace annotate

#endif
