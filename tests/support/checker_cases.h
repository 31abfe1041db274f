// The checker's semantics as a table of small result logs and specification
// files with the verdict each entry point must give, for every test that
// judges through the checker's rules (the entry points, the check core, the
// driver's check).
#ifndef COVLOG_TESTS_SUPPORT_CHECKER_CASES_H
#define COVLOG_TESTS_SUPPORT_CHECKER_CASES_H

#include <cstdint>
#include <string>
#include <vector>

namespace covtest {

struct CheckerCase {
    const char *what;
    std::string log, spec;  // log.cov and spec.cov
    int32_t count;
    bool check;  // the verdict of cov_check and cov_check_
    bool par;    // the verdict of cov_check_par
};

const std::vector<CheckerCase> &checker_cases();

}  // namespace covtest

#endif
