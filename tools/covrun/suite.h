// The built-in suite: two families of four programs each, and where a build
// tree or an installation keeps them and the shared library.
#ifndef COVRUN_SUITE_H
#define COVRUN_SUITE_H

#include "experiment.h"

#include <string>
#include <vector>

namespace covrun {

std::vector<ProgramSpec> suite_programs(const std::string &bin_dir);

// Next to the covrun executable: ../../benchmarks in a build tree, then
// ../libexec/covlog in an installation. Empty if neither holds the programs.
std::string default_bin_dir();
// ../../runtime in a build tree, then ../lib (and its multiarch directory).
// Empty if none holds liblog.so.
std::string default_lib_dir();

// The directory of the running executable.
std::string executable_dir();
std::string executable_path();

}  // namespace covrun

#endif
