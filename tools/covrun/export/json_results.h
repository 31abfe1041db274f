// What the JSON export writes (covrun run --json, covrun --json of the
// suite), read back into the result it was made from, so that covrun report
// shows its table and exports again.
#ifndef COVRUN_EXPORT_JSON_RESULTS_H
#define COVRUN_EXPORT_JSON_RESULTS_H

#include "base/outcome.h"
#include "run/results.h"

#include <nlohmann/json.hpp>

namespace covrun {

// Whether `doc` is such a result rather than a run record.
bool is_result_json(const nlohmann::json &doc);

// The result; its runs, warm-ups, tolerance and thresholds from the
// document. An Error names the first field that is missing or wrong, or
// says that an older covrun wrote the document without its runs' values.
Outcome<ExperimentResult> result_from_json(const nlohmann::json &doc);

}  // namespace covrun

#endif
