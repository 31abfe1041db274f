// The checker's three entry points, for tests that put every one of them
// through the same files. All read "log.cov" and "spec.cov" in the current
// directory (cov_check_ cannot be told other names).
#ifndef COVLOG_TESTS_ROBUSTNESS_CHECK_ENTRIES_H
#define COVLOG_TESTS_ROBUSTNESS_CHECK_ENTRIES_H

#include "covlog.h"

#include <cstdint>

namespace robustness {

struct CheckEntry {
    const char *name;
    bool rejects_nan_inf;      // cov_check and cov_check_ fail logged NaNs and infinities
    const char *verdict_file;
    void (*call)(int32_t count);
};

inline const CheckEntry kCheckEntries[] = {
    {"cov_check", true, "sat.cov", [](int32_t n) { cov_check("log.cov", "spec.cov", n); }},
    {"cov_check_", true, "sat.cov", [](int32_t n) { cov_check_(&n); }},
    {"cov_check_par", false, "sat_t.cov", [](int32_t n) { cov_check_par("log.cov", "spec.cov", n, "t"); }},
};

}  // namespace robustness

#endif
