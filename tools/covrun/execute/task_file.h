// A task as a file that a batch job hands to `covrun exec-task` on its node,
// and the result file the task leaves for the executor that submitted it.
// Both are JSON; the result is written under another name and renamed into
// place, so that a reader sees all of it or nothing.
#ifndef COVRUN_EXECUTE_TASK_FILE_H
#define COVRUN_EXECUTE_TASK_FILE_H

#include "base/outcome.h"
#include "run/executor.h"

#include <nlohmann/json.hpp>

#include <string>

namespace covrun {

struct TaskFile {
    std::string kind, label;
    nlohmann::json input;
    std::string work_dir;  // where the task makes its private directory
    bool keep = false;     // leave that directory behind
};

nlohmann::json task_file_json(const Task &task, const std::string &work_dir, bool keep);
Outcome<TaskFile> read_task_file(const std::string &path);

Status write_task_result(const std::string &path, const TaskResult &result);
Outcome<TaskResult> read_task_result(const std::string &path);

// What a task that lost a run (TaskContext::lost) ends with: a failure of
// the task, never a record of its program's.
std::string lost_task_failure(const std::string &why);

// The task of `path` run here, as `covrun exec-task` does on a node: the
// handler of its kind, its steps as lines on standard error, its result
// written to `result_path`. Returns the exit status for exec-task.
Outcome<int> run_task_file(const std::string &path, const std::string &result_path,
                           const std::vector<const TaskKind *> &kinds);

}  // namespace covrun

#endif
