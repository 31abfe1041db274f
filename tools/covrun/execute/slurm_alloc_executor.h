// The batch executor in one Slurm allocation (--slurm-mode alloc): covrun
// asks for the nodes once (execute/slurm_allocation.h), with --slurm-option
// and --slurm-partition as an array job would get them, and runs every task
// as a job step in it (execute/step_launcher.h), so that a search's waves
// cost a step's launch instead of a round of the scheduler. Each step has
// --slurm-time as its limit; the timing's steps --slurm-time-race and the
// --slurm-timing-option arguments for srun. The polling, result files and
// retries are the batch executor's; the allocation is released at the end,
// on an error and on an interrupt.
#ifndef COVRUN_EXECUTE_SLURM_ALLOC_EXECUTOR_H
#define COVRUN_EXECUTE_SLURM_ALLOC_EXECUTOR_H

#include "execute/batch_executor.h"
#include "execute/slurm_executor.h"
#include "execute/step_launcher.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace covrun {

class SlurmAllocExecutor : public BatchExecutor {
public:
    // Checks Slurm's commands and controller as the array mode does, then
    // waits for the allocation; an Error (status 2, or 130 when interrupted
    // while waiting) otherwise.
    static Outcome<std::unique_ptr<SlurmAllocExecutor>> connect(const SlurmSettings &settings,
                                                                const ExperimentOptions &options);
    ~SlurmAllocExecutor() override;

    std::optional<std::string> overlap() const override;
    std::size_t concurrency() const override { return launcher_->slots(); }
    // A step costs a fraction of a second to launch, a job several.
    double shortest_task_seconds() const override { return 1; }
    std::shared_ptr<Executor> alone() override;
    // Releases the allocation (the first executor only: the timing's shares it).
    void release() override;

private:
    SlurmAllocExecutor(const SlurmSettings &settings, const ExperimentOptions &options,
                       std::shared_ptr<StepLauncher> launcher, bool owns_allocation);
    Outcome<std::string> submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                int submission) override;
    Outcome<std::vector<ElementState>> poll(const std::vector<std::string> &batches) override;
    void cancel(const std::vector<std::string> &batches) override;
    std::string failure_detail(const std::string &element, const std::string &state) override;
    std::string element_name(const std::string &batch_id, std::size_t index) const override;
    std::string output_path(const std::string &dir, const std::string &batch_id, std::size_t index) const override;

    static std::string step_key(const std::string &batch_id, std::size_t task);

    SlurmSettings settings_;
    std::string time_option_ = "--slurm-time";
    std::shared_ptr<StepLauncher> launcher_;
    bool owns_allocation_;
    std::map<std::string, std::vector<std::size_t>> tasks_of_;  // by batch
    std::map<std::string, int> submission_of_;                  // by batch
    std::map<std::string, std::string> details_;                // by element name, once it ended
};

}  // namespace covrun

#endif
