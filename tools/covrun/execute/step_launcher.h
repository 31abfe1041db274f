// Job steps in one Slurm allocation: a slot per task that may run at once,
// each bound to one node of the allocation (round robin), runs the steps
// handed to it one after another as `srun --jobid=ID --exclusive -N1 -n1
// -w NODE`, so that a step costs a launch and no scheduling round, and two
// slots on distinct nodes never share one. A step is judged by what srun
// says of it: a node that failed has left the allocation, so its slots end
// and its step is NODE_FAIL; the other slots go on.
// Cancelling releases the allocation, every step with it.
#ifndef COVRUN_EXECUTE_STEP_LAUNCHER_H
#define COVRUN_EXECUTE_STEP_LAUNCHER_H

#include "execute/batch_executor.h"
#include "execute/slurm_allocation.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace covrun {

struct StepSpec {
    std::vector<std::string> srun_options;  // after the placement: --time, --output, more
    std::vector<std::string> env;           // NAME=value for the step (srun passes its environment on)
    std::string shell_command;              // run by /bin/sh -c on the node
};

// Where a step stands; its state in Slurm's words (PENDING until a slot
// takes it, then RUNNING, then COMPLETED, FAILED, CANCELLED, TIMEOUT or
// NODE_FAIL), and once it ended what else is known.
struct StepState {
    Phase phase = Phase::pending;
    std::string state = "PENDING";
    std::string node, step_id;  // empty until known
    std::string detail;         // "exit code 3", "node2 left the allocation (...)"
};

// The "17.3" of srun -v's "launching StepId=17.3 on host node2".
std::optional<std::string> launched_step(const std::string &srun_err);

class StepLauncher {
public:
    StepLauncher(std::unique_ptr<SlurmAllocation> allocation, std::size_t slots);
    ~StepLauncher();
    StepLauncher(const StepLauncher &) = delete;
    StepLauncher &operator=(const StepLauncher &) = delete;

    const SlurmAllocation &allocation() const { return *allocation_; }
    std::size_t slots() const { return slot_count_; }
    // The most slots on one node: 1 when no two steps share a node.
    std::size_t slots_per_node() const;

    // Queues a step under `key`, which names it for state().
    void launch(const std::string &key, StepSpec spec);
    StepState state(const std::string &key) const;
    // Releases the allocation: running steps end CANCELLED, queued ones too.
    void cancel();
    // cancel(), then waits for every slot to end.
    void shutdown();

private:
    struct Queued {
        std::string key;
        StepSpec spec;
    };
    void serve(std::size_t slot);
    void fail_queued(const std::string &state, const std::string &detail);

    std::unique_ptr<SlurmAllocation> allocation_;
    std::size_t slot_count_;
    std::vector<std::string> slot_node_;
    mutable std::mutex mu_;
    std::condition_variable work_;
    std::deque<Queued> queue_;
    std::map<std::string, StepState> states_;
    std::map<std::string, std::string> lost_nodes_;  // node: why
    std::size_t live_slots_;
    bool cancelled_ = false, stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace covrun

#endif
