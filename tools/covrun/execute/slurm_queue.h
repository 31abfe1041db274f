// What Slurm's client commands print, read: the job id from
// `sbatch --parsable`, one line per array element from squeue, the fields
// of `scontrol show job -o`, and what each job state means for a task.
#ifndef COVRUN_EXECUTE_SLURM_QUEUE_H
#define COVRUN_EXECUTE_SLURM_QUEUE_H

#include "execute/batch_executor.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

// "17" or "17;cluster" from sbatch --parsable.
std::optional<std::string> parsable_job_id(const std::string &sbatch_out);

// Indices for --array, runs of consecutive ones as ranges: "0-3,5".
std::string array_indices(const std::vector<std::size_t> &sorted_indices);

// The squeue format whose lines queue_lines reads.
inline constexpr const char *kSqueueFormat = "%F|%K|%T|%N|%r";

struct QueueLine {
    std::string array_id;
    std::size_t index = 0;
    std::string state, node, reason;
};

// Lines that are not one element each (a pending range, a job that is no
// array) are left out.
std::vector<QueueLine> queue_lines(const std::string &squeue_out);

// PENDING and REQUEUED wait; COMPLETED is done; FAILED, CANCELLED, TIMEOUT,
// NODE_FAIL and every other end are failures; the rest still run.
Phase phase_of(const std::string &state);

// KEY=VALUE fields of one `scontrol show job -o` line.
std::map<std::string, std::string> scontrol_fields(const std::string &line);

}  // namespace covrun

#endif
