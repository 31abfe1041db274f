// Where the suite, `run` and `tune` do their work: one entry per executor
// (its name for --executor, its help, its options and its factory), and the
// executor the options choose. A new executor is one entry in the table.
#ifndef COVRUN_COMMANDS_EXECUTOR_OPTIONS_H
#define COVRUN_COMMANDS_EXECUTOR_OPTIONS_H

#include "base/outcome.h"
#include "execute/slurm_executor.h"
#include "run/executor.h"
#include "run/results.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace covrun {

struct ExecutorSettings {
    std::string kind = "local";
    SlurmSettings slurm;
};

struct ExecutorEntry {
    const char *name;  // as --executor names it
    const char *help;  // what --executor's help says of it, in parentheses
    // Its programs run on this machine, so what this machine can measure
    // (its cycle counters) is what they get.
    bool runs_here;
    // Its own options, after --executor; nothing when it has none.
    void (*add_options)(CLI::App &app, ExecutorSettings &s);
    // The executor; an Error (status 2) when it cannot work here at all,
    // found before anything is built or run (a cluster that does not answer).
    Outcome<std::unique_ptr<Executor>> (*make)(const ExecutorSettings &s, const ExperimentOptions &options);
    // A directory that every node sees at the same path, where what the
    // nodes run must be (tune's build cache); none when the programs run on
    // this machine.
    std::optional<std::string> (*shared_dir)(const ExecutorSettings &s);
};

// In the order --executor lists them; the first is the default.
std::span<const ExecutorEntry> executor_entries();
// The entry --executor named (the option accepts no other).
const ExecutorEntry &chosen_executor(const ExecutorSettings &s);

void add_executor_options(CLI::App &app, ExecutorSettings &s);

// The executor the settings choose; an Error (status 2) when it cannot work
// here at all.
Outcome<std::unique_ptr<Executor>> make_executor(const ExecutorSettings &s, const ExperimentOptions &options);

}  // namespace covrun

#endif
