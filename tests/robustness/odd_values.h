// Every class of x87 extended encoding, with the verdicts the checker gives
// it in each role and the way `covrun decode` shows it. The table of
// verdicts for odd values in docs/robustness.md is this table.
#ifndef COVLOG_TESTS_ROBUSTNESS_ODD_VALUES_H
#define COVLOG_TESTS_ROBUSTNESS_ODD_VALUES_H

namespace robustness {

struct OddValue {
    const char *name;
    const char *token;
    // Logged against the ideal +0.0 with delta +0.5:
    bool logged_strict;   // cov_check, cov_check_
    bool logged_lenient;  // cov_check_par
    bool as_ideal;        // ideal value, logged +0.0, delta +0.5: every entry point
    bool as_delta;        // delta, logged +0.0 against ideal +1.0: every entry point
    // How `covrun decode` shows it: value column, and how its class begins.
    const char *decimal;
    const char *class_name;
};

inline const OddValue kOddValues[] = {
    {"normal +0.25", "0000000000000080FD3F", true, true, true, false,
     "+2.50000000000000000000e-01", "normal"},
    {"subnormal", "01000000000000000000", true, true, true, false,
     "+3.64519953188247460253e-4951", "subnormal"},
    {"pseudo-denormal", "00000000000000800000", true, true, true, false,
     "+3.36210314311209350626e-4932", "pseudo-denormal"},
    {"quiet NaN", "00000000000000C0FF7F", false, true, true, true,
     "+nan", "quiet NaN"},
    {"signalling NaN", "0100000000000080FF7F", false, true, true, true,
     "+nan", "signalling NaN"},
    {"+infinity", "0000000000000080FF7F", false, false, false, true,
     "+inf", "infinity"},
    {"-infinity", "0000000000000080FFFF", false, false, false, false,
     "-inf", "infinity"},
    {"pseudo-NaN", "0000000000000040FF7F", false, true, true, true,
     "+nan", "quiet pseudo-NaN, payload 0x0 (unsupported)"},
    {"pseudo-infinity", "0000000000000000FF7F", false, true, true, true,
     "+inf", "pseudo-infinity (unsupported"},
    {"unnormal", "0000000000000040FF3F", false, true, true, true,
     "+5.00000000000000000000e-01", "unnormal (unsupported"},
    {"pseudo-zero", "0000000000000000FF3F", false, true, true, true,
     "+0.00000000000000000000e+00", "unnormal (unsupported"},
};

}  // namespace robustness

#endif
