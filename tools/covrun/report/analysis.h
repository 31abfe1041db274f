// What the table, the exports and the plot show for one program: its value
// and errors against the ideal, verdicts, time summaries and speedup.
#ifndef COVRUN_REPORT_ANALYSIS_H
#define COVRUN_REPORT_ANALYSIS_H

#include "report/confidence.h"
#include "report/error_metrics.h"
#include "report/statistics.h"
#include "run/results.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct ProgramAnalysis {
    const FamilyResult *family = nullptr;
    const ProgramResult *program = nullptr;
    bool measured = false;           // at least one run completed and no failure
    // Every entry the reference logged, as the last run left it, and its error.
    Entries logged;
    std::vector<ErrorMetrics> entry_errors;
    std::size_t logged_count = 0;    // entries that the last run set
    // The entry furthest from its ideal value (one with no value, then one
    // that is not finite, count as furthest); the row shows it.
    std::size_t worst_entry = 0;
    std::optional<Image> shown;      // its value, if it has one
    ErrorMetrics error;              // its error
    bool value_changed = false;      // the runs did not all log the same bits
    std::optional<bool> own_verdict; // as the program printed it (last run), else its sat.cov
    bool printed_differs_from_sat = false;
    // Per threshold: every entry passes, else the first that fails.
    std::vector<bool> threshold_pass;
    std::vector<std::optional<std::size_t>> threshold_failure;
    Summary kernel, wall;
    std::optional<Interval> kernel_ci95;  // of the median kernel time
    // The median over the rounds of reference kernel time / this kernel time.
    std::optional<double> speedup;
    std::optional<Interval> speedup_ci95;
};

std::vector<ProgramAnalysis> analyse(const ExperimentResult &result);

// What became of a row: "measured", "failed", "skipped", "interrupted" (its
// run was stopped by covrun's interruption before any completed) or "not run"
// (covrun was interrupted before its turn).
std::string row_status(const ProgramAnalysis &a, const ExperimentResult &result);

// One program's completed runs judged against `ideal` at `thresholds`, as
// analyse() judges each measured row, for a judge with no experiment around
// them; the row names no family or program, and has no times.
ProgramAnalysis judge_runs(const std::vector<RunRecord> &runs, const std::vector<Image> &ideal,
                           const std::vector<long double> &thresholds, bool absolute);

// Each run's kernel time, and each run's wall time, in the runs' order.
std::vector<int64_t> kernel_times(const std::vector<RunRecord> &runs);
std::vector<int64_t> wall_times(const std::vector<RunRecord> &runs);

// The nodes a family's measured runs ran on, in order of first appearance;
// empty when no run names one.
std::vector<std::string> family_nodes(const FamilyResult &family);

// Digits needed so that the distinct values of a family print differently.
int distinguishing_digits(const std::vector<Image> &values, int at_least = 10);

}  // namespace covrun

#endif
