// One measured run as a self-contained JSON record, so that runs spread over
// machines (covrun exec) can be gathered into one table (covrun report); the
// values of a run as the journal of a search keeps them; and a whole
// experiment's result as JSON, to travel back from the node that ran it.
#ifndef COVRUN_RUN_RUN_RECORD_H
#define COVRUN_RUN_RUN_RECORD_H

#include "base/outcome.h"
#include "run/results.h"

#include <nlohmann/json.hpp>

namespace covrun {

struct RecordContext {
    std::string runtime;
    std::vector<Image> ideal;
    Image delta{};
    long double tolerance = 0;
    bool absolute = false;
    int warmup = 0;
};

nlohmann::json record_json(const RunRecord &run, const RecordContext &context);

// The keys a run's values go under: the run record's, and the journal's
// (journals on disk have always named them so).
struct RunKeys {
    const char *logged;           // the logged tokens
    const char *printed_verdict;  // the verdict the program printed, or null
};
extern const RunKeys record_keys, journal_keys;

// What a run measured and logged: its round, times, counters, sat.cov, the
// verdict it printed and its tokens; the rest of a record is around them.
nlohmann::json run_values_json(const RunRecord &run, const RunKeys &keys);
// Read back into `run`. Missing counters and printed verdict stay unset; a
// list of tokens that is not one is the Error; a missing or mistyped
// round, time or sat throws nlohmann::json's exception.
Status read_run_values(const nlohmann::json &j, RunRecord &run, const RunKeys &keys);

// {"node": ..., "job_id": ...}: where a run ran, each null when not known.
nlohmann::json place_json(const std::optional<std::string> &node, const std::optional<std::string> &job_id);

struct ParsedRecord {
    RunRecord run;
    std::vector<Image> ideal;
    Image delta{};
};

// One record read back; the Error says which field is missing or wrong.
Outcome<ParsedRecord> parse_record(const nlohmann::json &record);

// Gathers records into a result; the Error names the first record that is
// not one. Thresholds and the rest of the options come from `options`.
Outcome<ExperimentResult> result_from_records(const std::vector<nlohmann::json> &records,
                                              const ExperimentOptions &options);

}  // namespace covrun

#endif
