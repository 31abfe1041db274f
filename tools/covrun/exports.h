// The result in machine-readable and document forms.
#ifndef COVRUN_EXPORTS_H
#define COVRUN_EXPORTS_H

#include "analysis.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace covrun {

nlohmann::json result_json(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows);
void write_csv(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out);
void write_markdown(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out);
// Error against speedup on log scales, one labelled point per program, the
// thresholds as horizontal lines.
void write_plot_svg(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out);

// Quoted as RFC 4180 asks when it holds a comma, quote or line break.
std::string csv_field(const std::string &s);

}  // namespace covrun

#endif
