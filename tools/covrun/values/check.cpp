/*
 * Reads result logs through covlog's checker, so that values are parsed and judged by the same
 * code as in a check. The readers pass no specification and look only at the logged side;
 * newest_result and logged_entries turn the checker's status into an Error, and leading_entries
 * builds on logged_entries to find how many values there are.
 */
#include "values/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace covrun {

// Copies raw bytes, so the entry must be one that is set.
Image image_of(const covlog::CheckEntry &entry) {
    Image image;
    std::memcpy(image.data(), entry.image, image.size());
    return image;
}

bool passes(const Image &logged, const Image &ideal, long double delta) {
    return covlog::judge_values(logged.data(), ideal.data(), delta, covlog::CheckRule::reject_nan_inf) ==
           covlog::EntryWhy::pass;
}

// Meant for a file whose status is not ok: `none` shares the message for a missing name. A fault
// without an error number is reported as EIO, as strerror(0) would describe success.
Error read_fault(const covlog::FileStatus &file, const std::string &role) {
    const std::string path = file.path ? file.path : "";
    switch (file.fault) {
    case covlog::ReadFault::none:
    case covlog::ReadFault::no_path:
        break;
    case covlog::ReadFault::cannot_open:
    case covlog::ReadFault::cannot_read:
        return Error(role + " '" + path + "': " + std::strerror(file.error ? file.error : EIO));
    case covlog::ReadFault::device:
        return Error(role + " '" + path + "': a device, not a file");
    case covlog::ReadFault::no_buffer:
        return Error(role + " '" + path + "': " + std::strerror(ENOMEM));
    }
    return Error(role + ": no file name given");
}

Outcome<Image> newest_result(const std::string &log_path) {
    // Only the result log is read: no specification is needed to know what
    // the checker takes as entry 0.
    const covlog::CheckResult r = covlog::check_files(log_path.c_str(), nullptr, 1, covlog::CheckRule::reject_nan_inf);
    if (r.no_memory) return Error("no memory to read '" + log_path + "'");
    if (!r.log.ok()) return read_fault(r.log, "cannot read result log");
    if (!r.logged[0].set) return Error("'" + log_path + "' holds no result");
    return image_of(r.logged[0]);
}

// Entries that the log does not set stay empty in the result, so callers must test each one; only
// a log that sets none is an Error.
Outcome<Entries> logged_entries(const std::string &log_path, int32_t count) {
    const covlog::CheckResult r =
        covlog::check_files(log_path.c_str(), nullptr, count, covlog::CheckRule::reject_nan_inf);
    if (r.no_memory) return Error("no memory to read '" + log_path + "'");
    if (!r.log.ok()) return read_fault(r.log, "cannot read result log");
    Entries entries(std::size_t(r.count));
    bool any = false;
    for (int32_t i = 0; i < r.count; ++i)
        if (r.logged[i].set) {
            entries[std::size_t(i)] = image_of(r.logged[i]);
            any = true;
        }
    if (!any) return Error("'" + log_path + "' holds no result");
    return entries;
}

// Stops at the first gap: with entries 0, 1 and 3 set it gives two values, and with entry 0 unset
// it is an Error.
Outcome<std::vector<Image>> leading_entries(const std::string &log_path) {
    // A token takes at least one character and a space, so a file of n
    // bytes sets at most n / 2 + 1 entries.
    std::error_code ec;
    const auto size = std::filesystem::file_size(log_path, ec);
    // "1 2 3" has 5 bytes, giving 5 / 2 + 1 = 3. The cap is one above kMostEntries so that a
    // longer line shows up as too long below instead of being cut to fit. When the size cannot be
    // read, a count of 1 lets logged_entries report the file's fault.
    const int32_t count = ec ? 1 : int32_t(std::min<std::uintmax_t>(size / 2 + 1, std::uintmax_t(kMostEntries) + 1));
    const auto entries = logged_entries(log_path, count);
    if (!entries) return entries.error();
    std::vector<Image> values;
    for (const auto &e : *entries) {
        if (!e) break;
        values.push_back(*e);
    }
    if (values.empty()) return Error("'" + log_path + "' holds no result");
    if (values.size() > std::size_t(kMostEntries))
        return Error(fmt::format("'{}' holds more than {} values on one line", log_path, kMostEntries));
    return values;
}

}  // namespace covrun
