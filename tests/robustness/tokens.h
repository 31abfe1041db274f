// Value tokens and file bodies that the robustness tests share.
#ifndef COVLOG_TESTS_ROBUSTNESS_TOKENS_H
#define COVLOG_TESTS_ROBUSTNESS_TOKENS_H

#include <string>

namespace robustness {

inline const std::string kOne = "0000000000000080FF3F";       // +1.0
inline const std::string kHalf = "0000000000000080FE3F";      // +0.5
inline const std::string kMinus2_5 = "00000000000000A000C0";  // -2.5
inline const std::string kZero = "00000000000000000000";      // +0.0

// A specification as cov_spec_log writes it: terminated spacing.
inline std::string spec_file(const std::string &ideal_tokens, const std::string &delta) {
    return "#ideal\n" + ideal_tokens + "\n#delta\n" + delta + " \n";
}

}  // namespace robustness

#endif
