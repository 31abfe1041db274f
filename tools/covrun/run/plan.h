// The runs of an experiment as shell command lines, one per run, for a batch
// system or GNU parallel: each line is a `covrun exec` that does one run in a
// directory of its own and leaves a JSON record for `covrun report`.
#ifndef COVRUN_RUN_PLAN_H
#define COVRUN_RUN_PLAN_H

#include "base/outcome.h"
#include "run/results.h"

#include <string>
#include <vector>

namespace covrun {

// Quoting keeps each word one word for a shell, but a line feed inside the
// quotes still splits the line for whatever hands the lines out: a word of
// the plan holding a control character (a program path, a family name) is
// refused before anything runs.
Status plan_printable(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                      const std::string &covrun_path, const std::string &record_dir);

std::vector<std::string> plan_lines(const std::vector<FamilyResult> &families, const ExperimentOptions &options,
                                    const std::string &covrun_path, const std::string &record_dir);

// The tolerance as text that reads back as the same extended value.
std::string exact_text(long double v);

}  // namespace covrun

#endif
