// The suite table: one row per program, for terminals (text) and Markdown.
#ifndef COVRUN_RESULT_TABLE_H
#define COVRUN_RESULT_TABLE_H

#include "report/analysis.h"

#include <ostream>
#include <string>
#include <vector>

namespace covrun {

std::vector<std::string> result_header(const ExperimentOptions &options);
// The cells of one row; `digits` significant digits for the value.
std::vector<std::string> result_cells(const ProgramAnalysis &a, int digits, const ExperimentResult &result);

void write_result_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out);

// Lines under the table: what the columns mean and what went wrong.
std::vector<std::string> result_notes(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows);

// "1e-06", the way thresholds are labelled.
std::string threshold_label(long double t);
std::string scientific(long double v, int digits = 3);

}  // namespace covrun

#endif
