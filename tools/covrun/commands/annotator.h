// Running covrun-annotate, the program beside covrun that writes tunable
// copies of C and C++ sources (and covrun-annotate-fortran, of Fortran
// sources): for covrun annotate, and for covrun tune
// --annotate, which keeps its copies in the build cache.
#ifndef COVRUN_COMMANDS_ANNOTATOR_H
#define COVRUN_COMMANDS_ANNOTATOR_H

#include "base/outcome.h"
#include "tune/user_build.h"

#include <string>
#include <vector>

namespace covrun {

// As the annotators match --exclude GLOB: a path relative to the tree
// (`*` across `/` too) or a name in it, a directory excluding all it holds.
bool excluded_by(const std::string &relative, const std::vector<std::string> &globs);

// Runs covrun-annotate with `args` (its own, then "--" and the compiler
// flags), standard streams inherited; its exit status.
Outcome<int> run_annotator(const std::vector<std::string> &args);

// What covrun tune --annotate tunes instead of what it was given.
struct AnnotatedSubject {
    std::vector<std::string> sources;  // the copies of the --source files, in their order
    UserBuildOptions user;             // --build or --cmake, its {src} the copy of the tree
    // The flags the copy is listed and built with: --cflags, then -I the
    // sources' own directories, for the headers not copied; for a tree,
    // --cflags with every path into the tree naming the copy's instead.
    std::vector<std::string> cflags;
};

// The --source files annotated together (all C and C++, or all Fortran),
// or the whole --src tree of --build or --cmake (what `excludes` match
// copied as it is), under cache_dir/annotated/<digest of the annotator,
// the files' contents and the flags>/, made once and reused; said on
// standard error unless `quiet`.
Outcome<AnnotatedSubject> annotated_subject(const std::vector<std::string> &sources, const UserBuildOptions &user,
                                            const std::vector<std::string> &cflags,
                                            const std::vector<std::string> &excludes, const std::string &cache_dir,
                                            bool quiet);

}  // namespace covrun

#endif
