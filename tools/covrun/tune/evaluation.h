// One accuracy evaluation: an assignment built, run once against the
// reference's value, and judged with the checker's rule at the threshold.
#ifndef COVRUN_TUNE_EVALUATION_H
#define COVRUN_TUNE_EVALUATION_H

#include "report/error_metrics.h"
#include "tune/assignment.h"
#include "values/check.h"
#include "values/value_format.h"

#include <cstdint>
#include <optional>
#include <string>

namespace covrun {

struct Evaluation {
    enum class Origin { compiled, cache, journal };

    Assignment assignment;
    std::optional<std::string> failure;  // did not compile, crashed, timed out, left no result
    bool compile_failed = false;
    Entries logged;              // one per value of the reference, as the run left them
    std::optional<Image> shown;  // the entry furthest from the reference's, as covrun's table shows it
    ErrorMetrics error;          // its error
    bool pass = false;           // every entry within the threshold of the reference's
    std::optional<bool> own_verdict;
    int64_t kernel_ns = 0, wall_ns = 0;
    Origin origin = Origin::compiled;
    // With several inputs: the one whose entry is shown, the first that
    // fails, else the one furthest off (0-based).
    std::optional<std::size_t> input;
};

}  // namespace covrun

#endif
