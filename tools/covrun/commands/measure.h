// What the commands that measure share: the suite and `run` check their
// programs and then print the plan or run the experiment; they and `report`
// present the table, the failures and the exports.
#ifndef COVRUN_COMMANDS_MEASURE_H
#define COVRUN_COMMANDS_MEASURE_H

#include "base/outcome.h"
#include "commands/experiment_settings.h"
#include "run/results.h"

#include <vector>

namespace covrun {

Outcome<int> measure(const std::vector<ProgramSpec> &programs, const ReadyOptions &ready,
                     const ExperimentSettings &settings);

// The table on standard output, every failure on standard error, then the
// exports; the exit status tells whether everything was measured.
Outcome<int> present(const ExperimentResult &result, const ExportTargets &exports);

}  // namespace covrun

#endif
