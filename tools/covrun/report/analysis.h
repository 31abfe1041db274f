// What the table, the exports and the plot show for one program: its value
// and errors against the ideal, verdicts, time summaries and speedup.
#ifndef COVRUN_ANALYSIS_H
#define COVRUN_ANALYSIS_H

#include "report/error_metrics.h"
#include "report/statistics.h"
#include "run/results.h"

#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct ProgramAnalysis {
    const FamilyResult *family = nullptr;
    const ProgramResult *program = nullptr;
    bool measured = false;           // at least one run completed and no failure
    Image logged{};
    bool value_changed = false;      // the runs did not all log the same bits
    ErrorMetrics error;
    std::optional<bool> own_verdict; // as the program printed it (last run), else its sat.cov
    bool printed_differs_from_sat = false;
    std::vector<bool> threshold_pass;
    Summary kernel, wall;
    std::optional<double> speedup;   // reference median kernel / this median kernel, or see below
    // The family's rounds ran on several nodes: the speedup is the median of
    // the ratios within each round (each round ran on one node).
    bool speedup_per_round = false;
};

std::vector<ProgramAnalysis> analyse(const ExperimentResult &result);

// The nodes a family's measured runs ran on, in order of first appearance;
// empty when no run names one.
std::vector<std::string> family_nodes(const FamilyResult &family);

// Digits needed so that the distinct values of a family print differently.
int distinguishing_digits(const std::vector<Image> &values, int at_least = 10);

}  // namespace covrun

#endif
