/*
 * Turns each batch into one sbatch job array and translates between Slurm's array indices and
 * covrun's task numbers. submit writes a task list and a script, submits them and records the
 * batch's tasks under the job id; poll, element_name and output_path rely on that record. connect
 * must check the clients, open the session and set the batch limit before the first submit. The
 * client check, the node count and the timing's settings are free functions that the allocation
 * executor calls too.
 */
#include "execute/slurm_executor.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/text_tail.h"
#include "execute/client_command.h"
#include "execute/slurm_queue.h"
#include "run/shell_quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// Client commands answer in milliseconds; a controller that is down makes
// them retry for about 10 s before they give up.
constexpr double kClientSeconds = 60;
// Longer than the clients' own 10 s of retries, so a controller that is down is reported in
// scontrol's words rather than as a timeout.
constexpr double kPingSeconds = 20;

}  // namespace

// Neither the batch limit nor concurrency_ is worked out here: connect asks the site for them and
// alone copies them, so a new way of making an executor has to do the same.
SlurmExecutor::SlurmExecutor(const SlurmSettings &settings, const ExperimentOptions &options)
    : BatchExecutor("Slurm", options, settings.retries, settings.poll_seconds, settings.poll_max_seconds),
      settings_(settings) {}

namespace {

// Slurm's default MaxArraySize is 1001: array indices 0 to 1000.
constexpr std::size_t kDefaultMaxArraySize = 1001;

// The site's MaxArraySize, from `scontrol show config`.
std::size_t max_array_size() {
    const CommandResult r = run_command({"scontrol", "show", "config"}, kClientSeconds);
    if (!r.ok()) return kDefaultMaxArraySize;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line.compare(0, 12, "MaxArraySize") != 0) continue;
        try {
            const unsigned long n = std::stoul(line.substr(eq + 1));
            // Callers subtract 1 to get the batch limit: 1 would leave batches of no tasks and 0
            // would wrap around to a huge limit.
            if (n >= 2) return n;
        } catch (const std::exception &) {
        }
    }
    return kDefaultMaxArraySize;
}

}  // namespace

// Adds up the counts that sinfo prints, one a line: 3 and 5 give 8. Lines that are not numbers are
// skipped. The result is at least 1, even when sinfo fails, and SlurmAllocExecutor::connect
// divides by a number derived from it.
std::size_t responding_nodes(const std::string &partition) {
    std::vector<std::string> argv{"sinfo", "-h", "-r", "-o", "%D"};
    if (!partition.empty()) argv.insert(argv.end(), {"-p", partition});
    const CommandResult r = run_command(argv, kClientSeconds);
    if (!r.ok()) return 1;
    std::size_t nodes = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        try {
            nodes += std::stoul(line);
        } catch (const std::exception &) {
        }
    }
    return std::max<std::size_t>(nodes, 1);
}

// With time 60, time_race 5, options --qos=a and timing_options --exclusive, the result has time 5
// and options --qos=a --exclusive. The two timing fields are cleared once merged, so alone on an
// executor with these settings takes the base's path instead of adding them again.
SlurmSettings timing_settings(const SlurmSettings &settings) {
    SlurmSettings t = settings;
    if (!settings.time_race.empty()) t.time = settings.time_race;
    t.options.insert(t.options.end(), settings.timing_options.begin(), settings.timing_options.end());
    t.time_race.clear();
    t.timing_options.clear();
    return t;
}

std::shared_ptr<Executor> SlurmExecutor::alone() {
    if (settings_.time_race.empty() && settings_.timing_options.empty()) return BatchExecutor::alone();
    std::shared_ptr<SlurmExecutor> timing(new SlurmExecutor(timing_settings(settings_), options()));
    // The session directory was made once already; should a second one
    // fail, the timing goes with the screening's limits rather than not at all.
    if (const Status opened = timing->open_session(settings_.dir); !opened) {
        say(fmt::format("warning: the timing runs with the screening's Slurm limits: {}", opened.error().message()));
        return BatchExecutor::alone();
    }
    // Without a race limit the time still comes from --slurm-time, so the name in the messages
    // stays.
    if (!settings_.time_race.empty()) timing->time_option_ = "--slurm-time-race";
    timing->max_array_size_ = max_array_size_;
    timing->set_max_batch(max_array_size_ - 1);
    timing->concurrency_ = concurrency_;
    return timing;
}

// Goes from the cheap checks to the ping, which may wait for the controller, and returns the first
// problem found.
Status check_slurm_clients(const std::vector<std::string> &commands) {
    for (const std::string &command : commands)
        if (!find_on_path(command))
            return Error(fmt::format("the Slurm executor needs Slurm's commands on PATH, and there is no {}", command));
    // A configuration file that is named but missing makes every client
    // retry for a minute before it fails.
    if (const char *conf = std::getenv("SLURM_CONF")) {
        std::error_code ec;
        if (!*conf) return Error("SLURM_CONF is set but empty: name Slurm's configuration file, or unset it");
        if (!fs::exists(conf, ec))
            return Error(fmt::format("SLURM_CONF names '{}', which does not exist", conf));
    }
    const CommandResult ping = run_command({"scontrol", "ping"}, kPingSeconds);
    if (!ping.ok()) {
        // A controller that is down is named on one line above a banner.
        std::string why = ping.summary();
        // Cuts out the line from Slurmctld on. With no newline after it, find gives npos and
        // substr stops at the end of the text.
        if (const std::size_t at = ping.out.find("Slurmctld"); at != std::string::npos)
            why = ping.out.substr(at, ping.out.find('\n', at) - at);
        return Error(fmt::format("the Slurm controller cannot be reached (scontrol ping: {})", why));
    }
    return done();
}

Outcome<std::unique_ptr<SlurmExecutor>> SlurmExecutor::connect(const SlurmSettings &settings,
                                                               const ExperimentOptions &options) {
    if (const Status reachable = check_slurm_clients({"sbatch", "squeue", "scontrol", "scancel"}); !reachable)
        return reachable.error();
    std::unique_ptr<SlurmExecutor> e(new SlurmExecutor(settings, options));
    if (const Status opened = e->open_session(settings.dir); !opened) return opened.error();
    e->max_array_size_ = max_array_size();
    // For a MaxArraySize of 1001 this passes 1000: indices 0 to 999, within the permitted 0 to
    // 1000.
    e->set_max_batch(e->max_array_size_ - 1);
    e->concurrency_ = settings.tasks > 0 ? settings.tasks : responding_nodes(settings.partition);
    return e;
}

Outcome<std::string> SlurmExecutor::submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                           int submission) {
    // Element i runs the task on line i + 1 of the batch's list.
    const std::string list = fmt::format("{}/tasks-{}.txt", dir, submission);
    std::string lines;
    for (std::size_t i : indices) lines += std::to_string(i) + "\n";
    if (const Status written = write_file(list, lines); !written)
        return written.error().within("cannot write '" + list + "'");
    const std::string script = fmt::format("{}/submit-{}.sh", dir, submission);
    const std::string text = fmt::format(
        "#!/bin/sh\n# covrun: one task of {} per array element, the task's index on the element's line of {}\n"
        "task=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" {})\n{}\n",
        dir, fs::path(list).filename().string(), shell_quote(list), exec_task_command(dir, submission, "task"));
    if (const Status written = write_file(script, text); !written)
        return written.error().within("cannot write '" + script + "'");
    ::chmod(script.c_str(), 0755);
    // indices must not be empty: size() - 1 is unsigned and would wrap.
    std::string array = fmt::format("--array=0-{}", indices.size() - 1);
    if (settings_.throttle > 0) array += fmt::format("%{}", settings_.throttle);
    // --no-requeue keeps Slurm from running an element again by itself. %A is the array's job id
    // and %a the index; output_path rebuilds this file name, so the two must change together.
    std::vector<std::string> argv{"sbatch",
                                  "--parsable",
                                  array,
                                  "--job-name=" + job_name(),
                                  "--no-requeue",
                                  "--chdir=" + dir,
                                  "--output=" + dir + "/slurm-%A_%a.out",
                                  "--time=" + settings_.time};
    if (!settings_.partition.empty()) argv.push_back("--partition=" + settings_.partition);
    argv.insert(argv.end(), settings_.options.begin(), settings_.options.end());
    // The script goes last: sbatch hands what follows it to the script as arguments.
    argv.push_back(script);
    const CommandResult r = run_command(argv, kClientSeconds);
    if (r.timed_out) {
        // The controller may still create the job once it answers again.
        run_command({"scancel", "--name=" + job_name()}, kClientSeconds);
    }
    if (!r.ok()) return Error(fmt::format("sbatch refused the tasks: {}", r.summary()));
    const auto id = parsable_job_id(r.out);
    if (!id) return Error(fmt::format("sbatch answered '{}' instead of a job id", r.out.substr(0, 80)));
    tasks_of_[*id] = indices;
    return *id;
}

Outcome<std::vector<ElementState>> SlurmExecutor::poll(const std::vector<std::string> &batches) {
    std::string id_list;
    for (const auto &id : batches) id_list += (id_list.empty() ? "" : ",") + id;
    // -r gives each array element a line of its own, and -t all keeps finished ones in the answer
    // while Slurm remembers them.
    const CommandResult q =
        run_command({"squeue", "-h", "-t", "all", "-r", "-j", id_list, "-o", kSqueueFormat}, kClientSeconds);
    // A single id that Slurm forgot makes squeue fail; with several it
    // leaves them out. Either way the result files say what finished.
    const bool forgotten = !q.ok() && q.summary().find("Invalid job id") != std::string::npos;
    if (!q.ok() && !forgotten) return Error(q.summary());
    std::vector<ElementState> states;
    for (QueueLine &line : queue_lines(q.out)) {
        const auto batch = tasks_of_.find(line.array_id);
        // Lines for unknown arrays or indices beyond the batch are dropped, so the lookup below
        // stays in range. Index 1 of a batch with tasks 4 and 9 is task 9.
        if (batch == tasks_of_.end() || line.index >= batch->second.size()) continue;
        states.push_back({line.array_id, batch->second[line.index], line.state,
                          line.node == "(null)" ? std::string() : line.node, line.reason, phase_of(line.state)});
    }
    return states;
}

void SlurmExecutor::cancel(const std::vector<std::string> &batches) {
    std::vector<std::string> argv{"scancel"};
    argv.insert(argv.end(), batches.begin(), batches.end());
    run_command(argv, kClientSeconds);
    // By name as well, for a job whose id submit did not get.
    run_command({"scancel", "--name=" + job_name()}, kClientSeconds);
}

std::string SlurmExecutor::failure_detail(const std::string &element, const std::string &state) {
    std::string what = state;
    const CommandResult show = run_command({"scontrol", "show", "job", "-o", element}, kClientSeconds);
    if (show.ok()) {
        const auto fields = scontrol_fields(show.out);
        const auto exit_code = fields.find("ExitCode"), reason = fields.find("Reason");
        // A task that exits with 1 gives "FAILED, exit code 1:0". The reason NonZeroExitCode is
        // left out since the code already says it; when scontrol fails, neither is added.
        if (exit_code != fields.end() && exit_code->second != "0:0") what += ", exit code " + exit_code->second;
        if (reason != fields.end() && reason->second != "None" && reason->second != "NonZeroExitCode")
            what += ", reason " + reason->second;
    }
    if (state == "TIMEOUT") what += fmt::format(" (the limit is {} {})", time_option_, settings_.time);
    return what;
}

// The inverse of poll's lookup: with tasks 4 and 9, task 9 gives 1. A batch or task not on record
// gives the task number back.
std::size_t SlurmExecutor::array_index(const std::string &batch_id, std::size_t task) const {
    const auto batch = tasks_of_.find(batch_id);
    if (batch == tasks_of_.end()) return task;
    const auto at = std::find(batch->second.begin(), batch->second.end(), task);
    return at == batch->second.end() ? task : std::size_t(at - batch->second.begin());
}

std::string SlurmExecutor::element_name(const std::string &batch_id, std::size_t task) const {
    return fmt::format("{}_{}", batch_id, array_index(batch_id, task));
}

std::string SlurmExecutor::output_path(const std::string &dir, const std::string &batch_id, std::size_t task) const {
    return fmt::format("{}/slurm-{}_{}.out", dir, batch_id, array_index(batch_id, task));
}

std::optional<std::string> SlurmExecutor::overlap() const {
    // timing_settings has merged the timing options into options, so the timing's executor sees an
    // --exclusive from either.
    if (std::find(settings_.options.begin(), settings_.options.end(), "--exclusive") != settings_.options.end())
        return std::nullopt;
    return std::string("ran as Slurm tasks that may have shared a node (no --slurm-timing-option=--exclusive)");
}

}  // namespace covrun
