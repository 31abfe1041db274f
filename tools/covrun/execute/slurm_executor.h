// The batch executor on a Slurm cluster: each batch is one job array (one
// element per task) submitted with `sbatch --parsable`, whose script runs
// `covrun exec-task` on the node; squeue says where each element stands,
// `scontrol show job` why one failed, scancel ends them. The polling, the
// result files and the retries (--retries) are the batch executor's
// (execute/batch_executor.h).
#ifndef COVRUN_EXECUTE_SLURM_EXECUTOR_H
#define COVRUN_EXECUTE_SLURM_EXECUTOR_H

#include "execute/batch_executor.h"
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

class SlurmExecutor : public BatchExecutor {
public:
    // Checks that Slurm's commands are on PATH and the controller answers
    // (`scontrol ping`), and makes this invocation's directory; an Error
    // with status 2 otherwise.
    static Outcome<std::unique_ptr<SlurmExecutor>> connect(const SlurmSettings &settings,
                                                           const ExperimentOptions &options);

    std::optional<std::string> overlap() const override;

private:
    SlurmExecutor(const SlurmSettings &settings, const ExperimentOptions &options);
    Outcome<std::string> submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                int submission) override;
    Outcome<std::vector<ElementState>> poll(const std::vector<std::string> &batches) override;
    void cancel(const std::vector<std::string> &batches) override;
    std::string failure_detail(const std::string &element, const std::string &state) override;
    std::string element_name(const std::string &batch_id, std::size_t index) const override;
    std::string output_path(const std::string &dir, const std::string &batch_id, std::size_t index) const override;

    SlurmSettings settings_;
};

}  // namespace covrun

#endif
