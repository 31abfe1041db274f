// The files a build reads that the compiler's dependency list leaves out:
// every existing file that the flags name (objects and archives that reach
// only the linker, linker scripts, -include headers), and the library that
// each -l of the link line finds, liblog among them, looked for as the
// linker looks: the -L directories in order, then the compiler's own.
#ifndef COVRUN_TUNE_LINK_INPUTS_H
#define COVRUN_TUNE_LINK_INPUTS_H

#include "base/outcome.h"
#include "tune/toolchain.h"

#include <string>
#include <vector>

namespace covrun {

// Absolute paths, each once; the compiler says where it looks for libraries
// in `scratch_dir`, its TMPDIR.
std::vector<std::string> link_inputs(const Toolchain &t, const std::string &scratch_dir);

}  // namespace covrun

#endif
