#include "commands/executor_options.h"

#include "commands/command_line.h"

#include "execute/local_executor.h"

namespace covrun {

void add_executor_options(CLI::App &app, ExecutorSettings &s) {
    app.add_option("--executor", s.kind,
                   "Where the runs go: local (this machine) or slurm (job arrays on a Slurm cluster; each measured "
                   "round of a family is one task on one node)")
        ->check(CLI::IsMember({"local", "slurm"}))
        ->capture_default_str();
    app.add_option("--slurm-partition", s.slurm.partition, "Slurm partition of the jobs (default: the cluster's)");
    app.add_option("--slurm-time", s.slurm.time, "Time limit of each Slurm task, as sbatch --time takes it")
        ->capture_default_str();
    app.add_option("--slurm-option", s.slurm.options,
                   "One more argument for sbatch, as it is (repeatable): --slurm-option=--exclusive, "
                   "--slurm-option=--constraint=avx2")
        ->allow_extra_args(false);
    app.add_option("--slurm-dir", s.slurm.dir,
                   "Directory for task files, results and working directories; every node must see it at the same "
                   "path")
        ->capture_default_str();
    app.add_option("--retries", s.slurm.retries,
                   "Times a Slurm task that failed, was cancelled or timed out is tried again")
        ->check(whole_number_from(0, 100))
        ->capture_default_str();
}

Outcome<std::unique_ptr<Executor>> make_executor(const ExecutorSettings &s, const ExperimentOptions &options) {
    if (s.kind == "slurm") {
        auto slurm = SlurmExecutor::connect(s.slurm, options);
        if (!slurm) return slurm.error();
        return std::unique_ptr<Executor>(std::move(*slurm));
    }
    return std::unique_ptr<Executor>(std::make_unique<LocalExecutor>(options));
}

}  // namespace covrun
