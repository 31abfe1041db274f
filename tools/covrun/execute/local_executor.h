// The executor that runs every task on this machine, in this process: one
// task after another, or up to --jobs at once, with the progress of every
// run on standard error. Tasks share one node, so a setup (the warm-ups)
// runs once per setup key and a program that failed is not run again.
#ifndef COVRUN_EXECUTE_LOCAL_EXECUTOR_H
#define COVRUN_EXECUTE_LOCAL_EXECUTOR_H

#include "run/executor.h"
#include "run/results.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace covrun {

class LocalExecutor : public Executor {
public:
    // Uses jobs, work_dir, keep and progress of the options.
    explicit LocalExecutor(const ExperimentOptions &options);
    ~LocalExecutor() override;

    Outcome<std::vector<TaskResult>> run(const std::vector<Task> &tasks, const std::string &title,
                                         const TaskDone &done = {}) override;
    std::optional<std::string> overlap() const override;
    void release() override;
    bool interrupted() const override;
    bool concurrent_runs() const override { return true; }
    // An executor of its own with one job: the timing has the machine to
    // itself whatever --jobs the other work had.
    std::shared_ptr<Executor> alone() override;

private:
    class Context;
    ExperimentOptions options_;
    std::string scratch_;
    std::size_t widest_ = 0;  // the most tasks at once, over the calls of run() at the time
    std::size_t running_ = 0, calls_ = 0;  // tasks and calls of run() under way
    std::mutex mu_, done_mu_;  // done_mu_: one call of a TaskDone at a time
    std::set<std::string> setups_done_, facts_;
};

}  // namespace covrun

#endif
