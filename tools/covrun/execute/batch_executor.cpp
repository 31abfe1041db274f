/*
 * Carries tasks from memory to batch jobs and back through files in one session directory.
 * open_session() has to succeed before run(), since the session path, the job name and covrun's
 * own path all come from it. Each run() then gets a numbered subdirectory, and an Element follows
 * one submission of one task: result files are looked at first, the system's listing second, and a
 * failed element leads to a fresh Element under a new submission number. Results stay indexed like
 * the tasks throughout. release() removes the session directory or reports where it was kept.
 */
#include "execute/batch_executor.h"

#include "base/files.h"
#include "base/text_tail.h"
#include "execute/task_file.h"
#include "run/process.h"
#include "run/shell_quote.h"
#include "run/suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// A poll that fails this many times in a row means the controller is gone.
constexpr int kQueueFailures = 20;
// An element that the system stops listing before it left a result: purged
// after a while, or lost. Polls without it before it counts as lost.
constexpr int kMissingPolls = 20;

// Sleeps, and wakes early for an interrupt unless one is being dealt with.
void nap(double seconds, bool wake_on_interrupt) {
    // The deadline is fixed once and slept towards in 20 ms slices, so an interrupt is noticed
    // within about one slice and a nanosleep cut short by a signal does no harm: the loop just
    // looks at the clock again.
    const int64_t until = monotonic_ns() + int64_t(seconds * 1e9);
    while (!(wake_on_interrupt && interrupted()) && monotonic_ns() < until) {
        const timespec t{0, 20000000};
        ::nanosleep(&t, nullptr);
    }
}

// The last lines of an element's output, indented, for messages.
std::string output_tail(const std::string &path) {
    // A missing or empty file gives an empty string, so callers can append the result to a message
    // without a test.
    auto read = read_file(path);
    if (!read || read->empty()) return "";
    return text_tail(*read, {.lines = 3, .bytes = 2000, .skip_empty = true}).indented();
}

// Progress of the tasks on standard error: one line redrawn on a terminal,
// a line whenever the counts change otherwise.
class QueueProgress {
public:
    QueueProgress(bool enabled, std::string title, std::string system, std::size_t total)
        : enabled_(enabled), tty_(::isatty(STDERR_FILENO) == 1), title_(std::move(title)),
          system_(std::move(system)), total_(total) {}
    void show(std::size_t pending, std::size_t running, std::size_t done, std::size_t failed) {
        if (!enabled_) return;
        const std::string line = fmt::format("{} on {}: {} pending, {} running, {} done, {} failed of {} tasks",
                                             title_, system_, pending, running, done, failed, total_);
        // Keeps a log free of repeats when nothing changed. clear() empties last_, so the next
        // call draws the line again even with the same counts.
        if (line == last_) return;
        last_ = line;
        // Back to the first column and erase to the end of the line, so that a shorter line leaves
        // no remains of a longer one.
        if (tty_) std::fprintf(stderr, "\r\033[Kcovrun: %s", line.c_str());
        else std::fprintf(stderr, "covrun: %s\n", line.c_str());
        // True while the cursor stands on a line without a newline, which clear() must erase and
        // finish() must end.
        open_ = tty_;
        std::fflush(stderr);
    }
    // Before any other message, so that it does not land inside the line.
    void clear() {
        if (open_) std::fprintf(stderr, "\r\033[K");
        open_ = false;
        last_.clear();
    }
    // Ends the drawn line but leaves it readable, where clear() would wipe it.
    void finish() {
        if (open_) std::fprintf(stderr, "\n");
        open_ = false;
    }

private:
    bool enabled_, tty_, open_ = false;
    std::string title_, system_, last_;
    std::size_t total_;
};

// Makes a title usable as one path component: "tune x/2" becomes "tune-x-2", so a slash cannot add
// a directory level. Two titles may give the same slug; the wave number in front keeps their
// directories apart. The cast is needed because isalnum is undefined for negative char values.
std::string slug(const std::string &title) {
    std::string s;
    for (char c : title) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return s;
}

}  // namespace

// One submission of one task. A retry adds another Element instead of reusing this one, because
// the batch id and the result file's name both belong to the submission.
struct BatchExecutor::Element {
    std::size_t task = 0;
    int submission = 0;
    std::string batch_id;
    std::string state = "PENDING", node, reason;
    Phase phase = Phase::pending;
    // Polls in a row that did not list it; being listed again sets it back to 0.
    int missing = 0;
    // Once set, every later pass skips the element, so a late listing cannot change an outcome
    // already recorded.
    bool final = false;
};

// The cap is raised to the first interval when it is smaller: poll_seconds 10 with
// poll_max_seconds 5 gives polls 10 seconds apart.
BatchExecutor::BatchExecutor(std::string system, const ExperimentOptions &options, int retries, double poll_seconds,
                             double poll_max_seconds)
    : system_(std::move(system)), options_(options), retries_(retries), poll_seconds_(poll_seconds),
      poll_max_seconds_(std::max(poll_max_seconds, poll_seconds)) {}

BatchExecutor::~BatchExecutor() { release(); }

Status BatchExecutor::open_session(const std::string &dir_name) {
    const auto covrun = executable_path();
    if (!covrun) return covrun.error();
    covrun_ = *covrun;
    std::error_code ec;
    // Made absolute because this path ends up in the commands the jobs run, which must not depend
    // on their working directory.
    const fs::path dir = fs::absolute(dir_name, ec);
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            return Error(fmt::format("cannot create the {} directory '{}': {}", system_, dir.string(), ec.message()));
        // Set only when the directory was not there before, so that release() never tries to
        // remove one the user already had.
        made_dir_ = dir.string();
    }
    // mkdtemp writes the unique name over the X's in place, hence a string of its own that can be
    // modified.
    std::string templ = (dir / "covrun-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        return Error(fmt::format("cannot create a directory in '{}': {}", dir.string(), std::strerror(errno)));
    session_ = templ;
    // One name for every job of this invocation: what cleanup cancels even
    // when a submission that timed out never told the job's id.
    job_name_ = fs::path(templ).filename().string();
    return done();
}

// The index stands outside the quoted pieces, in double quotes, so that the shell on the node
// expands it while the rest of the path stays literal. With 3 in the variable and submission 2,
// the element reads task-3.json and writes result-3.2.json. The exec replaces the shell, so
// signals and the exit status are those of covrun itself.
std::string BatchExecutor::exec_task_command(const std::string &dir, int submission,
                                             const std::string &index_variable) const {
    const std::string index = "\"$" + index_variable + "\"";
    return fmt::format("exec {} exec-task --task {}{}{} --result {}{}{}", shell_quote(covrun_),
                       shell_quote(dir + "/task-"), index, shell_quote(".json"), shell_quote(dir + "/result-"), index,
                       shell_quote(fmt::format(".{}.json", submission)));
}

int64_t BatchExecutor::clock_ns() const { return monotonic_ns(); }

void BatchExecutor::wait(double seconds, bool wake_on_interrupt) { nap(seconds, wake_on_interrupt); }

// The list spans every run() of this executor, so batches that ended long ago are passed again.
void BatchExecutor::cancel_all() {
    if (batches_.empty()) return;
    cancel(batches_);
}

// results[i] always belongs to tasks[i]. An Error is returned only while setting up: a directory
// or task file that cannot be written, or a refused first submission. After that, whatever goes
// wrong is told in the failure of the task it concerns.
Outcome<std::vector<TaskResult>> BatchExecutor::run(const std::vector<Task> &tasks, const std::string &title,
                                                    const TaskDone &done) {
    std::vector<TaskResult> results(tasks.size());
    if (tasks.empty()) return results;
    // Each run() numbers its tasks from 0, so without the wave number a second run with the same
    // title would find the first one's result files.
    const std::string dir = fmt::format("{}/{}-{}", session_, ++waves_, slug(title));
    const std::string work = dir + "/work";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return Error(fmt::format("cannot create '{}': {}", work, ec.message()));
    // Written once per task: a retry reads the same file and differs only in where its result
    // goes.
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
        // With max_batch_ 1000, 2500 tasks go in as batches of 1000, 1000 and 500. An error stops
        // at once, but the batches accepted before it stay in batches_, where cancel_all() finds
        // them.
        for (std::size_t first = 0; first < indices.size(); first += max_batch_) {
            const std::vector<std::size_t> batch(indices.begin() + std::ptrdiff_t(first),
                                                 indices.begin() + std::ptrdiff_t(std::min(indices.size(), first + max_batch_)));
            // Part of the result file's name, so a late result of an earlier attempt cannot be
            // taken for that of the retry.
            const int s = ++submissions;
            const auto id = submit(dir, batch, s);
            if (!id) return id.error();
            batches_.push_back(*id);
            for (std::size_t i : batch) {
                // Counted only once the system has accepted the batch.
                ++attempts[i];
                Element e;
                e.task = i;
                e.submission = s;
                e.batch_id = *id;
                elements.push_back(e);
            }
        }
        // Qualified because the parameter `done` hides the function of that name.
        return covrun::done();
    };
    std::vector<std::size_t> all(tasks.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    // Checked before anything is queued, so there is nothing to cancel yet; `done` is not called
    // for these tasks.
    if (covrun::interrupted()) {
        interrupted_ = true;
        for (auto &r : results) r.failure = "not run: covrun was interrupted";
        return results;
    }
    if (const Status first = submit_tasks(all); !first) {
        cancel_all();  // the batches that went in before the one refused
        return first.error();
    }

    QueueProgress progress(options_.progress, title, system_, tasks.size());
    auto say_above = [&](const std::string &text) {
        progress.clear();
        say(text);
    };
    auto show_progress = [&] {
        // Ended tasks are counted by their result, the others by their open element. A task being
        // retried therefore shows as pending or running again, not as failed.
        std::size_t pending = 0, running = 0, done_count = 0, failed = 0;
        for (std::size_t i = 0; i < tasks.size(); ++i)
            if (finished[i]) ++(results[i].failure ? failed : done_count);
        for (const Element &e : elements)
            if (!e.final) ++(e.phase == Phase::pending ? pending : running);
        progress.show(pending, running, done_count, failed);
    };
    int queue_failures = 0;
    int64_t next_poll = 0;
    bool cancelling = false;
    int64_t cancel_deadline = 0;
    // The polls grow further apart over the executor's life, not each run's:
    // a search's waves would otherwise start again at the shortest. Results
    // are seen from their files whatever the polls.
    if (first_run_ns_ < 0) first_run_ns_ = clock_ns();
    const int64_t started = first_run_ns_;
    // Each pass handles an interrupt, then the result files, then a poll if one is due. The files
    // come first so that a finished task is settled before the system is asked about it, and its
    // batch is left out of the poll when nothing else in it is open.
    for (;;) {
        if (covrun::interrupted() && !cancelling) {
            cancelling = interrupted_ = true;
            say_above(fmt::format("interrupted: cancelling the {} jobs of this run ({})", system_, job_name_));
            cancel_all();
            // Cancelled jobs get 20 seconds to leave the queue; after that the loop stops waiting
            // for them.
            cancel_deadline = clock_ns() + int64_t(20e9);
        }
        // A whole result means the task is done, whatever the system still
        // says of it: an element may stay COMPLETING for minutes after a
        // node fails.
        for (Element &e : elements) {
            if (e.final) continue;
            const std::string result_path = fmt::format("{}/result-{}.{}.json", dir, e.task, e.submission);
            if (!fs::exists(result_path, ec)) continue;
            auto read = read_task_result(result_path);
            if (!read || read->failure) continue;  // the system's word decides
            e.final = true;
            e.phase = Phase::completed;
            // The move replaces the whole record, so the attempt count has to be set after it.
            results[e.task] = std::move(*read);
            results[e.task].attempts = attempts[e.task];
            finish(e.task);
        }
        // Each batch with an open element, once. Retries were added at the end of the previous
        // pass, so an empty list means that no work is left.
        std::vector<std::string> ids;
        for (const Element &e : elements)
            if (!e.final && std::find(ids.begin(), ids.end(), e.batch_id) == ids.end()) ids.push_back(e.batch_id);
        if (ids.empty()) break;
        // Short polls at first, when short tasks end quickly; then further
        // apart, as sites ask of a long search.
        const int64_t now = clock_ns();
        const double elapsed = double(now - started) / 1e9;
        const bool due = cancelling || now >= next_poll;
        // The interval grows by poll_seconds_ for every 30 seconds elapsed. With poll_seconds 2
        // and a cap of 60 it is 2 seconds at the start, 4 after 30 seconds, 22 after 300, and
        // reaches the cap after 870.
        if (due) next_poll = now + int64_t(std::min(poll_max_seconds_, poll_seconds_ * (1.0 + elapsed / 30.0)) * 1e9);
        // A pass without a poll gets an empty list that neither branch below looks at; it must not
        // be read as "nothing is listed", which would count elements as missing.
        const auto listed = due ? poll(ids) : Outcome<std::vector<ElementState>>(std::vector<ElementState>{});
        if (due && !listed) {
            // Fewer failures in a row change nothing: elements keep their last known state and the
            // result files are still read. At the limit the open tasks fail without a retry, as a
            // submission would need the same controller.
            if (++queue_failures >= kQueueFailures) {
                for (Element &e : elements)
                    if (!e.final) {
                        e.final = true;
                        results[e.task].failure = fmt::format("lost contact with the {} controller: {}", system_,
                                                              listed.error().message());
                        finish(e.task);
                    }
                break;
            }
        } else if (due) {
            queue_failures = 0;
            // Keyed by batch as well as index, because a retried task has the same index in two
            // batches.
            std::map<std::pair<std::string, std::size_t>, ElementState> seen;
            for (const ElementState &s : *listed) seen[{s.batch_id, s.index}] = s;
            std::vector<std::size_t> again;
            for (Element &e : elements) {
                if (e.final) continue;
                const std::string result_path = fmt::format("{}/result-{}.{}.json", dir, e.task, e.submission);
                const auto it = seen.find({e.batch_id, e.task});
                if (it != seen.end()) {
                    e.state = it->second.state;
                    // A later listing may leave the node empty; the last known one is kept for the
                    // messages.
                    if (!it->second.node.empty()) e.node = it->second.node;
                    e.reason = it->second.reason;
                    e.phase = it->second.phase;
                    e.missing = 0;
                } else if (cancelling) {
                    // A pending element that was cancelled leaves no trace.
                    e.state = "CANCELLED";
                    e.phase = Phase::failed;
                } else if (fs::exists(result_path, ec) || ++e.missing >= kMissingPolls) {
                    // A result file settles an unlisted element at once, even one that tells of a
                    // failure. Without a file, the missing count rises by one per poll until the
                    // limit.
                    e.phase = fs::exists(result_path, ec) ? Phase::completed : Phase::failed;
                    e.state = e.phase == Phase::completed ? "COMPLETED" : "VANISHED";
                }
                if (e.phase == Phase::pending || e.phase == Phase::running) continue;
                e.final = true;
                TaskResult &r = results[e.task];
                const std::string name = element_name(e.batch_id, e.task);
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
                // From the most to the least specific cause: what the task itself wrote, then a
                // disappearance, then the cancelling, and last the system's own account of the
                // state.
                if (e.phase == Phase::completed) {
                    failure = read ? *read->failure
                                   : fmt::format("it ended COMPLETED but left no result ('{}': {})", result_path,
                                                 read.error().message());
                } else if (e.state == "VANISHED") {
                    failure = "it left the queue without leaving a result";
                } else if (cancelling) {
                    failure = e.state;
                } else {
                    failure = failure_detail(name, e.state);
                    // A task that could not do its work says why in its result.
                    if (read && read->failure) failure += ": " + *read->failure;
                }
                const std::string where =
                    e.node.empty() ? fmt::format("job {}", name) : fmt::format("job {} on {}", name, e.node);
                // Kept for a task that fails for good; if a retry succeeds, its result replaces
                // the whole record.
                r.node = e.node;
                r.job_id = name;
                r.attempts = attempts[e.task];
                // What the task printed last, below the message.
                const std::string tail = output_tail(output_path(dir, e.batch_id, e.task));
                // Tested before the retries, so that nothing is submitted again after an
                // interrupt.
                if (cancelling) {
                    r.failure = "cancelled: covrun was interrupted";
                    finish(e.task);
                } else if (attempts[e.task] <= retries_) {
                    // With 2 retries, attempts 1 and 2 lead here and the third is final, reported
                    // as "attempt 3 of 3".
                    say_above(fmt::format("{} ({}): {}; trying again (attempt {} of {}){}", tasks[e.task].label,
                                          where, failure, attempts[e.task] + 1, retries_ + 1, tail));
                    // Only noted here: submitting now would append to `elements` and invalidate
                    // the reference and iterators this loop is using.
                    again.push_back(e.task);
                } else {
                    r.failure =
                        fmt::format("{} ({}, attempt {} of {})", failure, where, attempts[e.task], retries_ + 1);
                    say_above(fmt::format("{}: {}{}", tasks[e.task].label, *r.failure, tail));
                    finish(e.task);
                }
            }
            if (!again.empty() && !cancelling) {
                // submit() expects sorted indices, and elements added by earlier retries need not
                // be in task order.
                std::sort(again.begin(), again.end());
                if (const Status s = submit_tasks(again); !s)
                    for (std::size_t i : again) {
                        results[i].failure = s.error().message();
                        finish(i);
                    }
            }
        }
        show_progress();
        if (cancelling && clock_ns() > cancel_deadline) break;
        // The result files are looked at more often than the system is asked.
        const double until_poll = double(next_poll - clock_ns()) / 1e9;
        // Sleeps until the next poll or the next look at the files, whichever is sooner: 3.2
        // seconds to a poll gives 0.5 by default, an overdue poll gives 0. While cancelling, an
        // interrupt must not wake it, or nap() would return at once and the loop would spin.
        wait(cancelling ? 0.25 : std::clamp(until_poll, 0.0, result_seconds_), !cancelling);
    }
    show_progress();
    progress.finish();
    // Reached with open tasks when the cancel deadline passed. They get a failure here so that
    // none looks like a success with no records; `done` is not called for them.
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (!finished[i] && !results[i].failure)
            results[i].failure = cancelling ? "cancelled: covrun was interrupted" : "not run";
    return results;
}

// The empty session_ makes a second call do nothing, so the destructor can follow an explicit
// release().
void BatchExecutor::release() {
    if (session_.empty()) return;
    std::error_code ec;
    if (options_.keep) {
        std::fprintf(stderr, "covrun: %s task files, results and working directories kept in %s\n", system_.c_str(),
                     session_.c_str());
    } else {
        // The error_code overload reports a failed removal in `ec` instead of throwing, which
        // matters in a call from the destructor.
        fs::remove_all(session_, ec);
        if (!made_dir_.empty()) fs::remove(made_dir_, ec);  // only if nothing else is in it
    }
    session_.clear();
}

bool BatchExecutor::interrupted() const { return interrupted_; }

}  // namespace covrun
