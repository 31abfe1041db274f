// One measured run as a self-contained JSON record, so that runs spread over
// machines (covrun exec) can be gathered into one table (covrun report).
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
