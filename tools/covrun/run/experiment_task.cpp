/*
 * Runs the whole measuring protocol as a single executor task, so that all its runs share one
 * node. The calling side packs programs, options and the progress flag into JSON. The task handler
 * rebuilds them, calls run_experiment there with a local executor, and returns the whole result as
 * one record. The caller then decodes that record, puts its own paths back and adds what its
 * executor knows about overlap and interruption.
 */
#include "run/experiment_task.h"

#include "run/experiment.h"
#include "run/run_record.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

namespace covrun {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What run_experiment returned, to travel as the task's one record.
json experiment_json(const ExperimentResult &r) { return experiment_result_json(r); }

Outcome<ExperimentResult> experiment_from(const json &j, const ExperimentOptions &options) {
    return experiment_result_from(j, options);
}

json programs_json(const std::vector<ProgramSpec> &programs) {
    json a = json::array();
    for (const ProgramSpec &p : programs) a.push_back(task_program_json(p));
    return a;
}

// On the node: the protocol through the context's node runner, in the
// task's own directory, one run at a time.
Outcome<TaskRecords> run_whole_experiment(const json &in, TaskContext &context) {
    auto start = start_task(in, context);
    if (!start) return start.error();
    ExperimentOptions &options = start->options;
    const std::vector<ProgramSpec> programs = task_programs_from(in.at("programs"));
    options.work_dir = start->scratch;
    options.jobs = 1;
    // The flag has its own key in the input, beside "options", and at() throws if that key is
    // absent.
    options.progress = in.at("progress").get<bool>();
    const std::unique_ptr<Executor> here = context.node_runner(options);
    auto result = run_experiment(programs, options, *here);
    if (!result) return result.error();
    const std::string node = context.node(), job = context.job_id();
    for (FamilyResult &f : result->families)
        for (ProgramResult &p : f.programs)
            for (RunRecord &r : p.runs) {
                // An empty node name or job id leaves what the record already holds.
                if (!node.empty()) r.node = node;
                if (!job.empty()) r.job_id = job;
            }
    return TaskRecords{experiment_json(*result)};
}

}  // namespace

const TaskKind experiment_task{"experiment", run_whole_experiment};

Outcome<ExperimentResult> run_experiment_on_one_node(const std::vector<ProgramSpec> &programs,
                                                     const ExperimentOptions &options, Executor &executor) {
    Task t;
    t.kind = &experiment_task;
    t.input = {{"programs", programs_json(programs)},
               {"options", task_options_json(options)},
               {"progress", options.progress}};
    t.label = "timing";
    t.steps = 0;  // the protocol on the node shows its own progress
    auto results = executor.run({t}, "timing");
    if (!results) return results.error();
    const TaskResult &r = results->front();
    // Exactly one record is expected, because the handler returns the experiment whole. A failed
    // task is still a result, not an Error: one family without programs that carries the failure
    // text, so the caller must look at each family's failure.
    if (r.failure || r.records.size() != 1) {
        ExperimentResult failed;
        failed.options = options;
        failed.interrupted = executor.interrupted();
        FamilyResult f;
        f.family = programs.empty() ? std::string() : programs.front().family;
        f.failure = r.failure ? *r.failure : std::string("the timing task left no result");
        failed.families.push_back(std::move(f));
        return failed;
    }
    auto result = experiment_from(r.records.front(), options);
    if (!result) return result.error();
    // The runs' paths as they were asked for, not as the node saw them.
    for (FamilyResult &f : result->families)
        for (std::size_t k = 0; k < f.programs.size() && k < programs.size(); ++k) {
            // Programs are matched by position, so each family must list them in the order of
            // `programs`; entry 2 takes the path of programs[2].
            f.programs[k].spec.path = programs[k].path;
            for (RunRecord &run : f.programs[k].runs) run.program = programs[k].path;
        }
    if (const auto overlap = executor.overlap()) {
        // Without an overlap, the node's own verdict on the times stands.
        result->times_comparable = false;
        result->times_note = *overlap;
    }
    // An interruption seen on either side counts.
    result->interrupted = result->interrupted || executor.interrupted();
    return result;
}

}  // namespace covrun
