// Whole files in and out (specifications are appended by the library's
// writer, values/specification.h). Every failure comes back as an Error whose message
// is the reason alone ("No such file or directory"), so that the caller says
// which file it was and what it was for.
#ifndef COVRUN_BASE_FILES_H
#define COVRUN_BASE_FILES_H

#include "base/outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace covrun {

// The most bytes of one file that covrun reads whole: a record, a journal,
// a landmark file, a source.
inline constexpr std::size_t kReadLimit = std::size_t(1) << 30;

// A regular file of at most `limit` bytes: a named pipe, a device or a
// directory is refused without reading (a pipe may never end, a device never
// does), and so is a larger file ("larger than N bytes"). Every file covrun
// reads goes through here, whoever wrote it. *missing, when given, tells
// whether the file was not there at all.
Outcome<std::string> read_regular_file(const std::string &path, std::size_t limit, bool *missing = nullptr);
inline Outcome<std::string> read_file(const std::string &path) { return read_regular_file(path, kReadLimit); }
// The same tests for a file already open at `fd`, read from its start.
Outcome<std::string> read_open_file(int fd, std::size_t limit = kReadLimit);
// The same tests, leaving the reading to the caller, who closes the descriptor.
Outcome<int> open_regular_file(const std::string &path, std::uintmax_t limit, bool *missing = nullptr);
// The same tests without opening, for files that are read otherwise.
Status regular_file_within(const std::string &path, std::uintmax_t limit, bool *missing = nullptr);

// Replaces the file's contents; an Error unless every byte landed.
Status write_file(const std::string &path, const std::string &bytes);

}  // namespace covrun

#endif
