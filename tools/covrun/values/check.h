// covrun's way to the library's check core: result logs and specification
// files are read, and values judged, by the same code as cov_check, so that
// covrun can show a check entry by entry and can never read a file otherwise.
#ifndef COVRUN_VALUES_CHECK_H
#define COVRUN_VALUES_CHECK_H

#include "base/outcome.h"
#include "values/value_format.h"

#include "check_core.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Entries as the checker sees a result log: one per index, nullopt where no
// value line set it.
using Entries = std::vector<std::optional<Image>>;

// Entries 0 to count - 1 of the result log; an Error when it cannot be read
// or no value line set any of them.
Outcome<Entries> logged_entries(const std::string &log_path, int32_t count);

// Every value of the newest value line: entries 0, 1, ... up to the first
// that no value line set, and at most kMostEntries of them.
inline constexpr int32_t kMostEntries = 1 << 20;
Outcome<std::vector<Image>> leading_entries(const std::string &log_path);

}  // namespace covrun

#endif
