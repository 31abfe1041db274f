// Runs a batch system's client command (sbatch, squeue, scontrol, scancel)
// through run/process and captures all it prints: never through a shell,
// found on PATH, in a process group of its own and deaf to covrun's
// interrupts so that a Ctrl-C meant for covrun does not cut it off
// half-way, and killed when it takes longer than its time limit.
#ifndef COVRUN_EXECUTE_CLIENT_COMMAND_H
#define COVRUN_EXECUTE_CLIENT_COMMAND_H

#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct CommandResult {
    bool started = false;
    bool timed_out = false;
    int exit_status = -1;  // -1 when it did not exit on its own
    std::string out, err;
    bool ok() const { return started && !timed_out && exit_status == 0; }
    // The last line of standard error, else of standard output, else the
    // way it ended: for messages.
    std::string summary() const;
};

// `argv[0]` is looked up on PATH.
CommandResult run_command(const std::vector<std::string> &argv, double timeout_seconds);

}  // namespace covrun

#endif
