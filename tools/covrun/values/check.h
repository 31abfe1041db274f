// covrun's way to the library's check core: result logs and specification
// files are read, and values judged, by the same code as cov_check, so that
// covrun can show a check entry by entry and can never read a file otherwise.
#ifndef COVRUN_CHECK_H
#define COVRUN_CHECK_H

#include "base/outcome.h"
#include "values/value_format.h"

#include "check_core.h"

#include <string>

namespace covrun {

// cov_check's rule for two set values and any delta: a logged NaN or
// infinity fails, then the difference must not exceed delta.
bool passes(const Image &logged, const Image &ideal, long double delta);

// Why the core could not read a file, as "<role> '<path>': <reason>"; role
// is e.g. "cannot read result log".
Error read_fault(const covlog::FileStatus &file, const std::string &role);

// The value of entry 0 of the newest value line, as the checker reads it.
Outcome<Image> newest_result(const std::string &log_path);

Image image_of(const covlog::CheckEntry &entry);

}  // namespace covrun

#endif
