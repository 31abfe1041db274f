// The batch executor on a Slurm cluster: each batch is one job array (one
// element per task, numbered from 0 within the batch, so that no index
// passes the site's MaxArraySize) submitted with `sbatch --parsable`, whose
// script runs `covrun exec-task` on the node; squeue says where each element stands,
// `scontrol show job` why one failed, scancel ends them. The polling, the
// result files and the retries (--retries) are the batch executor's
// (execute/batch_executor.h).
#ifndef COVRUN_EXECUTE_SLURM_EXECUTOR_H
#define COVRUN_EXECUTE_SLURM_EXECUTOR_H

#include "execute/batch_executor.h"
#include "run/results.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace covrun {

struct SlurmSettings {
    std::string partition;
    std::string time = "60";           // sbatch --time: a job without one cannot be backfilled
    std::vector<std::string> options;  // passed to sbatch as they are, one argument each
    // The timing's tasks (the race and the confirmation): their own time
    // limit (empty: `time`) and sbatch options besides `options`, such as
    // --exclusive, which no task gets unless asked.
    std::string time_race;
    std::vector<std::string> timing_options;
    std::string dir = "covrun-slurm";  // task files, results, working directories: seen by every node
    int retries = 1;
    double poll_seconds = 0.5;
    double poll_max_seconds = 30;      // --slurm-poll: the longest wait between two squeue calls
    std::size_t tasks = 0;             // --slurm-tasks: tasks that run at once; 0: the cluster's nodes
    std::size_t throttle = 0;          // --slurm-throttle: elements of one array running at once; 0: no limit
    // --slurm-mode: "array" (a job array per wave) or "alloc" (one
    // allocation for the invocation, a job step per task).
    std::string mode = "array";
};

// Slurm's `commands` are on PATH, SLURM_CONF (when set) names a file and
// the controller answers `scontrol ping`; an Error with status 2 otherwise.
Status check_slurm_clients(const std::vector<std::string> &commands);

// The nodes of the partition (or of the cluster) that respond: how many
// tasks can run at once when --slurm-tasks does not say.
std::size_t responding_nodes(const std::string &partition);

// The settings of the timing's tasks: the race's time limit and the timing
// options added to the others.
SlurmSettings timing_settings(const SlurmSettings &settings);

class SlurmExecutor : public BatchExecutor {
public:
    // Checks that Slurm's commands are on PATH and the controller answers
    // (`scontrol ping`), and makes this invocation's directory; an Error
    // with status 2 otherwise.
    static Outcome<std::unique_ptr<SlurmExecutor>> connect(const SlurmSettings &settings,
                                                           const ExperimentOptions &options);

    std::optional<std::string> overlap() const override;
    std::size_t concurrency() const override { return concurrency_; }
    // With limits of the timing's own, an executor of its own that submits
    // with them (its jobs apart from the screening's); else this one.
    std::shared_ptr<Executor> alone() override;

private:
    SlurmExecutor(const SlurmSettings &settings, const ExperimentOptions &options);
    Outcome<std::string> submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                int submission) override;
    Outcome<std::vector<ElementState>> poll(const std::vector<std::string> &batches) override;
    void cancel(const std::vector<std::string> &batches) override;
    std::string failure_detail(const std::string &element, const std::string &state) override;
    std::string element_name(const std::string &batch_id, std::size_t index) const override;
    std::string output_path(const std::string &dir, const std::string &batch_id, std::size_t index) const override;

    // The position of a task in its batch: the element's array index.
    std::size_t array_index(const std::string &batch_id, std::size_t task) const;

    SlurmSettings settings_;
    std::string time_option_ = "--slurm-time";  // what messages name as the time limit
    std::size_t concurrency_ = 1, max_array_size_ = 1001;
    std::map<std::string, std::vector<std::size_t>> tasks_of_;  // by batch: the task of each array index
};

}  // namespace covrun

#endif
