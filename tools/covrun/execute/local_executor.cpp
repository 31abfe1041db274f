/*
 * Runs tasks as calls on a pool of threads in this process, handing each one a Context through
 * which it reaches the executor's shared state. Scratch directory, finished setups and remembered
 * facts outlive a single run(), so later calls build on earlier ones until release(). Several
 * run() calls may overlap: mu_ guards the shared state and the progress steps, while done_mu_
 * serializes the callbacks.
 */
#include "execute/local_executor.h"

#include "execute/task_file.h"

#include "run/experiment.h"
#include "run/process.h"
#include "run/progress.h"
#include "run/task_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

// Lives for one task on the pool's thread and holds only references, so it must not outlast the
// run() that made it.
class LocalExecutor::Context : public TaskContext {
public:
    Context(LocalExecutor &executor, const Task &task, Progress &progress)
        : executor_(executor), task_(task), progress_(progress) {}

    Outcome<std::string> scratch_dir() override { return executor_.scratch_; }
    bool needs_setup() override {
        std::lock_guard lock(executor_.mu_);
        // The insert tests and claims the key in one step under the lock, so of two tasks with the
        // same key just one is told to do the setup.
        return executor_.setups_done_.insert(task_.setup_key).second;
    }
    void remember(const std::string &fact) override {
        std::lock_guard lock(executor_.mu_);
        executor_.facts_.insert(fact);
    }
    bool remembers(const std::string &fact) override {
        std::lock_guard lock(executor_.mu_);
        return executor_.facts_.count(fact) > 0;
    }
    void step(const std::string &what, int64_t kernel_ns) override {
        std::lock_guard lock(executor_.mu_);
        progress_.step(what, kernel_ns);
    }
    bool stopping() override { return covrun::interrupted(); }
    std::string node() override { return ""; }
    std::string job_id() override { return ""; }

private:
    LocalExecutor &executor_;
    const Task &task_;
    Progress &progress_;
};

LocalExecutor::LocalExecutor(const ExperimentOptions &options) : options_(options) {}

LocalExecutor::~LocalExecutor() { release(); }

Outcome<std::vector<TaskResult>> LocalExecutor::run(const std::vector<Task> &tasks, const std::string &title,
                                                    const TaskDone &done) {
    std::size_t total = 0;
    bool alone = false;
    {
        // Held while the scratch directory is made, so that calls side by side share one instead
        // of each making its own.
        std::lock_guard lock(mu_);
        if (scratch_.empty()) {
            const auto made = make_scratch_dir(options_);
            if (!made) return made.error();
            scratch_ = *made;
        }
        // Every task's own steps, and each setup where it will run: in the
        // first task of its key that has not been set up yet.
        std::set<std::string> keys;
        // Three tasks of 10 steps sharing a key with 2 setup steps give 32, or 30 when that key
        // was set up by an earlier call.
        for (const Task &t : tasks) {
            total += t.steps;
            if (t.setup_steps && !setups_done_.count(t.setup_key) && keys.insert(t.setup_key).second)
                total += t.setup_steps;
        }
        running_ += tasks.size();
        // True only when no other call was under way; the count is raised in the same step.
        alone = calls_++ == 0;
        widest_ = std::max(widest_, running_);
    }
    // Calls side by side share the terminal: the first one under way shows its progress.
    Progress progress(total, options_.progress && alone, title);
    std::vector<TaskResult> results(tasks.size());
    // One char per task, not vector<bool>, whose packed bits would make threads writing
    // neighbouring entries race.
    std::vector<char> started(tasks.size(), 0);
    run_tasks(tasks.size(), options_.jobs, [&](std::size_t i) {
        started[i] = 1;
        Context context(*this, tasks[i], progress);
        TaskResult &r = results[i];
        r.attempts = 1;
        auto records = tasks[i].kind->run(tasks[i].input, context);
        if (records) r.records = std::move(*records);
        else r.failure = records.error().message();
        // Checked last because a lost task overrides whatever the kind returned, records included.
        if (const auto &lost = context.lost()) {
            r.records.clear();
            r.failure = lost_task_failure(*lost);
        }
        if (done) {
            // A lock apart from mu_, so that a slow callback does not hold up the steps and facts
            // of tasks still running.
            std::lock_guard lock(done_mu_);
            done(i, r);
        }
    });
    progress.finish();
    {
        std::lock_guard lock(mu_);
        running_ -= tasks.size();
        --calls_;
    }
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (!started[i]) results[i].failure = "not run: covrun was interrupted";
    return results;
}

// widest_ never shrinks, so one call with several tasks marks the executor for good. With --jobs 8
// but a single task at a time there is nothing to report.
std::optional<std::string> LocalExecutor::overlap() const {
    // A task alone had the machine to itself.
    if (options_.jobs <= 1 || widest_ <= 1) return std::nullopt;
    return fmt::format("measured with --jobs {}: runs overlapped", options_.jobs);
}

void LocalExecutor::release() {
    if (scratch_.empty()) return;
    std::error_code ec;
    if (options_.keep) std::fprintf(stderr, "covrun: working directories kept in %s\n", scratch_.c_str());
    else fs::remove_all(scratch_, ec);
    // Makes a second release() harmless and lets a later run() create a new directory.
    scratch_.clear();
}

bool LocalExecutor::interrupted() const { return covrun::interrupted(); }

std::shared_ptr<Executor> LocalExecutor::alone() {
    // Only the options are copied: the new executor starts with no setups done and no facts, and
    // makes its own scratch directory.
    ExperimentOptions one = options_;
    one.jobs = 1;
    return std::make_shared<LocalExecutor>(one);
}

}  // namespace covrun
