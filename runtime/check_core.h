// The checker's rules without its reporting: reads a result log and a
// specification file, judges the entries and returns what it found, printing
// nothing, so that the library's entry points and the tools judge alike.
//
// Usable without the C++ runtime library: the entries live in malloc'd
// arrays that release() frees, and nothing throws.
#ifndef COVLOG_CHECK_CORE_H
#define COVLOG_CHECK_CORE_H

#include "line_reader.h"
#include "token_codec.h"

#include <cstdint>

namespace covlog {

enum class CheckRule : unsigned char {
    reject_nan_inf,  // cov_check and cov_check_: a logged NaN or infinity fails its entry
    delta_only,      // cov_check_par: only the difference against delta counts
};

// Why an entry passed or failed, tested in this order.
enum class EntryWhy : unsigned char {
    pass,
    no_logged_value,  // no value line of the result log set the entry
    no_ideal_value,   // no ideal value line of the specification set it
    logged_nan_inf,   // the logged value is a NaN, an infinity or an unsupported encoding
    exceeds_delta,    // the difference is greater than delta
};

// One entry as a file left it: the value's 10 image bytes in a 16-byte slot,
// and in the slot's padding whether a value line set it. An entry that
// received only the line feed of a terminated value line is unset.
struct CheckEntry {
    unsigned char image[kImageBytes];
    unsigned char set;
    unsigned char pad[5];
};
static_assert(sizeof(CheckEntry) == 16);

// How reading one input file ended, and which file it was.
struct FileStatus {
    const char *path = nullptr;  // as the caller gave it
    ReadFault fault = ReadFault::none;
    int error = 0;  // the errno of ReadFault::cannot_open, cannot_read and append_failed (-1: none applies)
    bool opened = false;  // the file was opened; dev and ino name it
    dev_t dev = 0;
    ino_t ino = 0;
    bool ok() const { return fault == ReadFault::none; }
};

struct CheckResult {
    CheckRule rule = CheckRule::reject_nan_inf;
    int32_t count = 0;       // entries compared; a negative count counts as 0
    bool no_memory = false;  // no room for the entries: count is 0, nothing was read, the verdict is false
    FileStatus log, spec;
    CheckEntry *logged = nullptr;  // count entries each, null when count is 0
    CheckEntry *ideal = nullptr;
    unsigned char delta_image[kImageBytes] = {};  // +0.0 unless a delta section set it
    long double delta = 0.0L;
    bool delta_set = false;   // a delta section set delta
    // The latest delta section holds no value (its header is the last line,
    // or the line after it is empty): delta is +0.0, exact agreement.
    bool delta_empty = false;
    // A delta section came before the newest ideal section, but none after
    // it: delta is +0.0, exact agreement, since a delta counts only for the
    // ideal section it follows.
    bool delta_ignored = false;
    int32_t first_failure = -1;  // the first failing entry, when both files were read
    bool verdict = false;

    CheckResult() = default;
    CheckResult(const CheckResult &) = delete;
    CheckResult &operator=(const CheckResult &) = delete;
    CheckResult(CheckResult &&other) noexcept;
    ~CheckResult();
};

// One entry, judged. The difference is the larger minus the smaller in
// extended, present when both values are set; a NaN on either side (or an
// encoding the x87 unit computes as one) makes it a NaN, which never fails.
struct EntryResult {
    int32_t index = 0;
    CheckEntry logged{}, ideal{};
    long double difference = 0.0L;
    bool has_difference = false;
    long double delta = 0.0L;
    bool pass = false;
    EntryWhy why = EntryWhy::no_logged_value;
};

// Reads both files in full (result log first) and judges entries 0 to
// count - 1, stopping at the first that fails. A result log or
// specification file whose latest append from this process failed is not
// read (ReadFault::append_failed). The verdict is true for a
// count of 0 whatever the files hold; otherwise both files must have been
// read and every entry must pass.
CheckResult check_files(const char *log_path, const char *spec_path, int32_t count, CheckRule rule);

// Entry `index` (0 to result.count - 1) by the result's rule and delta;
// every entry can be judged, not only those up to the first failure.
EntryResult judge_entry(const CheckResult &result, int32_t index);

// The rule for two set values and any delta.
EntryWhy judge_values(const unsigned char logged[kImageBytes], const unsigned char ideal[kImageBytes],
                      long double delta, CheckRule rule);

// Frees the entries; the result then holds no entries and count 0.
void release(CheckResult &result);

}  // namespace covlog

#endif
