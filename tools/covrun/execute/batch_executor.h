// What any batch system's executor does, whatever the system: each call of
// run() writes one task file per task and submits them as one batch whose
// elements run `covrun exec-task` on a node (several batches when there are
// more tasks than one may hold); it then watches the result files the
// elements leave in the shared directory, polls the system now and then
// until every element has ended or left its result (whatever the system
// still says of it), and submits the elements that failed again, up to the
// retries allowed. An interrupt cancels every batch it submitted. A batch
// system adds how to submit, poll and cancel (execute/slurm_executor.h).
#ifndef COVRUN_EXECUTE_BATCH_EXECUTOR_H
#define COVRUN_EXECUTE_BATCH_EXECUTOR_H

#include "run/executor.h"
#include "run/results.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

// Where an element of a batch stands.
enum class Phase { pending, running, completed, failed };

// One element of a batch as the system lists it.
struct ElementState {
    std::string batch_id;
    std::size_t index = 0;  // the task's index, as it was submitted
    std::string state;      // the system's word: "RUNNING", "TIMEOUT"
    std::string node;       // empty when not known yet
    std::string reason;
    Phase phase = Phase::pending;
};

class BatchExecutor : public Executor {
public:
    ~BatchExecutor() override;

    Outcome<std::vector<TaskResult>> run(const std::vector<Task> &tasks, const std::string &title,
                                         const TaskDone &done = {}) override;
    void release() override;
    bool interrupted() const override;
    // Each task is a job of its own, which costs a job's start-up.
    double shortest_task_seconds() const override { return 5; }
    std::shared_ptr<Executor> alone() override { return std::shared_ptr<Executor>(std::shared_ptr<Executor>(), this); }

protected:
    // `system` names the batch system in messages ("Slurm"). Polls come
    // every poll_seconds at first, further apart as a run goes on, at most
    // poll_max_seconds apart.
    BatchExecutor(std::string system, const ExperimentOptions &options, int retries, double poll_seconds,
                  double poll_max_seconds);
    // The most tasks one batch may hold (the system's array limit).
    void set_max_batch(std::size_t n) { max_batch_ = std::max<std::size_t>(n, 1); }
    // How often the result files are looked at between polls (default
    // half a second): more often where a task ends within a second of
    // starting, as a job step does.
    void set_result_seconds(double seconds) { result_seconds_ = seconds; }

    // Makes this invocation's directory in `dir` (created when missing) and
    // finds covrun itself for the jobs; an Error otherwise.
    Status open_session(const std::string &dir);
    // The shell command one element runs: covrun exec-task on the task file
    // of its index in `dir`, whose index the shell variable `index_variable`
    // holds, leaving its result for `submission`.
    std::string exec_task_command(const std::string &dir, int submission, const std::string &index_variable) const;
    // The name shared by every job of this invocation.
    const std::string &job_name() const { return job_name_; }
    const ExperimentOptions &options() const { return options_; }

    // The clock the polls are timed by, and a wait between two looks at the
    // results: a simulation of a batch system (the scale model in bench/)
    // keeps a clock of its own and runs its nodes while covrun waits.
    virtual int64_t clock_ns() const;
    virtual void wait(double seconds, bool wake_on_interrupt);

    // Submits the tasks `indices` (sorted) of `dir` as one batch, and returns
    // its id; `submission` counts the batches of one run(), from 1.
    virtual Outcome<std::string> submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                        int submission) = 0;
    // The elements of `batches` the system still lists; an Error with the
    // system's answer when it could not be asked.
    virtual Outcome<std::vector<ElementState>> poll(const std::vector<std::string> &batches) = 0;
    // Cancels every batch of `batches` and every job of this invocation.
    virtual void cancel(const std::vector<std::string> &batches) = 0;
    // What the system says of an element that ended without a result: its
    // state, and what else the system knows (an exit code, a reason).
    virtual std::string failure_detail(const std::string &element, const std::string &state) = 0;
    // How messages name an element, and the file its output went to.
    virtual std::string element_name(const std::string &batch_id, std::size_t index) const = 0;
    virtual std::string output_path(const std::string &dir, const std::string &batch_id, std::size_t index) const = 0;

private:
    struct Element;
    void cancel_all();

    std::string system_;
    ExperimentOptions options_;
    int retries_;
    double poll_seconds_, poll_max_seconds_;
    std::size_t max_batch_ = 1000;
    double result_seconds_ = 0.5;
    std::string covrun_, session_, job_name_, made_dir_;
    std::vector<std::string> batches_;  // every batch submitted, for cancelling
    int waves_ = 0;
    int64_t first_run_ns_ = -1;  // the clock at the first run(), from which the polls grow apart
    bool interrupted_ = false;
};

}  // namespace covrun

#endif
