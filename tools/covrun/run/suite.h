// The built-in suite: the programs of the build's one list of them
// (suite_programs.h), and where a build tree or an installation keeps them
// and the shared library.
#ifndef COVRUN_RUN_SUITE_H
#define COVRUN_RUN_SUITE_H

#include "base/outcome.h"
#include "run/results.h"

#include <string>
#include <vector>

namespace covrun {

std::vector<ProgramSpec> suite_programs(const std::string &bin_dir);

// One line per program, "family variant name runtime" with the runtime
// "compiled-in" or "shared", as the build's suite-programs.txt has them.
std::vector<std::string> suite_lines();
// The same word for what run/elf_needed.h finds ("liblog.so", "compiled
// in"), so that the table and --list-suite say it alike; anything else as it is.
std::string linked_as(const std::string &runtime_mode);

// Next to the covrun executable: ../../benchmarks in a build tree, then
// ../libexec/covlog in an installation.
Outcome<std::string> default_bin_dir();
// ../../runtime in a build tree, then ../lib (and its multiarch directory).
Outcome<std::string> default_lib_dir();

// The running executable, from /proc/self/exe.
Outcome<std::string> executable_path();

}  // namespace covrun

#endif
