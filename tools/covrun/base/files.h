// Whole files in and out (specifications are appended by the library's
// writer, values/specification.h). Every failure comes back as an Error whose message
// is the reason alone ("No such file or directory"), so that the caller says
// which file it was and what it was for.
#ifndef COVRUN_BASE_FILES_H
#define COVRUN_BASE_FILES_H

#include "base/outcome.h"

#include <string>

namespace covrun {

Outcome<std::string> read_file(const std::string &path);

// Replaces the file's contents; an Error unless every byte landed.
Status write_file(const std::string &path, const std::string &bytes);

}  // namespace covrun

#endif
