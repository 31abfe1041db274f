// Runs one program, never through a shell, in a given working directory with
// a chosen LD_LIBRARY_PATH, and ends everything it started when it ends: a
// watcher process of covrun's (a child subreaper, so that every orphan of
// the run becomes its child) starts the program, enforces the timeout, and
// at the end kills and reaps whatever the run left running, also processes
// that left its process group or session. What the program prints is kept
// in memory, the last kOutputTail bytes of each stream unless asked
// otherwise. Programs that are run and timed, and the commands covrun runs
// for its own work (a batch system's clients, the annotator), all start here.
#ifndef COVRUN_RUN_PROCESS_H
#define COVRUN_RUN_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

inline constexpr std::size_t kOutputTail = 64 * 1024;

struct ProcessRequest {
    std::string program;  // made absolute before the program changes directory
    std::vector<std::string> args;
    std::optional<std::string> arg0;             // the program's argv[0]; default: its absolute path
    std::string work_dir;
    std::optional<std::string> ld_library_path;  // put in front of any inherited value
    std::vector<std::string> env;                // NAME=value, in place of an inherited NAME
    double timeout_seconds = 0;                  // 0: no limit
    std::optional<int> cpu;                      // the one CPU it may run on
    // false: it writes to covrun's own standard output and error, nothing is kept.
    bool capture_output = true;
    std::size_t output_kept = kOutputTail;  // the last bytes kept of each stream; SIZE_MAX: all
    // false: no hardware counters, no CPU time, for commands nobody times.
    bool measured = true;
    // false: an interrupt of covrun leaves it to end or time out, for the
    // commands that clean up after one (cancelling jobs).
    bool stops_on_interrupt = true;
};

// The end of what the program wrote to one stream.
struct OutputTail {
    std::string bytes;  // at most the request's output_kept
    bool cut = false;   // earlier bytes were dropped
};

struct ProcessResult {
    enum class Outcome { exited, signalled, timed_out, not_started, interrupted } outcome = Outcome::not_started;
    int exit_status = 0;
    int signal = 0;
    int spawn_error = 0;
    int64_t wall_ns = 0;
    // The CPU time (user + system) of the program and its descendants, and
    // their user-space cycles and instructions where the kernel counts them.
    std::optional<int64_t> cpu_ns, cycles, instructions;
    OutputTail out, err;
    bool ok() const { return outcome == Outcome::exited && exit_status == 0; }
};

ProcessResult run_process(const ProcessRequest &request);

// Why this machine counts no cycles for the runs, or nothing when it does.
std::optional<std::string> counters_unavailable();

// Why a run that covrun's interruption stopped does not count: its own
// failure starts so, and it says nothing about the program.
inline constexpr const char *kStoppedByInterrupt = "was stopped: covrun was interrupted";

// "exited with status 3", "crashed: killed by signal SIGSEGV (Segmentation
// fault)", "exceeded its timeout of 5 s and was killed", ...
std::string describe(const ProcessResult &result, double timeout_seconds);

// After SIGINT, SIGTERM or SIGHUP every running program is killed with all
// it started, and run_process returns `interrupted`; the caller then stops
// and cleans up.
void install_interrupt_handler();
bool interrupted();

int64_t monotonic_ns();

}  // namespace covrun

#endif
