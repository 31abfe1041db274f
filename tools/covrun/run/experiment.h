// The run protocol: the reference of each family gives the ideal value in a
// private directory of its own; every program then runs after warm-up runs,
// several times, interleaved across programs, each run in a fresh directory
// holding only spec.cov; after each run sat.cov, score.cov and the newest
// token of log.cov are read. The work goes to an executor as tasks: one per
// family for the ideal, and one per measured round of a family (the
// reference and every variant once), so that a round runs on one node.
#ifndef COVRUN_RUN_EXPERIMENT_H
#define COVRUN_RUN_EXPERIMENT_H

#include "base/outcome.h"
#include "run/executor.h"
#include "run/results.h"
#include "values/specification.h"

#include <functional>
#include <string>
#include <vector>

namespace covrun {

// Every program exists and is executable; otherwise one message for each
// that is not.
Status check_programs(const std::vector<ProgramSpec> &programs);

// One run of `program` in `dir` (created), with `spec` as spec.cov; an empty
// spec.cov when there is none.
RunRecord execute_run(const ProgramSpec &program, const std::string &dir, const Specification *spec,
                      const ExperimentOptions &options);

// One of the independent runs below.
struct RunRequest {
    ProgramSpec program;
    std::string dir;                      // its directory's name, unique among the runs
    const Specification *spec = nullptr;  // spec.cov; none: an empty one
};

// Runs that depend on nothing but their own directories, such as the
// accuracy evaluations of a search, as tasks of the executor, `per_task`
// runs to a task (on a cluster a task should not be shorter than a few
// seconds); each is reported to `finished` (one call at a time) as soon as
// its task is back. A run that never started because covrun was interrupted
// keeps the failure "not run"; the runs of a task that could not be done
// (after the executor's retries) are reported as failures of the machine
// (RunRecord::infrastructure). An Error when the executor could run
// nothing, or a task could not be done.
Outcome<std::vector<RunRecord>> run_each(const std::vector<RunRequest> &requests, const ExperimentOptions &options,
                                         Executor &executor, const std::string &title, std::size_t per_task,
                                         const std::function<void(std::size_t, const RunRecord &)> &finished);

// A new private directory under the options' work directory.
Outcome<std::string> make_scratch_dir(const ExperimentOptions &options);

// What a task needs of a program and of the options, as JSON with absolute
// paths so that it reads the same on any node, and read back there.
nlohmann::json task_program_json(const ProgramSpec &program);
ProgramSpec task_program_from(const nlohmann::json &j);
nlohmann::json task_options_json(const ExperimentOptions &options);
Outcome<ExperimentOptions> task_options_from(const nlohmann::json &j);
std::vector<ProgramSpec> task_programs_from(const nlohmann::json &list);

// What a task that runs programs starts from: the options in its input's
// "options" and a private directory of the context's.
struct TaskStart {
    ExperimentOptions options;
    std::string scratch;
};
Outcome<TaskStart> start_task(const nlohmann::json &in, TaskContext &context);

// The reference's values, the delta and the entries per input that a task
// carries for spec.cov: written as "ideal", "delta" and "per_input" into the
// task's input, and read back with spec.cov made of them. Without
// `may_be_empty` a task without ideal values is refused.
struct TaskIdeal {
    std::vector<Image> ideal;
    Image delta{};
    Specification spec;
};
void put_task_ideal(nlohmann::json &in, const std::vector<Image> &ideal, const Image &delta,
                    const std::vector<std::size_t> &per_input);
Outcome<TaskIdeal> task_ideal_from(const nlohmann::json &in, bool may_be_empty);

// The reference's logged values as ideal values, when every entry is set and
// finite; else why not, "<who> logged <value> (<token>)[ as entry <i>]: no
// finite <what> to measure against", for either place that finds them.
Outcome<std::vector<Image>> finite_ideal(const Entries &logged, const std::string &who, const std::string &what);

// The kinds of task the protocol is made of, and the independent runs.
extern const TaskKind ideal_task;
extern const TaskKind round_task;
extern const TaskKind runs_task;

// Runs the references only and fills in ideal and delta of each family. An
// Error when the executor could run nothing.
Outcome<std::vector<FamilyResult>> find_ideals(const std::vector<ProgramSpec> &programs,
                                               const ExperimentOptions &options, Executor &executor);

// The whole protocol; an Error when the executor could run nothing.
Outcome<ExperimentResult> run_experiment(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                                         Executor &executor);

}  // namespace covrun

#endif
