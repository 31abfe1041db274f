// Where the suite, `run` and `tune` do their work: --executor and the
// options of each executor, and the executor they choose.
#ifndef COVRUN_COMMANDS_EXECUTOR_OPTIONS_H
#define COVRUN_COMMANDS_EXECUTOR_OPTIONS_H

#include "base/outcome.h"
#include "execute/slurm_executor.h"
#include "run/executor.h"
#include "run/results.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace covrun {

struct ExecutorSettings {
    std::string kind = "local";
    SlurmSettings slurm;
};

void add_executor_options(CLI::App &app, ExecutorSettings &s);

// The executor the settings choose; an Error (status 2) when it cannot work
// here at all.
Outcome<std::unique_ptr<Executor>> make_executor(const ExecutorSettings &s, const ExperimentOptions &options);

}  // namespace covrun

#endif
