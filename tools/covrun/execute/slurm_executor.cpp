#include "execute/slurm_executor.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/text_tail.h"
#include "execute/client_command.h"
#include "execute/slurm_queue.h"
#include "execute/task_file.h"
#include "run/process.h"
#include "run/shell_quote.h"
#include "run/suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// Client commands answer in milliseconds; a controller that is down makes
// them retry for about 10 s before they give up.
constexpr double kClientSeconds = 60;
constexpr double kPingSeconds = 20;
// A squeue that fails this many times in a row means the controller is gone.
constexpr int kQueueFailures = 20;
// An element that squeue stops listing before it left a result: purged after
// MinJobAge, or lost. Polls without it before it counts as lost.
constexpr int kMissingPolls = 20;

// Sleeps, and wakes early for an interrupt unless one is being dealt with.
void nap(double seconds, bool wake_on_interrupt) {
    const int64_t until = monotonic_ns() + int64_t(seconds * 1e9);
    while (!(wake_on_interrupt && interrupted()) && monotonic_ns() < until) {
        const timespec t{0, 20000000};
        ::nanosleep(&t, nullptr);
    }
}

// The last lines of an element's Slurm output, indented, for messages.
std::string output_tail(const std::string &path) {
    auto read = read_file(path);
    if (!read || read->empty()) return "";
    return text_tail(*read, {.lines = 3, .bytes = 2000, .skip_empty = true}).indented();
}

// Progress of the tasks on standard error: one line redrawn on a terminal,
// a line whenever the counts change otherwise.
class QueueProgress {
public:
    QueueProgress(bool enabled, std::string title, std::size_t total)
        : enabled_(enabled), tty_(::isatty(STDERR_FILENO) == 1), title_(std::move(title)), total_(total) {}
    void show(std::size_t pending, std::size_t running, std::size_t done, std::size_t failed) {
        if (!enabled_) return;
        const std::string line = fmt::format("{} on Slurm: {} pending, {} running, {} done, {} failed of {} tasks",
                                             title_, pending, running, done, failed, total_);
        if (line == last_) return;
        last_ = line;
        if (tty_) std::fprintf(stderr, "\r\033[Kcovrun: %s", line.c_str());
        else std::fprintf(stderr, "covrun: %s\n", line.c_str());
        open_ = tty_;
        std::fflush(stderr);
    }
    // Before any other message, so that it does not land inside the line.
    void clear() {
        if (open_) std::fprintf(stderr, "\r\033[K");
        open_ = false;
        last_.clear();
    }
    void finish() {
        if (open_) std::fprintf(stderr, "\n");
        open_ = false;
    }

private:
    bool enabled_, tty_, open_ = false;
    std::string title_, last_;
    std::size_t total_;
};

std::string slug(const std::string &title) {
    std::string s;
    for (char c : title) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return s;
}

}  // namespace

struct SlurmExecutor::Element {
    std::size_t task = 0;
    int submission = 0;
    std::string array_id;
    std::string state = "PENDING", node, reason;
    Phase phase = Phase::pending;
    int missing = 0;
    bool final = false;
    std::string name() const { return fmt::format("{}_{}", array_id, task); }
};

SlurmExecutor::SlurmExecutor(const SlurmSettings &settings, const ExperimentOptions &options)
    : settings_(settings), options_(options) {}

SlurmExecutor::~SlurmExecutor() { release(); }

Outcome<std::unique_ptr<SlurmExecutor>> SlurmExecutor::connect(const SlurmSettings &settings,
                                                               const ExperimentOptions &options) {
    for (const char *command : {"sbatch", "squeue", "scontrol", "scancel"})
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
        if (const std::size_t at = ping.out.find("Slurmctld"); at != std::string::npos)
            why = ping.out.substr(at, ping.out.find('\n', at) - at);
        return Error(fmt::format("the Slurm controller cannot be reached (scontrol ping: {})", why));
    }

    std::unique_ptr<SlurmExecutor> e(new SlurmExecutor(settings, options));
    const auto covrun = executable_path();
    if (!covrun) return covrun.error();
    e->covrun_ = *covrun;
    std::error_code ec;
    const fs::path dir = fs::absolute(settings.dir, ec);
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return Error(fmt::format("cannot create the Slurm directory '{}': {}", dir.string(), ec.message()));
        e->made_dir_ = dir.string();
    }
    std::string templ = (dir / "covrun-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        return Error(fmt::format("cannot create a directory in '{}': {}", dir.string(), std::strerror(errno)));
    e->session_ = templ;
    // One name for every job of this invocation: what cleanup cancels even
    // when an sbatch that timed out never told the job's id.
    e->job_name_ = fs::path(templ).filename().string();
    return e;
}

Outcome<std::string> SlurmExecutor::submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                           int submission) {
    const std::string script = fmt::format("{}/submit-{}.sh", dir, submission);
    const std::string task = shell_quote(dir + "/task-") + "\"$SLURM_ARRAY_TASK_ID\"";
    const std::string text =
        fmt::format("#!/bin/sh\n# covrun: one task of {} per array element\nexec {} exec-task --task {}{} --result "
                    "{}\"$SLURM_ARRAY_TASK_ID\"{}\n",
                    dir, shell_quote(covrun_), task, shell_quote(".json"), shell_quote(dir + "/result-"),
                    shell_quote(fmt::format(".{}.json", submission)));
    if (const Status written = write_file(script, text); !written)
        return written.error().within("cannot write '" + script + "'");
    ::chmod(script.c_str(), 0755);
    std::vector<std::string> argv{"sbatch",
                                  "--parsable",
                                  "--array=" + array_indices(indices),
                                  "--job-name=" + job_name_,
                                  "--no-requeue",
                                  "--chdir=" + dir,
                                  "--output=" + dir + "/slurm-%A_%a.out",
                                  "--time=" + settings_.time};
    if (!settings_.partition.empty()) argv.push_back("--partition=" + settings_.partition);
    argv.insert(argv.end(), settings_.options.begin(), settings_.options.end());
    argv.push_back(script);
    const CommandResult r = run_command(argv, kClientSeconds);
    if (r.timed_out) {
        // The controller may still create the job once it answers again.
        run_command({"scancel", "--name=" + job_name_}, kClientSeconds);
    }
    if (!r.ok()) return Error(fmt::format("sbatch refused the tasks: {}", r.summary()));
    const auto id = parsable_job_id(r.out);
    if (!id) return Error(fmt::format("sbatch answered '{}' instead of a job id", r.out.substr(0, 80)));
    arrays_.push_back(*id);
    return *id;
}

void SlurmExecutor::cancel_all() {
    if (arrays_.empty()) return;
    std::vector<std::string> argv{"scancel"};
    argv.insert(argv.end(), arrays_.begin(), arrays_.end());
    run_command(argv, kClientSeconds);
    run_command({"scancel", "--name=" + job_name_}, kClientSeconds);
}

std::string SlurmExecutor::describe_failure(const Element &e, const std::string &dir) {
    std::string what = e.state;
    const CommandResult show = run_command({"scontrol", "show", "job", "-o", e.name()}, kClientSeconds);
    if (show.ok()) {
        const auto fields = scontrol_fields(show.out);
        const auto exit_code = fields.find("ExitCode"), reason = fields.find("Reason");
        if (exit_code != fields.end() && exit_code->second != "0:0") what += ", exit code " + exit_code->second;
        if (reason != fields.end() && reason->second != "None" && reason->second != "NonZeroExitCode")
            what += ", reason " + reason->second;
    }
    if (e.state == "TIMEOUT") what += fmt::format(" (the limit is --slurm-time {})", settings_.time);
    // A task that could not do its work says why in its result.
    if (const auto left = read_task_result(fmt::format("{}/result-{}.{}.json", dir, e.task, e.submission));
        left && left->failure)
        what += ": " + *left->failure;
    return what;
}

Outcome<std::vector<TaskResult>> SlurmExecutor::run(const std::vector<Task> &tasks, const std::string &title,
                                                    const TaskDone &done) {
    std::vector<TaskResult> results(tasks.size());
    if (tasks.empty()) return results;
    const std::string dir = fmt::format("{}/{}-{}", session_, ++waves_, slug(title));
    const std::string work = dir + "/work";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return Error(fmt::format("cannot create '{}': {}", work, ec.message()));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const std::string path = fmt::format("{}/task-{}.json", dir, i);
        if (const Status w = write_file(path, task_file_json(tasks[i], work, options_.keep).dump() + "\n"); !w)
            return w.error().within("cannot write '" + path + "'");
    }

    std::vector<Element> elements;
    std::vector<int> attempts(tasks.size(), 0);
    std::vector<char> finished(tasks.size(), 0);
    auto finish = [&](std::size_t i) {
        finished[i] = 1;
        if (done) done(i, results[i]);
    };
    int submissions = 0;
    auto submit_tasks = [&](const std::vector<std::size_t> &indices) -> Status {
        const int s = ++submissions;
        const auto id = submit(dir, indices, s);
        if (!id) return id.error();
        for (std::size_t i : indices) {
            ++attempts[i];
            Element e;
            e.task = i;
            e.submission = s;
            e.array_id = *id;
            elements.push_back(e);
        }
        return covrun::done();
    };
    std::vector<std::size_t> all(tasks.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    if (covrun::interrupted()) {
        interrupted_ = true;
        for (auto &r : results) r.failure = "not run: covrun was interrupted";
        return results;
    }
    if (const Status first = submit_tasks(all); !first) return first.error();

    QueueProgress progress(options_.progress, title, tasks.size());
    auto say_above = [&](const std::string &text) {
        progress.clear();
        say(text);
    };
    int queue_failures = 0;
    bool cancelling = false;
    int64_t cancel_deadline = 0;
    const int64_t started = monotonic_ns();
    for (;;) {
        if (covrun::interrupted() && !cancelling) {
            cancelling = interrupted_ = true;
            say_above(fmt::format("interrupted: cancelling the Slurm jobs of this run ({})", job_name_));
            cancel_all();
            cancel_deadline = monotonic_ns() + int64_t(20e9);
        }
        std::vector<std::string> ids;
        for (const Element &e : elements)
            if (!e.final && std::find(ids.begin(), ids.end(), e.array_id) == ids.end()) ids.push_back(e.array_id);
        if (ids.empty()) break;
        std::string id_list;
        for (const auto &id : ids) id_list += (id_list.empty() ? "" : ",") + id;
        const CommandResult q =
            run_command({"squeue", "-h", "-t", "all", "-r", "-j", id_list, "-o", kSqueueFormat}, kClientSeconds);
        // A single id that Slurm forgot makes squeue fail; with several it
        // leaves them out. Either way the result files say what finished.
        const bool forgotten = !q.ok() && q.summary().find("Invalid job id") != std::string::npos;
        if (!q.ok() && !forgotten) {
            if (++queue_failures >= kQueueFailures) {
                for (Element &e : elements)
                    if (!e.final) {
                        e.final = true;
                        results[e.task].failure =
                            fmt::format("lost contact with the Slurm controller: {}", q.summary());
                        finish(e.task);
                    }
                break;
            }
        } else {
            queue_failures = 0;
            std::map<std::pair<std::string, std::size_t>, QueueLine> seen;
            for (QueueLine &line : queue_lines(q.out)) seen[{line.array_id, line.index}] = line;
            std::vector<std::size_t> again;
            for (Element &e : elements) {
                if (e.final) continue;
                const std::string result_path = fmt::format("{}/result-{}.{}.json", dir, e.task, e.submission);
                const auto it = seen.find({e.array_id, e.task});
                if (it != seen.end()) {
                    e.state = it->second.state;
                    if (!it->second.node.empty() && it->second.node != "(null)") e.node = it->second.node;
                    e.reason = it->second.reason;
                    e.phase = phase_of(e.state);
                    e.missing = 0;
                } else if (cancelling) {
                    // A pending element that was cancelled leaves no trace.
                    e.state = "CANCELLED";
                    e.phase = Phase::failed;
                } else if (fs::exists(result_path, ec) || ++e.missing >= kMissingPolls) {
                    e.phase = fs::exists(result_path, ec) ? Phase::completed : Phase::failed;
                    e.state = e.phase == Phase::completed ? "COMPLETED" : "VANISHED";
                }
                if (e.phase == Phase::pending || e.phase == Phase::running) continue;
                e.final = true;
                TaskResult &r = results[e.task];
                std::string failure;
                // A whole result counts however the job ended: a task that
                // wrote it may still be cancelled on its way out.
                auto read = read_task_result(result_path);
                if (read && !read->failure) {
                    r = std::move(*read);
                    r.attempts = attempts[e.task];
                    finish(e.task);
                    continue;
                }
                if (e.phase == Phase::completed) {
                    failure = read ? *read->failure
                                   : fmt::format("it ended COMPLETED but left no result ('{}': {})", result_path,
                                                 read.error().message());
                } else if (e.state == "VANISHED") {
                    failure = "it left the queue without leaving a result";
                } else if (cancelling) {
                    failure = e.state;
                } else {
                    failure = describe_failure(e, dir);
                }
                const std::string where = e.node.empty() ? fmt::format("job {}", e.name())
                                                         : fmt::format("job {} on {}", e.name(), e.node);
                r.node = e.node;
                r.job_id = e.name();
                r.attempts = attempts[e.task];
                // What the task printed last, below the message.
                const std::string tail = output_tail(fmt::format("{}/slurm-{}_{}.out", dir, e.array_id, e.task));
                if (cancelling) {
                    r.failure = "cancelled: covrun was interrupted";
                    finish(e.task);
                } else if (attempts[e.task] <= settings_.retries) {
                    say_above(fmt::format("{} ({}): {}; trying again (attempt {} of {}){}", tasks[e.task].label,
                                          where, failure, attempts[e.task] + 1, settings_.retries + 1, tail));
                    again.push_back(e.task);
                } else {
                    r.failure = fmt::format("{} ({}, attempt {} of {})", failure, where, attempts[e.task],
                                            settings_.retries + 1);
                    say_above(fmt::format("{}: {}{}", tasks[e.task].label, *r.failure, tail));
                    finish(e.task);
                }
            }
            if (!again.empty() && !cancelling) {
                std::sort(again.begin(), again.end());
                if (const Status s = submit_tasks(again); !s)
                    for (std::size_t i : again) {
                        results[i].failure = s.error().message();
                        finish(i);
                    }
            }
        }
        std::size_t pending = 0, running = 0, done_count = 0, failed = 0;
        for (std::size_t i = 0; i < tasks.size(); ++i)
            if (finished[i]) ++(results[i].failure ? failed : done_count);
        for (const Element &e : elements)
            if (!e.final) ++(e.phase == Phase::pending ? pending : running);
        progress.show(pending, running, done_count, failed);
        if (cancelling && monotonic_ns() > cancel_deadline) break;
        // Short polls at first, when short tasks end quickly; then once a second.
        const double elapsed = double(monotonic_ns() - started) / 1e9;
        const double wait = std::min(1.0, settings_.poll_seconds * (1.0 + elapsed / 30.0));
        nap(cancelling ? 0.25 : wait, !cancelling);
    }
    progress.finish();
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (!finished[i] && !results[i].failure)
            results[i].failure = cancelling ? "cancelled: covrun was interrupted" : "not run";
    return results;
}

std::optional<std::string> SlurmExecutor::overlap() const {
    if (std::find(settings_.options.begin(), settings_.options.end(), "--exclusive") != settings_.options.end())
        return std::nullopt;
    return std::string("ran as Slurm tasks that may have shared a node (no --slurm-option=--exclusive)");
}

void SlurmExecutor::release() {
    if (session_.empty()) return;
    std::error_code ec;
    if (options_.keep) {
        std::fprintf(stderr, "covrun: Slurm task files, results and working directories kept in %s\n",
                     session_.c_str());
    } else {
        fs::remove_all(session_, ec);
        if (!made_dir_.empty()) fs::remove(made_dir_, ec);  // only if nothing else is in it
    }
    session_.clear();
}

bool SlurmExecutor::interrupted() const { return interrupted_; }

}  // namespace covrun
