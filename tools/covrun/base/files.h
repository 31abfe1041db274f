// Whole files in and out. Every failure comes back as an Error whose message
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

// Appends to `path` (created if missing). If a write fails part-way the
// file is cut back to its old length.
Status append_file(const std::string &path, const std::string &bytes);

}  // namespace covrun

#endif
