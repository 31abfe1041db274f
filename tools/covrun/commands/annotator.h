// Running covrun-annotate, the program beside covrun that writes tunable
// copies of C and C++ sources: for covrun annotate, and for covrun tune
// --annotate, which keeps its copy in the build cache.
#ifndef COVRUN_COMMANDS_ANNOTATOR_H
#define COVRUN_COMMANDS_ANNOTATOR_H

#include "base/outcome.h"

#include <string>
#include <vector>

namespace covrun {

// Runs covrun-annotate with `args` (its own, then "--" and the compiler
// flags), standard streams inherited; its exit status.
Outcome<int> run_annotator(const std::vector<std::string> &args);

// The annotated copy of `source` under cache_dir/annotated/<digest of its
// path, contents and flags>/, made once and reused: its path.
Outcome<std::string> annotated_copy(const std::string &source, const std::vector<std::string> &cflags,
                                    const std::string &cache_dir);

}  // namespace covrun

#endif
