/*
 * Runs batches of tasks as Slurm job arrays by calling the client commands and reading their text.
 * connect checks the environment before it builds an executor; from then on submit writes a script
 * and returns the array's job id, poll turns squeue's lines into element states, failure_detail
 * asks about one element, and cancel ends jobs. The array index ties these together: submit passes
 * it to --array, Slurm hands it to the script, and element_name and output_path build names from
 * it. Jobs are also submitted under job_name(), so that scancel can reach one whose id never came
 * back.
 */
#include "execute/slurm_executor.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/text_tail.h"
#include "execute/client_command.h"
#include "execute/slurm_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// Client commands answer in milliseconds; a controller that is down makes
// them retry for about 10 s before they give up.
constexpr double kClientSeconds = 60;
// Above the 10 s or so of retries, so that a ping to a dead controller ends with scontrol's own
// message and not by being timed out.
constexpr double kPingSeconds = 20;

}  // namespace

SlurmExecutor::SlurmExecutor(const SlurmSettings &settings, const ExperimentOptions &options)
    : BatchExecutor("Slurm", options, settings.retries, settings.poll_seconds), settings_(settings) {}

Outcome<std::unique_ptr<SlurmExecutor>> SlurmExecutor::connect(const SlurmSettings &settings,
                                                               const ExperimentOptions &options) {
    for (const char *command : {"sbatch", "squeue", "scontrol", "scancel"})
        if (!find_on_path(command))
            return Error(fmt::format("the Slurm executor needs Slurm's commands on PATH, and there is no {}", command));
    // A configuration file that is named but missing makes every client
    // retry for a minute before it fails.
    if (const char *conf = std::getenv("SLURM_CONF")) {
        // With ec, exists answers false for a path it cannot inspect instead of throwing.
        std::error_code ec;
        if (!*conf) return Error("SLURM_CONF is set but empty: name Slurm's configuration file, or unset it");
        if (!fs::exists(conf, ec))
            return Error(fmt::format("SLURM_CONF names '{}', which does not exist", conf));
    }
    const CommandResult ping = run_command({"scontrol", "ping"}, kPingSeconds);
    if (!ping.ok()) {
        // A controller that is down is named on one line above a banner.
        std::string why = ping.summary();
        // Takes the text from "Slurmctld" to the end of its line. If no newline follows, npos - at
        // is still longer than the rest, and substr stops at the end of the text.
        if (const std::size_t at = ping.out.find("Slurmctld"); at != std::string::npos)
            why = ping.out.substr(at, ping.out.find('\n', at) - at);
        return Error(fmt::format("the Slurm controller cannot be reached (scontrol ping: {})", why));
    }
    // std::make_unique cannot reach the private constructor, hence the plain new. If open_session
    // fails, the executor is destroyed on return.
    std::unique_ptr<SlurmExecutor> e(new SlurmExecutor(settings, options));
    if (const Status opened = e->open_session(settings.dir); !opened) return opened.error();
    return e;
}

Outcome<std::string> SlurmExecutor::submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                           int submission) {
    // The submission number is part of the name, so a later submission in the same directory
    // leaves this script as it was.
    const std::string script = fmt::format("{}/submit-{}.sh", dir, submission);
    // The variable goes in by name because it has a value only inside a running element. That lets
    // one script serve the whole array.
    const std::string text = fmt::format("#!/bin/sh\n# covrun: one task of {} per array element\n{}\n", dir,
                                         exec_task_command(dir, submission, "SLURM_ARRAY_TASK_ID"));
    if (const Status written = write_file(script, text); !written)
        return written.error().within("cannot write '" + script + "'");
    ::chmod(script.c_str(), 0755);
    // --no-requeue keeps Slurm from restarting an element on its own, since the batch executor
    // does the retrying. In --output, %A is the array's job id and %a the index, and output_path
    // must build the same name: element 3 of job 17 writes slurm-17_3.out.
    std::vector<std::string> argv{"sbatch",
                                  "--parsable",
                                  "--array=" + array_indices(indices),
                                  "--job-name=" + job_name(),
                                  "--no-requeue",
                                  "--chdir=" + dir,
                                  "--output=" + dir + "/slurm-%A_%a.out",
                                  "--time=" + settings_.time};
    // Without a partition the choice is left to Slurm's default.
    if (!settings_.partition.empty()) argv.push_back("--partition=" + settings_.partition);
    // These follow the options above, so that a user's --time, for example, overrides the one from
    // settings_. They must come before the script, because sbatch hands whatever follows it to the
    // script as arguments.
    argv.insert(argv.end(), settings_.options.begin(), settings_.options.end());
    argv.push_back(script);
    const CommandResult r = run_command(argv, kClientSeconds);
    if (r.timed_out) {
        // The controller may still create the job once it answers again.
        run_command({"scancel", "--name=" + job_name()}, kClientSeconds);
    }
    if (!r.ok()) return Error(fmt::format("sbatch refused the tasks: {}", r.summary()));
    const auto id = parsable_job_id(r.out);
    if (!id) return Error(fmt::format("sbatch answered '{}' instead of a job id", r.out.substr(0, 80)));
    return *id;
}

// One squeue call covers all batches: -r prints a line per array element, -t all includes finished
// ones, and -h drops the header. Ids 17 and 18 are asked for as "17,18".
Outcome<std::vector<ElementState>> SlurmExecutor::poll(const std::vector<std::string> &batches) {
    std::string id_list;
    for (const auto &id : batches) id_list += (id_list.empty() ? "" : ",") + id;
    const CommandResult q =
        run_command({"squeue", "-h", "-t", "all", "-r", "-j", id_list, "-o", kSqueueFormat}, kClientSeconds);
    // A single id that Slurm forgot makes squeue fail; with several it
    // leaves them out. Either way the result files say what finished.
    const bool forgotten = !q.ok() && q.summary().find("Invalid job id") != std::string::npos;
    // Forgotten ids are no error: the code goes on with whatever squeue printed, which may be
    // nothing, and the list of states is then empty.
    if (!q.ok() && !forgotten) return Error(q.summary());
    std::vector<ElementState> states;
    for (QueueLine &line : queue_lines(q.out))
        states.push_back({line.array_id, line.index, line.state, line.node == "(null)" ? std::string() : line.node,
                          line.reason, phase_of(line.state)});
    return states;
}

// Cancels by id first, then by name, which also catches a job whose submission timed out before
// its id was read. Both results are ignored, so the caller does not learn whether scancel
// succeeded.
void SlurmExecutor::cancel(const std::vector<std::string> &batches) {
    std::vector<std::string> argv{"scancel"};
    argv.insert(argv.end(), batches.begin(), batches.end());
    run_command(argv, kClientSeconds);
    run_command({"scancel", "--name=" + job_name()}, kClientSeconds);
}

// Starts from the bare state and adds what scontrol knows; if that call fails, the state alone is
// returned. FAILED with ExitCode=1:0 and Reason=NonZeroExitCode gives "FAILED, exit code 1:0".
std::string SlurmExecutor::failure_detail(const std::string &element, const std::string &state) {
    std::string what = state;
    const CommandResult show = run_command({"scontrol", "show", "job", "-o", element}, kClientSeconds);
    if (show.ok()) {
        const auto fields = scontrol_fields(show.out);
        const auto exit_code = fields.find("ExitCode"), reason = fields.find("Reason");
        // Slurm writes the exit status, a colon and the signal, so "0:0" would add nothing to the
        // message.
        if (exit_code != fields.end() && exit_code->second != "0:0") what += ", exit code " + exit_code->second;
        if (reason != fields.end() && reason->second != "None" && reason->second != "NonZeroExitCode")
            what += ", reason " + reason->second;
    }
    if (state == "TIMEOUT") what += fmt::format(" (the limit is --slurm-time {})", settings_.time);
    return what;
}

// Job 17 and index 3 give "17_3", Slurm's own name for one array element and the form scontrol
// takes.
std::string SlurmExecutor::element_name(const std::string &batch_id, std::size_t index) const {
    return fmt::format("{}_{}", batch_id, index);
}

// Must match the --output pattern in submit, or the output of an element is looked for under the
// wrong name.
std::string SlurmExecutor::output_path(const std::string &dir, const std::string &batch_id, std::size_t index) const {
    return fmt::format("{}/slurm-{}_{}.out", dir, batch_id, index);
}

// Only the exact option "--exclusive" counts as having the node alone; a form with a value, such
// as "--exclusive=user", still gets the note.
std::optional<std::string> SlurmExecutor::overlap() const {
    if (std::find(settings_.options.begin(), settings_.options.end(), "--exclusive") != settings_.options.end())
        return std::nullopt;
    return std::string("ran as Slurm tasks that may have shared a node (no --slurm-option=--exclusive)");
}

}  // namespace covrun
