// A search in machine-readable form and as a picture: the JSON document of
// --json and the error-against-speedup plot of --plot.
#ifndef COVRUN_TUNE_EXPORTS_H
#define COVRUN_TUNE_EXPORTS_H

#include "tune/tune_result.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace covrun {

// family or source, threshold, quantities, reference, minimal (delta
// debugging only), chosen, landmarks, candidates, every evaluation, the
// counts and the phases' times.
nlohmann::json tune_json(const TuneResult &result);

// Every evaluated assignment's error, against its speedup where it was
// timed (the others in a strip of their own), the Pareto front of the timed
// ones as a line, the threshold, and the reference, landmarks and chosen
// assignment labelled.
void write_tune_plot(const TuneResult &result, std::ostream &out);

}  // namespace covrun

#endif
