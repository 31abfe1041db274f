// The suite table: one row per program, for terminals (text) and Markdown.
// On a terminal the table fits the width it is given, showing what matters
// first (value, error, verdicts, kernel time, speedup); the wide form holds
// every column (token, absolute and ulp errors, own verdict, wall time,
// runtime) and is what documents and exports get.
#ifndef COVRUN_REPORT_RESULT_TABLE_H
#define COVRUN_REPORT_RESULT_TABLE_H

#include "report/analysis.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace covrun {

// The wide form, column by column.
std::vector<std::string> result_header(const ExperimentOptions &options);
// The cells of one row; `digits` significant digits for the value.
std::vector<std::string> result_cells(const ProgramAnalysis &a, int digits, const ExperimentResult &result);

// The table and the notes under it: the wide form with --wide, else the
// compact one in at most `width` columns (where the columns allow).
void write_result_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out,
                        std::size_t width);
// The same, as wide as the terminal that `out` (std::cout or std::cerr)
// writes to; 100 columns when that is no terminal, or for any other stream.
void write_result_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out);

// Lines under the table: what the columns mean and what went wrong.
std::vector<std::string> result_notes(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows);

// The interval shown beside the median kernel time (the median's 95%
// confidence interval), and its name in the notes.
std::optional<std::pair<double, double>> kernel_interval(const ProgramAnalysis &a);
extern const char *const kernel_interval_name;

// "1e-06", the way thresholds are labelled.
std::string threshold_label(long double t);
std::string scientific(long double v, int digits = 3);
// "724 ms (623–803)": three significant digits, the bounds in the median's unit.
std::string duration_with_interval(double median, std::optional<std::pair<double, double>> interval);
// "1.92× (1.88–1.95)".
std::string speedup_with_interval(double speedup, std::optional<std::pair<double, double>> interval);

}  // namespace covrun

#endif
