// A plain restatement of the checker's reading and comparing rules, built on
// fgets and C strings, for the checker fuzzer to compare verdicts with.
#ifndef COVLOG_FUZZ_REFERENCE_CHECKER_H
#define COVLOG_FUZZ_REFERENCE_CHECKER_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace covlog_fuzz {

using Image = std::array<unsigned char, 10>;
// Entries 0 to count-1 as a file sets them; nullopt where none does.
using Entries = std::vector<std::optional<Image>>;

Entries reference_logged(const char *log_path, int32_t count);
Entries reference_ideal(const char *spec_path, int32_t count);

// The verdict for files that can be opened; `reject_nan_inf` is the extra
// test of cov_check and cov_check_.
bool reference_check(const char *log_path, const char *spec_path, int32_t count, bool reject_nan_inf);

}  // namespace covlog_fuzz

#endif
