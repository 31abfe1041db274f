// The verdict of the library's own checker, cov_check, on two files. It runs
// in a child process inside a scratch directory so that its verdict line and
// sat.cov land there, not in the caller's output or directory.
#ifndef COVRUN_LIBRARY_VERDICT_H
#define COVRUN_LIBRARY_VERDICT_H

#include "base/outcome.h"

#include <cstdint>
#include <string>

namespace covrun {

// true or false as cov_check decides; an Error if the check could not be
// carried out at all.
Outcome<bool> library_verdict(const std::string &log_path, const std::string &spec_path, int32_t count);

}  // namespace covrun

#endif
