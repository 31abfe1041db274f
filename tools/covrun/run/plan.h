// The runs of an experiment as shell command lines, one per run, for a batch
// system or GNU parallel: each line is a `covrun exec` that does one run in a
// directory of its own and leaves a JSON record for `covrun report`.
#ifndef COVRUN_PLAN_H
#define COVRUN_PLAN_H

#include "run/results.h"

#include <string>
#include <vector>

namespace covrun {

std::vector<std::string> plan_lines(const std::vector<FamilyResult> &families, const ExperimentOptions &options,
                                    const std::string &covrun_path, const std::string &record_dir);

// The tolerance as text that reads back as the same extended value.
std::string exact_text(long double v);

}  // namespace covrun

#endif
