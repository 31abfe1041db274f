// The built-in suite: two families of four programs each, and where a build
// tree or an installation keeps them and the shared library.
#ifndef COVRUN_SUITE_H
#define COVRUN_SUITE_H

#include "base/outcome.h"
#include "run/results.h"

#include <string>
#include <vector>

namespace covrun {

std::vector<ProgramSpec> suite_programs(const std::string &bin_dir);

// Next to the covrun executable: ../../benchmarks in a build tree, then
// ../libexec/covlog in an installation.
Outcome<std::string> default_bin_dir();
// ../../runtime in a build tree, then ../lib (and its multiarch directory).
Outcome<std::string> default_lib_dir();

// The running executable, from /proc/self/exe.
Outcome<std::string> executable_path();

}  // namespace covrun

#endif
