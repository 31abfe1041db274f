// The executor that sends tasks to a Slurm cluster: each call of run() is one
// job array (one element per task) submitted with `sbatch --parsable`, whose
// script runs `covrun exec-task` on the node; covrun then polls squeue until
// every element has ended, reads the result files the tasks left in the
// shared Slurm directory, and submits the elements that failed again, up to
// --retries times. Ctrl-C cancels every job it submitted.
#ifndef COVRUN_EXECUTE_SLURM_EXECUTOR_H
#define COVRUN_EXECUTE_SLURM_EXECUTOR_H

#include "run/executor.h"
#include "run/results.h"

#include <memory>
#include <string>
#include <vector>

namespace covrun {

struct SlurmSettings {
    std::string partition;
    std::string time = "60";           // sbatch --time: a job without one cannot be backfilled
    std::vector<std::string> options;  // passed to sbatch as they are, one argument each
    std::string dir = "covrun-slurm";  // task files, results, working directories: seen by every node
    int retries = 1;
    double poll_seconds = 0.5;
};

class SlurmExecutor : public Executor {
public:
    // Checks that Slurm's commands are on PATH and the controller answers
    // (`scontrol ping`), and makes this invocation's directory; an Error
    // with status 2 otherwise.
    static Outcome<std::unique_ptr<SlurmExecutor>> connect(const SlurmSettings &settings,
                                                           const ExperimentOptions &options);
    ~SlurmExecutor() override;

    Outcome<std::vector<TaskResult>> run(const std::vector<Task> &tasks, const std::string &title,
                                         const TaskDone &done = {}) override;
    std::optional<std::string> overlap() const override;
    void release() override;
    bool interrupted() const override;
    double shortest_task_seconds() const override { return 5; }
    // Each task is a job of its own already.
    std::shared_ptr<Executor> alone() override { return std::shared_ptr<Executor>(std::shared_ptr<Executor>(), this); }

private:
    SlurmExecutor(const SlurmSettings &settings, const ExperimentOptions &options);
    struct Element;
    Outcome<std::string> submit(const std::string &dir, const std::vector<std::size_t> &indices, int submission);
    void cancel_all();
    std::string describe_failure(const Element &e, const std::string &dir);

    SlurmSettings settings_;
    ExperimentOptions options_;
    std::string covrun_, session_, job_name_, made_dir_;
    std::vector<std::string> arrays_;  // every job array submitted, for cancelling
    int waves_ = 0;
    bool interrupted_ = false;
};

}  // namespace covrun

#endif
