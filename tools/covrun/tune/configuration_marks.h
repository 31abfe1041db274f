// The configuration marks that covtune.h writes into every C and C++
// object ("covtune-config:<id>", covtune_config section) as they stand in
// a program's bytes, read in pieces; and whether a kept file is one that
// the loader runs or loads (an ELF executable or shared library), whose
// marks are those of the program.
#ifndef COVRUN_TUNE_CONFIGURATION_MARKS_H
#define COVRUN_TUNE_CONFIGURATION_MARKS_H

#include "base/outcome.h"

#include <string>
#include <vector>

namespace covrun {

inline constexpr const char *kMarkPrefix = "covtune-config:";

// The ids after the prefix, each once, in the order found.
Outcome<std::vector<std::string>> configuration_marks(const std::string &path);

bool loadable_elf(const std::string &path);

}  // namespace covrun

#endif
