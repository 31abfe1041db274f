// The checker's rules as a table of small result logs and specification
// files, each with the verdict that cov_check (and cov_check_) and
// cov_check_par must reach. The runtime's tests judge them through the
// entry points, covrun's through `covrun check`.
#ifndef COVLOG_TESTS_RUNTIME_CHECKER_CASES_H
#define COVLOG_TESTS_RUNTIME_CHECKER_CASES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace covtest {

struct CheckerCase {
    const char *what;
    std::string log, spec;
    int32_t count;
    bool check;  // cov_check and cov_check_
    bool par;    // cov_check_par
};

std::vector<CheckerCase> checker_cases();

// A specification of terminated lines, and one "#result" section.
std::string spec(std::initializer_list<long double> ideal, long double delta);
std::string result(std::initializer_list<long double> values);

}  // namespace covtest

#endif
