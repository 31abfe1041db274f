// The options of commands that measure or present an experiment, as the
// command line gives them, and the checks that turn them into
// ExperimentOptions.
#ifndef COVRUN_COMMANDS_EXPERIMENT_SETTINGS_H
#define COVRUN_COMMANDS_EXPERIMENT_SETTINGS_H

#include "base/outcome.h"
#include "commands/executor_options.h"
#include "export/exporter.h"
#include "run/results.h"

#include <CLI/CLI.hpp>

#include <span>
#include <string>
#include <vector>

namespace covrun {

struct ExperimentSettings {
    ExperimentOptions options;
    // The numeric options arrive as text so that they are read as extended values.
    std::string tolerance = "1e-6";
    std::vector<std::string> thresholds{"1e-3", "1e-6", "1e-9", "1e-12"};
    bool quiet = false;
    ExportTargets exports;
    bool print_plan = false;
    std::string record_dir = "covrun-records";
    ExecutorSettings executor;
    int pin = -1;  // --pin CPU; -1: not given
    std::string plot_size;  // --plot-size WxH; empty: the default
};

// --pin CPU: every run on that CPU.
void add_pin_option(CLI::App &app, ExperimentSettings &s);

void add_measure_options(CLI::App &app, ExperimentSettings &s);

// The elements of a comma-separated option given once or more ("1e-3,1e-6"):
// an empty one is refused, for "1e-3,,1e-6" is a slip, not two values.
Outcome<std::vector<std::string>> comma_separated(const std::vector<std::string> &given, const std::string &option);
// The pieces of the measuring options that covrun tune shares, with the
// same checks and messages: --runs and --jobs into the given variables,
// with the command's own help; --warmup; --timeout, --lib-dir, --work-dir
// and --keep.
void add_runs_option(CLI::App &app, int &runs, const std::string &help);
void add_warmup_option(CLI::App &app, ExperimentSettings &s, const std::string &help);
CLI::Option *add_jobs_option(CLI::App &app, int &jobs, const std::string &help);
void add_run_environment_options(CLI::App &app, ExperimentSettings &s);
void add_export_options(CLI::App &app, ExperimentSettings &s);
// --plot-size WxH: the plot's data area in pixels.
void add_plot_size_option(CLI::App &app, ExperimentSettings &s);
void add_plan_options(CLI::App &app, ExperimentSettings &s);

struct ReadyOptions {
    ExperimentOptions options;
    bool lib_dir_given = false;  // --lib-dir, rather than the directory found beside covrun
};

// Tolerance and thresholds read as extended values; the library directory
// beside covrun when none was given.
Outcome<ReadyOptions> finish_options(const ExperimentSettings &s);

// Before anything runs: the work directory, when one is named, exists and
// is writable, and so can every export be written, none of them one of the
// programs or another export.
Status check_outputs(const ExperimentSettings &s, const std::vector<NamedPath> &programs = {});
// The same for any command's outputs, none of which may be one of `inputs`.
Status check_outputs(const std::string &work_dir, std::span<const OutputTarget> outputs,
                     const std::vector<NamedPath> &inputs = {});

}  // namespace covrun

#endif
