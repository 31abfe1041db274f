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

json tokens(const std::vector<Image> &images) {
    json a = json::array();
    for (const Image &v : images) a.push_back(token_of(v));
    return a;
}

json optional_text(const std::optional<std::string> &s) { return s ? json(*s) : json(nullptr); }

// What run_experiment returned, to travel as the task's one record.
json experiment_json(const ExperimentResult &r) {
    json families = json::array();
    for (const FamilyResult &f : r.families) {
        json programs = json::array();
        for (const ProgramResult &p : f.programs) {
            json runs = json::array();
            for (const RunRecord &run : p.runs)
                runs.push_back(record_json(run, RecordContext{p.runtime, f.ideal, f.delta, r.options.tolerance,
                                                              r.options.absolute, r.options.warmup}));
            programs.push_back({{"variant", p.spec.variant},
                                {"path", p.spec.path},
                                {"reference", p.spec.reference},
                                {"runtime", p.runtime},
                                {"failure", optional_text(p.failure)},
                                {"skipped", optional_text(p.skipped)},
                                {"runs", runs}});
        }
        families.push_back({{"family", f.family},
                            {"have_ideal", f.have_ideal},
                            {"ideal", tokens(f.ideal)},
                            {"delta", token_of(f.delta)},
                            {"failure", optional_text(f.failure)},
                            {"programs", programs}});
    }
    return {{"families", families},
            {"interrupted", r.interrupted},
            {"times_comparable", r.times_comparable},
            {"times_note", r.times_note}};
}

std::optional<std::string> text_of(const json &j) {
    if (j.is_null()) return std::nullopt;
    return j.get<std::string>();
}

Outcome<Image> image_from(const json &j) {
    const auto image = parse_token(j.get<std::string>());
    if (!image) return Error("a value in the timing task's result is not a value token");
    return *image;
}

Outcome<ExperimentResult> experiment_from(const json &j, const ExperimentOptions &options) {
    ExperimentResult r;
    r.options = options;
    for (const json &fj : j.at("families")) {
        FamilyResult f;
        f.family = fj.at("family").get<std::string>();
        f.have_ideal = fj.at("have_ideal").get<bool>();
        for (const json &t : fj.at("ideal")) {
            const auto v = image_from(t);
            if (!v) return v.error();
            f.ideal.push_back(*v);
        }
        const auto delta = image_from(fj.at("delta"));
        if (!delta) return delta.error();
        f.delta = *delta;
        f.failure = text_of(fj.at("failure"));
        for (const json &pj : fj.at("programs")) {
            ProgramResult p;
            p.spec = {f.family, pj.at("variant").get<std::string>(), pj.at("path").get<std::string>(),
                      pj.at("reference").get<bool>()};
            p.runtime = pj.at("runtime").get<std::string>();
            p.failure = text_of(pj.at("failure"));
            p.skipped = text_of(pj.at("skipped"));
            for (const json &run : pj.at("runs")) {
                const auto parsed = parse_record(run);
                if (!parsed) return parsed.error().within("a run in the timing task's result");
                p.runs.push_back(parsed->run);
            }
            f.programs.push_back(std::move(p));
        }
        r.families.push_back(std::move(f));
    }
    r.interrupted = j.at("interrupted").get<bool>();
    r.times_comparable = j.at("times_comparable").get<bool>();
    r.times_note = j.at("times_note").get<std::string>();
    return r;
}

json programs_json(const std::vector<ProgramSpec> &programs) {
    json a = json::array();
    for (const ProgramSpec &p : programs) a.push_back(task_program_json(p));
    return a;
}

// On the node: the protocol through the context's node runner, in the
// task's own directory, one run at a time.
Outcome<TaskRecords> run_whole_experiment(const json &in, TaskContext &context) {
    auto options = task_options_from(in.at("options"));
    if (!options) return options.error();
    const auto scratch = context.scratch_dir();
    if (!scratch) return scratch.error();
    std::vector<ProgramSpec> programs;
    for (const json &p : in.at("programs")) programs.push_back(task_program_from(p));
    options->work_dir = *scratch;
    options->jobs = 1;
    options->progress = in.at("progress").get<bool>();
    const std::unique_ptr<Executor> here = context.node_runner(*options);
    auto result = run_experiment(programs, *options, *here);
    if (!result) return result.error();
    const std::string node = context.node(), job = context.job_id();
    for (FamilyResult &f : result->families)
        for (ProgramResult &p : f.programs)
            for (RunRecord &r : p.runs) {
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
            f.programs[k].spec.path = programs[k].path;
            for (RunRecord &run : f.programs[k].runs) run.program = programs[k].path;
        }
    if (const auto overlap = executor.overlap()) {
        result->times_comparable = false;
        result->times_note = *overlap;
    }
    result->interrupted = result->interrupted || executor.interrupted();
    return result;
}

}  // namespace covrun
