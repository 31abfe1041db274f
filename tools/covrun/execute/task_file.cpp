/*
 * Carries a task to another process and its result back, both as JSON files. run_task_file() reads
 * the task, finds the handler for its kind, runs it with a NodeContext that supplies scratch space
 * and Slurm identity, and writes a result that read_task_result() can load. A failed task still
 * leaves a result holding its failure, while an interrupted one leaves none.
 */
#include "execute/task_file.h"

#include "base/durations.h"
#include "base/files.h"
#include "run/experiment.h"
#include "run/process.h"
#include "run/progress.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace covrun {

namespace fs = std::filesystem;
using nlohmann::json;

// The kind travels as its name, which run_task_file() matches against the kinds it is given. The
// keys must stay those read_task_file() asks for.
json task_file_json(const Task &task, const std::string &work_dir, bool keep) {
    return {{"kind", task.kind->name}, {"label", task.label}, {"input", task.input},
            {"work_dir", work_dir},     {"keep", keep}};
}

Outcome<TaskFile> read_task_file(const std::string &path) {
    const auto bytes = read_file(path);
    if (!bytes) return bytes.error().within("cannot read task file '" + path + "'");
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line rejects together with arrays and bare values.
    const json j = json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Error("task file '" + path + "' is not a JSON object");
    TaskFile t;
    // at() throws on a missing key and get() on a wrong type, so every field is required. The
    // input is taken as it stands; its shape is left to the handler.
    try {
        t.kind = j.at("kind").get<std::string>();
        t.label = j.at("label").get<std::string>();
        t.input = j.at("input");
        t.work_dir = j.at("work_dir").get<std::string>();
        t.keep = j.at("keep").get<bool>();
    } catch (const json::exception &e) {
        return Error("task file '" + path + "' is not a covrun task: " + e.what());
    }
    return t;
}

Status write_task_result(const std::string &path, const TaskResult &r) {
    const json j = {{"records", r.records},
                    {"failure", r.failure ? json(*r.failure) : json(nullptr)},
                    {"node", r.node},
                    {"job_id", r.job_id}};
    // The partial file sits beside the target, so the rename stays in one directory and replaces
    // an older result in a single step.
    const std::string part = path + ".part";
    if (const Status written = write_file(part, j.dump() + "\n"); !written)
        return written.error().within("cannot write '" + part + "'");
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) return Error("cannot rename '" + part + "' to '" + path + "': " + ec.message());
    return done();
}

// Unlike read_task_file(), the messages made here do not name the path.
Outcome<TaskResult> read_task_result(const std::string &path) {
    const auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    const json j = json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Error("not a JSON object");
    TaskResult r;
    try {
        for (const auto &record : j.at("records")) r.records.push_back(record);
        // A null failure leaves the field unset, which means the task succeeded; the key itself
        // must be present.
        if (!j.at("failure").is_null()) r.failure = j.at("failure").get<std::string>();
        r.node = j.at("node").get<std::string>();
        r.job_id = j.at("job_id").get<std::string>();
    } catch (const json::exception &e) {
        return Error(std::string("not a covrun task result: ") + e.what());
    }
    return r;
}

std::string lost_task_failure(const std::string &why) {
    return "a run was lost through no fault of its program: " + why;
}

namespace {

// A variable that is set but empty counts as unset.
std::string env_or(const char *name, const std::string &fallback = "") {
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// A task alone in its batch job: nothing ran on this node before it as far
// as it can tell, so it always does its setup.
class NodeContext : public TaskContext {
public:
    // Keeps a reference, so the TaskFile must outlive the context.
    NodeContext(const TaskFile &task) : task_(task) {
        node_ = env_or("SLURMD_NODENAME");
        const std::string array = env_or("SLURM_ARRAY_JOB_ID"), index = env_or("SLURM_ARRAY_TASK_ID");
        // An array element is "17_3", a step of an allocation "17.3".
        const std::string job = env_or("SLURM_JOB_ID"), step = env_or("SLURM_STEP_ID");
        // The array is tested first because Slurm sets SLURM_JOB_ID for array elements too. Array
        // 17 with index 3 gives "17_3", job 17 with step 3 gives "17.3", job 17 alone gives "17",
        // and outside Slurm the id is empty.
        if (!array.empty() && !index.empty()) job_id_ = array + "_" + index;
        else job_id_ = !job.empty() && !step.empty() ? job + "." + step : job;
    }
    ~NodeContext() override {
        // The error code keeps remove_all from throwing out of a destructor; a directory that
        // cannot be removed is left without a message.
        std::error_code ec;
        if (!scratch_.empty() && !task_.keep) fs::remove_all(scratch_, ec);
    }

    Outcome<std::string> scratch_dir() override {
        // Made on the first request and then reused, so a task that never asks has nothing to
        // remove.
        if (!scratch_.empty()) return scratch_;
        ExperimentOptions o;
        o.work_dir = task_.work_dir;
        const auto made = make_scratch_dir(o);
        if (!made) return made.error();
        scratch_ = *made;
        return scratch_;
    }
    bool needs_setup() override { return true; }
    // Facts last as long as this context, which is one task.
    void remember(const std::string &fact) override { facts_.insert(fact); }
    bool remembers(const std::string &fact) override { return facts_.count(fact) > 0; }
    void step(const std::string &what, int64_t ns) override {
        const std::string result = step_result(ns);
        std::fprintf(stderr, "covrun: %s: %s: %s\n", task_.label.c_str(), what.c_str(), result.c_str());
        std::fflush(stderr);
    }
    bool stopping() override { return interrupted(); }
    std::string node() override { return node_; }
    std::string job_id() override { return job_id_; }

private:
    const TaskFile &task_;
    std::string scratch_, node_, job_id_;
    std::set<std::string> facts_;
};

}  // namespace

Outcome<int> run_task_file(const std::string &path, const std::string &result_path,
                           const std::vector<const TaskKind *> &kinds) {
    const auto task = read_task_file(path);
    if (!task) return task.error();
    // Stays null when no name matches; if two kinds shared a name, the later one would be taken.
    const TaskKind *kind = nullptr;
    for (const TaskKind *k : kinds)
        if (task->kind == k->name) kind = k;
    if (!kind) return Error(fmt::format("task file '{}' names an unknown kind of task '{}'", path, task->kind));
    // Installed before the handler runs, since both context.stopping() and the check after the run
    // rely on interrupted().
    install_interrupt_handler();
    TaskResult result;
    {
        // The inner scope ends the context, and so removes its scratch directory, before the
        // result is written or an interrupt returns.
        NodeContext context(*task);
        result.node = context.node();
        result.job_id = context.job_id();
        // A placeholder, replaced by what the handler returns or by the error made in the catch.
        Outcome<TaskRecords> records = Error("");
        try {
            records = kind->run(task->input, context);
        } catch (const std::exception &e) {
            records = Error(fmt::format("task file '{}' does not describe a {} task: {}", path, task->kind, e.what()));
        }
        if (records) result.records = std::move(*records);
        else result.failure = records.error().message();
        // A lost run overrides either outcome: three good records and one lost run leave no
        // records and a failure.
        if (const auto &lost = context.lost()) {
            result.records.clear();
            result.failure = lost_task_failure(*lost);
        }
    }
    // Stopped part-way (scancel, a time limit): no result, so that nothing
    // takes the runs it cut short for the task's work.
    if (interrupted()) return exit_interrupted;
    // Failing to write the result is an error of this call; a failure of the task is written to
    // the result and shown in the exit status.
    if (const Status written = write_task_result(result_path, result); !written) return written.error();
    if (result.failure) {
        say(fmt::format("{}: {}", task->label, *result.failure));
        return exit_run_failed;
    }
    return exit_ok;
}

}  // namespace covrun
