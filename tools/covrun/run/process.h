// Runs one program, never through a shell: posix_spawn in a given working
// directory, standard output and error into files there, a chosen
// LD_LIBRARY_PATH, a timeout after which its whole process group is killed.
#ifndef COVRUN_PROCESS_H
#define COVRUN_PROCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct ProcessRequest {
    std::string program;  // made absolute before the spawn changes directory
    std::vector<std::string> args;
    std::string work_dir;
    std::string stdout_file = "stdout.txt";  // relative to work_dir
    std::string stderr_file = "stderr.txt";
    std::optional<std::string> ld_library_path;  // put in front of any inherited value
    double timeout_seconds = 0;                  // 0: no limit
    std::optional<int> cpu;                      // the one CPU it may run on
};

struct ProcessResult {
    enum class Outcome { exited, signalled, timed_out, not_started, interrupted } outcome = Outcome::not_started;
    int exit_status = 0;
    int signal = 0;
    int spawn_error = 0;
    int64_t wall_ns = 0;
    bool ok() const { return outcome == Outcome::exited && exit_status == 0; }
};

ProcessResult run_process(const ProcessRequest &request);

// "exited with status 3", "crashed: killed by signal SIGSEGV (Segmentation
// fault)", "exceeded its timeout of 5 s and was killed", ...
std::string describe(const ProcessResult &result, double timeout_seconds);

// After SIGINT or SIGTERM every running child is killed and run_process
// returns `interrupted`; the caller then stops and cleans up.
void install_interrupt_handler();
bool interrupted();

int64_t monotonic_ns();

}  // namespace covrun

#endif
