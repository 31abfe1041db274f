// One Slurm allocation held for a whole covrun invocation: asked for with
// `salloc --no-shell` (it returns once the nodes are granted, and the job
// then holds them without a shell), read for its nodes, and given back with
// scancel. `--no-kill` keeps it when one of its nodes fails, so that the
// steps on the other nodes go on. Whatever ends the holder, its destructor
// included, releases the allocation.
#ifndef COVRUN_EXECUTE_SLURM_ALLOCATION_H
#define COVRUN_EXECUTE_SLURM_ALLOCATION_H

#include "base/outcome.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct AllocationRequest {
    std::string job_name;              // cancels what salloc left should it be cut off
    std::string partition;
    std::vector<std::string> options;  // for salloc as they are; --nodes only when these have none
    std::size_t nodes = 1;
};

// The "17" of "salloc: Granted job allocation 17" (or "Pending job
// allocation 17"); nothing when salloc printed neither.
std::optional<std::string> granted_allocation(const std::string &salloc_err);

// Whether `options` choose the node count themselves (-N, --nodes).
bool names_node_count(const std::vector<std::string> &options);

class SlurmAllocation {
public:
    // Waits for the allocation; an Error when Slurm refused it, or status
    // 130 when covrun was interrupted while it waited.
    static Outcome<std::unique_ptr<SlurmAllocation>> obtain(const AllocationRequest &request);
    ~SlurmAllocation();
    SlurmAllocation(const SlurmAllocation &) = delete;
    SlurmAllocation &operator=(const SlurmAllocation &) = delete;

    const std::string &id() const { return id_; }
    const std::vector<std::string> &nodes() const { return nodes_; }
    // Whether the allocation still holds `node`: one that failed leaves it
    // (and may come back to the partition, but not to this job). True when
    // the controller cannot be asked.
    bool holds(const std::string &node) const;
    // scancel of the allocation, its steps with it, once; then waits a while
    // for the job to leave the queue, so that nothing of it is left behind.
    void release();

private:
    SlurmAllocation(std::string id, std::string job_name) : id_(std::move(id)), job_name_(std::move(job_name)) {}

    std::string id_, job_name_;
    std::vector<std::string> nodes_;
    std::once_flag released_;
};

}  // namespace covrun

#endif
