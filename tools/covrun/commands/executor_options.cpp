/*
 * Lets the command line pick where programs run. Each way of running them is a row of function
 * pointers in one constant table: add_executor_options reads it to build --executor and to add
 * each row's own options, and make_executor looks up the chosen row and calls its factory with the
 * filled ExecutorSettings. The options write straight into that settings object, so it must
 * outlive the parsing, and the lookup makes sense only after it.
 */
#include "commands/executor_options.h"

#include "commands/command_line.h"

#include "execute/local_executor.h"
#include "execute/slurm_alloc_executor.h"

#include <fmt/format.h>

#include <array>

namespace covrun {

namespace {

// The settings go unused; the parameter is there so that the function fits the `make` pointer of
// ExecutorEntry. There is no error path, so the Outcome that comes back holds an executor.
Outcome<std::unique_ptr<Executor>> make_local(const ExecutorSettings &, const ExperimentOptions &options) {
    return std::unique_ptr<Executor>(std::make_unique<LocalExecutor>(options));
}

std::optional<std::string> no_shared_dir(const ExecutorSettings &) { return std::nullopt; }

void add_slurm_options(CLI::App &app, ExecutorSettings &s) {
    app.add_option("--slurm-mode", s.slurm.mode,
                   "How tasks reach the nodes: array (each wave of tasks a job array) or alloc (one allocation "
                   "held for the whole invocation, each task a job step in it, without a scheduling round per "
                   "wave; --slurm-option then goes to salloc)")
        ->check(CLI::IsMember({"array", "alloc"}))
        ->capture_default_str()
        ->type_name("MODE");
    app.add_option("--slurm-partition", s.slurm.partition, "Slurm partition of the jobs (default: the cluster's)")->type_name("NAME");
    app.add_option("--slurm-time", s.slurm.time, "Time limit of each Slurm task, as sbatch --time takes it")
        ->capture_default_str()
        ->type_name("TIME");
    // allow_extra_args(false) makes each --slurm-option take exactly one value. A vector option in
    // CLI11 would otherwise go on collecting the words after it, and they would end up among
    // sbatch's arguments.
    app.add_option("--slurm-option", s.slurm.options,
                   "One more argument for sbatch, as it is (repeatable): --slurm-option=--exclusive, "
                   "--slurm-option=--constraint=avx2")
        ->allow_extra_args(false)
        ->type_name("ARG");
    app.add_option("--slurm-time-race", s.slurm.time_race,
                   "Time limit of the timing's Slurm tasks (the race and the confirmation), as sbatch --time takes "
                   "it (default: --slurm-time)")
        ->type_name("TIME");
    app.add_option("--slurm-timing-option", s.slurm.timing_options,
                   "One more argument for sbatch for the timing's tasks only (repeatable): "
                   "--slurm-timing-option=--exclusive gives each timing a node to itself")
        ->allow_extra_args(false)
        ->type_name("ARG");
    app.add_option("--slurm-dir", s.slurm.dir,
                   "Directory for task files, results and working directories; every node must see it at the same "
                   "path")
        ->capture_default_str()
        ->type_name("DIR");
    app.add_option("--retries", s.slurm.retries,
                   "Times a Slurm task that failed, was cancelled or timed out is tried again")
        ->check(whole_number_from(0, 100))
        ->capture_default_str();
    app.add_option("--slurm-tasks", s.slurm.tasks,
                   "Slurm tasks that run at once, among which a search spreads its evaluations (default: the "
                   "partition's responding nodes)")
        ->check(whole_number_from(1, 1000000));
    app.add_option("--slurm-throttle", s.slurm.throttle,
                   "Elements of one job array that run at once, as sbatch --array=...%N (default: no limit)")
        ->check(whole_number_from(1, 1000000));
    app.add_option("--slurm-poll", s.slurm.poll_max_seconds,
                   "The longest wait, in seconds, between two squeue calls; results are seen as soon as they are "
                   "written")
        ->check(CLI::Range(1.0, 3600.0))
        ->capture_default_str()
        ->type_name("SECONDS");
}

// Both modes share one table row, so the split on --slurm-mode happens here. Anything other than
// alloc takes the job array path; the IsMember check on the option leaves only array for it. An
// error from connect is passed on, and a connected executor is moved into a pointer to the base
// type.
Outcome<std::unique_ptr<Executor>> make_slurm(const ExecutorSettings &s, const ExperimentOptions &options) {
    if (s.slurm.mode == "alloc") {
        auto held = SlurmAllocExecutor::connect(s.slurm, options);
        if (!held) return held.error();
        return std::unique_ptr<Executor>(std::move(*held));
    }
    auto slurm = SlurmExecutor::connect(s.slurm, options);
    if (!slurm) return slurm.error();
    return std::unique_ptr<Executor>(std::move(*slurm));
}

std::optional<std::string> slurm_dir(const ExecutorSettings &s) { return s.slurm.dir; }

// chosen_executor falls back to the first row, so the order matters. Adding a row means raising
// the array's size too. A null add_options is allowed, as for local.
const std::array<ExecutorEntry, 2> entries{{
    {"local", "this machine", true, nullptr, make_local, no_shared_dir},
    {"slurm", "a Slurm cluster, as job arrays or as steps of one allocation (--slurm-mode); each measured round "
              "of a family is one task on one node",
     false, add_slurm_options, make_slurm, slurm_dir},
}};

}  // namespace

std::span<const ExecutorEntry> executor_entries() { return entries; }

const ExecutorEntry &chosen_executor(const ExecutorSettings &s) {
    for (const ExecutorEntry &e : entries)
        if (s.kind == e.name) return e;
    // Reached only when kind matches no row, which the check on --executor rules out for parsed
    // input; settings filled in some other way get the first row.
    return entries.front();
}

void add_executor_options(CLI::App &app, ExecutorSettings &s) {
    std::string help = "Where the runs go: ";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The last name is joined with "or", the earlier ones with commas: two rows read "local
        // (...) or slurm (...)", three would read "a (...), b (...) or c (...)".
        if (i > 0) help += i + 1 == entries.size() ? " or " : ", ";
        help += fmt::format("{} ({})", entries[i].name, entries[i].help);
        names.push_back(entries[i].name);
    }
    app.add_option("--executor", s.kind, help)->check(CLI::IsMember(names))->capture_default_str();
    for (const ExecutorEntry &e : entries)
        if (e.add_options) e.add_options(app, s);
}

Outcome<std::unique_ptr<Executor>> make_executor(const ExecutorSettings &s, const ExperimentOptions &options) {
    return chosen_executor(s).make(s, options);
}

}  // namespace covrun
