/*
 * Runs one client command to its end and turns what happened into a CommandResult. A command that
 * is not found, is killed or runs out of time is reported in the result's fields, not as an error.
 */
#include "execute/client_command.h"

#include "base/paths.h"
#include "base/text_tail.h"
#include "run/process.h"

#include <fmt/format.h>

#include <cstdint>

namespace covrun {

std::string CommandResult::summary() const {
    // Slurm's commands end on the line that says what went wrong.
    if (!started) return "could not be started";
    // Blank when standard error gave no line; standard output is tried next, then the way the
    // command ended.
    std::string line = last_line(err);
    if (line.empty()) line = last_line(out);
    if (timed_out) return line.empty() ? "did not answer in time" : line + " (and did not answer in time)";
    if (line.empty()) return exit_status < 0 ? "was killed" : fmt::format("exited with status {}", exit_status);
    return line;
}

CommandResult run_command(const std::vector<std::string> &argv, double timeout_seconds) {
    CommandResult result;
    // argv must not be empty, as at() would throw. A program that is not found leaves `started`
    // false.
    const auto program = find_on_path(argv.at(0));
    if (!program) return result;
    ProcessRequest request;
    request.program = *program;
    request.arg0 = argv[0];
    request.args.assign(argv.begin() + 1, argv.end());
    request.work_dir = std::string(".");
    request.timeout_seconds = timeout_seconds;
    request.output_kept = SIZE_MAX;  // squeue's answer about many jobs is read whole
    request.measured = false;
    request.stops_on_interrupt = false;  // scancel after a Ctrl-C has to finish
    ProcessResult r = run_process(request);
    using O = ProcessResult::Outcome;
    result.started = r.outcome != O::not_started;
    result.timed_out = r.outcome == O::timed_out;
    // Otherwise the status stays -1, which summary() words as "was killed".
    if (r.outcome == O::exited) result.exit_status = r.exit_status;
    result.out = std::move(r.out.bytes);
    result.err = std::move(r.err.bytes);
    return result;
}

}  // namespace covrun
