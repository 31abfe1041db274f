// Where the work of an experiment runs. The experiment (and tune) cut their
// work into tasks, each of which must run whole on one node: the reference
// runs that find the ideals, one measured round of a family, a batch of
// accuracy evaluations, the timing of candidates. An executor runs a list of
// tasks (here, or on a cluster) and hands back what each task recorded as
// JSON run records; above this interface nothing knows which executor runs.
#ifndef COVRUN_RUN_EXECUTOR_H
#define COVRUN_RUN_EXECUTOR_H

#include "base/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

class TaskContext;

// What a task recorded, one JSON record per run (or per evaluation).
using TaskRecords = std::vector<nlohmann::json>;

// A kind of task and the code that does it. The name travels in task files,
// so that `covrun exec-task` on another node finds the same code.
struct TaskKind {
    const char *name;
    // Runs the task described by `input`; an Error when the task itself could
    // not be done (a program that fails is a record, not an Error).
    Outcome<TaskRecords> (*run)(const nlohmann::json &input, TaskContext &context);
};

struct Task {
    const TaskKind *kind = nullptr;
    nlohmann::json input;  // self-contained: absolute paths, values as tokens
    std::string label;     // "curvelen round 2", for progress and messages
    // Progress steps the task reports, not counting its setup: a setup
    // (warm-up runs) is needed once on each node per setup key, and takes
    // setup_steps steps where it runs.
    std::size_t steps = 1;
    std::string setup_key;
    std::size_t setup_steps = 0;
};

struct TaskResult {
    TaskRecords records;
    std::optional<std::string> failure;  // the task did not finish; records may be missing
    std::string node, job_id;            // where it ran; empty for the local executor
    int attempts = 0;
};

// What a running task may ask of the executor that runs it.
class TaskContext {
public:
    virtual ~TaskContext() = default;
    // A private directory for this task's working directories (created).
    virtual Outcome<std::string> scratch_dir() = 0;
    // True once per setup key on a node: the task must do its setup first.
    virtual bool needs_setup() = 0;
    // Facts shared by the tasks that run on one node in one covrun
    // invocation, such as a program that already failed there.
    virtual void remember(const std::string &fact) = 0;
    virtual bool remembers(const std::string &fact) = 0;
    // One step of the task is done; kernel_ns as Progress::step takes it.
    virtual void step(const std::string &what, int64_t kernel_ns) = 0;
    // Stop early: covrun is being interrupted or the task was cancelled.
    virtual bool stopping() = 0;
    // Where the task runs, stamped into its records: empty locally.
    virtual std::string node() = 0;
    virtual std::string job_id() = 0;

    // A run's result was lost to the machine, not to its program (its
    // working directory vanished, its files cannot be read): the task stops
    // and fails as a whole, so that the executor may try it again, and no
    // record of it says anything about the assignment. The first reason
    // is kept.
    void lost(const std::string &why) {
        if (!lost_) lost_ = why;
    }
    const std::optional<std::string> &lost() const { return lost_; }
    // A task stops at once when asked to, or when a run was lost.
    bool should_stop() { return lost_ || stopping(); }

private:
    std::optional<std::string> lost_;
};

// Called once for each task whose result is final, as soon as it is, one
// call at a time: so that what finished is kept even if the rest never does.
using TaskDone = std::function<void(std::size_t task, const TaskResult &result)>;

class Executor {
public:
    virtual ~Executor() = default;
    // Runs every task and returns one result per task, in order. An Error
    // when nothing could be run at all (the cluster refused the jobs).
    virtual Outcome<std::vector<TaskResult>> run(const std::vector<Task> &tasks, const std::string &title,
                                                 const TaskDone &done = {}) = 0;
    // Why times measured in different tasks overlapped on one machine, or
    // nothing when each task had its machine to itself.
    virtual std::optional<std::string> overlap() const = 0;
    // Removes what run() left behind (unless asked to keep it) and says
    // where it is kept.
    virtual void release() = 0;
    // True after an interrupt: tasks that had not finished were stopped.
    virtual bool interrupted() const = 0;
    // How long a task should at least take, for callers that batch small
    // pieces of work: on a batch system each task costs a job's start-up.
    virtual double shortest_task_seconds() const { return 0; }
    // How many tasks run at once, for callers that cut work into tasks: a
    // batch system's nodes; 0 when it does not matter (each task is cheap).
    virtual std::size_t concurrency() const { return 0; }
    // Whether run() may be called from several threads at once, each call
    // running its tasks beside the others' (each TaskDone still one call at
    // a time across them): so that a caller may start runs as their
    // programs are built rather than in batches.
    virtual bool concurrent_runs() const { return false; }
    // Where work that must have its machine to itself goes (the timing), one
    // task at a time whatever else runs: a fresh executor of its own, or
    // this one when each of its tasks already has a node of its own (then
    // the pointer owns nothing). Kept no longer than this executor.
    virtual std::shared_ptr<Executor> alone() = 0;
};

}  // namespace covrun

#endif
