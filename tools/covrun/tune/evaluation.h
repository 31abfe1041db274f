// One accuracy evaluation: an assignment built, run once against the
// reference's value, and judged with the checker's rule at the threshold;
// and the judgement itself, which the timing makes again of the timed runs,
// with the one JSON form the journal and the exports give it.
#ifndef COVRUN_TUNE_EVALUATION_H
#define COVRUN_TUNE_EVALUATION_H

#include "base/outcome.h"
#include "report/analysis.h"
#include "report/error_metrics.h"
#include "tune/assignment.h"
#include "values/check.h"
#include "values/tolerance.h"
#include "values/value_format.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace covrun {

// What an assignment's values were found to be.
struct Judgement {
    Entries logged;              // one per value of the reference, as the run left them
    std::optional<Image> shown;  // the entry furthest from the reference's, as covrun's table shows it
    ErrorMetrics error;          // its error
    bool pass = false;           // every entry within the threshold of the reference's
    std::optional<bool> own_verdict;
    // Printed values: the shown entry's error is below one unit in the last
    // digit the reference printed, which the print cannot tell from 0.
    bool below_print_unit = false;
    std::optional<EntryRule> rule;  // what judged the shown entry
    std::size_t shown_entry = 0;    // the index of the shown one in `logged`
};

// How an error below one unit of the print is written, in place of 0.
inline constexpr const char *kBelowPrintUnit = "< 1 unit";

// The analysis's row as a judgement; whether it passes is the caller's.
Judgement judgement_of(const ProgramAnalysis &row, bool pass);

// "token", "tokens", "rel_error", "abs_error" and "pass"; an error that is
// not finite is null, and one below the print's unit is "< 1 unit". Read
// back, an error that is null is none.
nlohmann::json judgement_json(const Judgement &j);
Outcome<Judgement> judgement_from(const nlohmann::json &j);
// A tolerance as its line of a tolerance file reads after the index, every
// number exact: "RTOL ATOL", "<= BOUND", ">= BOUND".
std::string tolerance_text(const Tolerance &t);
// The rule that judged an entry, for people: "within 1.5e-06", "<= 1e-10".
std::string rule_text(const EntryRule &r);

// A finite number, else null.
nlohmann::json finite_or_null(const std::optional<long double> &v);

struct Evaluation : Judgement {
    enum class Origin { compiled, cache, journal };

    Assignment assignment;
    std::optional<std::string> failure;  // did not compile, crashed, timed out, left no result
    // The failure was the machine's (a run lost with its directory, a task
    // that ran out of retries): the assignment is not known by it, and a
    // resumed search evaluates it again.
    bool infrastructure = false;
    bool compile_failed = false;
    int64_t kernel_ns = 0, wall_ns = 0;
    Origin origin = Origin::compiled;
    // Where its run ran: a cluster's node and batch job, none locally.
    std::optional<std::string> node, job_id;
    // With several inputs: the one whose entry is shown, the first that
    // fails, else the one furthest off (0-based).
    std::optional<std::size_t> input;
    // Its place in the order the search asked for evaluations: a journal is
    // written as runs finish, and a resumed search lists them as asked.
    std::optional<std::size_t> asked;
};

}  // namespace covrun

#endif
