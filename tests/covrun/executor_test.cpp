// The executor layer without a cluster: what covrun reads from Slurm's
// client commands, task and result files, records that name their node, the
// speedup of a family whose rounds ran on several nodes, the local
// executor's once-per-node setup, how client commands are run, the batch
// executor's retries, lost results and cancelling against a fake batch
// system, and the Slurm executor's refusals when Slurm cannot be used.
#include "base/paths.h"
#include "execute/batch_executor.h"
#include "execute/client_command.h"
#include "execute/local_executor.h"
#include "execute/slurm_executor.h"
#include "execute/slurm_queue.h"
#include "execute/task_file.h"
#include "report/analysis.h"
#include "run/experiment.h"
#include "run/process.h"
#include "run/run_record.h"
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace covrun {
namespace {

using nlohmann::json;

// Client commands found on PATH, their arguments as given, every byte they
// print kept (squeue's answers can be long), and summed up by the line that
// says what went wrong; one that hangs is killed at its limit.
TEST(ClientCommand, CapturesWhatTheCommandSays) {
    covtest::TempDir bin;
    auto script = [&](const std::string &name, const std::string &body) {
        covtest::write_file(bin / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    };
    script("says", "echo \"$*\"; printf 'warning\\nsays: error: no such job\\n\\n' >&2; exit 3\n");
    script("long", "head -c 200000 /dev/zero | tr '\\0' x\n");
    script("quiet", "exit 4\n");
    script("hangs", "echo started; exec sleep 30\n");
    const char *old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);

    const CommandResult says = run_command({"says", "-h", "a b"}, 30);
    EXPECT_TRUE(says.started);
    EXPECT_EQ(says.exit_status, 3);
    EXPECT_EQ(says.out, "-h a b\n");
    EXPECT_EQ(says.err, "warning\nsays: error: no such job\n\n");
    EXPECT_EQ(says.summary(), "says: error: no such job");
    EXPECT_FALSE(says.ok());

    const CommandResult long_answer = run_command({"long"}, 30);
    EXPECT_TRUE(long_answer.ok());
    EXPECT_EQ(long_answer.out, std::string(200000, 'x'));

    EXPECT_EQ(run_command({"quiet"}, 30).summary(), "exited with status 4");
    EXPECT_EQ(run_command({"no-such-command"}, 30).summary(), "could not be started");

    const auto start = std::chrono::steady_clock::now();
    const CommandResult hangs = run_command({"hangs"}, 0.5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(hangs.timed_out);
    EXPECT_EQ(hangs.exit_status, -1);
    EXPECT_EQ(hangs.summary(), "started (and did not answer in time)");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(SlurmQueue, ReadsWhatTheClientsPrint) {
    EXPECT_EQ(parsable_job_id("17\n"), "17");
    EXPECT_EQ(parsable_job_id("42;cluster\n"), "42");
    EXPECT_FALSE(parsable_job_id(""));
    EXPECT_FALSE(parsable_job_id("sbatch: error: Batch job submission failed\n"));

    const struct {
        std::vector<std::size_t> indices;
        const char *spec;
    } arrays[] = {{{0}, "0"}, {{0, 1, 2, 3, 4, 5}, "0-5"}, {{1, 4}, "1,4"}, {{0, 1, 2, 5, 7, 8}, "0-2,5,7-8"}};
    for (const auto &a : arrays) EXPECT_EQ(array_indices(a.indices), a.spec);

    // Elements one per line; a pending range (no -r) and a job that is no
    // array say nothing about an element.
    const auto lines = queue_lines("17|0|COMPLETED|node1|None\n17|1|RUNNING|node2|None\n"
                                   "17|N/A|PENDING||Priority\n9|[2-5]|PENDING||Resources\n17|12|PENDING||Priority\n"
                                   "garbage\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].array_id, "17");
    EXPECT_EQ(lines[1].index, 1u);
    EXPECT_EQ(lines[1].state, "RUNNING");
    EXPECT_EQ(lines[1].node, "node2");
    EXPECT_EQ(lines[2].index, 12u);
    EXPECT_EQ(lines[2].reason, "Priority");

    const struct {
        const char *state;
        Phase phase;
    } states[] = {{"PENDING", Phase::pending},   {"REQUEUED", Phase::pending},  {"RUNNING", Phase::running},
                  {"COMPLETING", Phase::running}, {"COMPLETED", Phase::completed}, {"FAILED", Phase::failed},
                  {"CANCELLED", Phase::failed},  {"TIMEOUT", Phase::failed},    {"NODE_FAIL", Phase::failed},
                  {"OUT_OF_MEMORY", Phase::failed}, {"BOOT_FAIL", Phase::failed}};
    for (const auto &s : states) EXPECT_EQ(phase_of(s.state), s.phase) << s.state;

    const auto fields = scontrol_fields("JobId=18 ArrayJobId=17 ArrayTaskId=5 JobState=FAILED Reason=NonZeroExitCode "
                                        "Dependency=(null) ExitCode=3:0 NodeList=node2");
    EXPECT_EQ(fields.at("ExitCode"), "3:0");
    EXPECT_EQ(fields.at("JobState"), "FAILED");
    EXPECT_EQ(fields.at("Dependency"), "(null)");
}

Outcome<TaskRecords> echo_task(const json &input, TaskContext &context) {
    if (input.contains("fail")) return Error(input.at("fail").get<std::string>());
    const bool setup = context.needs_setup();
    const bool seen = context.remembers(input.at("fact").get<std::string>());
    context.remember(input.at("fact").get<std::string>());
    context.step("echo", 1);
    return TaskRecords{{{"setup", setup}, {"seen", seen}, {"node", context.node()}}};
}
const TaskKind echo_kind{"echo", echo_task};

TEST(TaskFiles, TaskAndResultReadBackAsWritten) {
    covrun_test::TempDir dir;
    Task t;
    t.kind = &echo_kind;
    t.input = {{"fact", "a 'quoted' fact"}};
    t.label = "echo round 1";
    covrun_test::write_file(dir / "task.json", task_file_json(t, dir / "work dir", true).dump());
    const auto read = read_task_file(dir / "task.json");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->kind, "echo");
    EXPECT_EQ(read->label, "echo round 1");
    EXPECT_EQ(read->input, t.input);
    EXPECT_EQ(read->work_dir, dir / "work dir");
    EXPECT_TRUE(read->keep);

    TaskResult r;
    r.records = {{{"round", 1}}, {{"round", 2}}};
    r.node = "node2";
    r.job_id = "17_3";
    ASSERT_TRUE(write_task_result(dir / "result.json", r));
    EXPECT_EQ(covrun_test::list_dir(dir.path()), (std::vector<std::string>{"result.json", "task.json"}));
    const auto back = read_task_result(dir / "result.json");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->records, r.records);
    EXPECT_EQ(back->node, "node2");
    EXPECT_EQ(back->job_id, "17_3");
    EXPECT_FALSE(back->failure);

    covrun_test::write_file(dir / "bad.json", "{\"records\": 3}");
    EXPECT_FALSE(read_task_result(dir / "bad.json"));
    EXPECT_FALSE(read_task_result(dir / "missing.json"));
    covrun_test::write_file(dir / "bad-task.json", "{\"kind\": \"echo\"}");
    EXPECT_FALSE(read_task_file(dir / "bad-task.json"));
}

TEST(RunRecords, NameTheirNodeAndJob) {
    RunRecord r;
    r.family = "curvelen";
    r.variant = "curvelen_a";
    r.program = "/bin/curvelen_a";
    r.round = 2;
    r.node = "node1";
    r.job_id = "17_1";
    r.logged = {image_of(1.0L)};
    const json j = record_json(r, RecordContext{"compiled in", {image_of(1.0L)}, image_of(1e-6L), 1e-6L, false, 1});
    EXPECT_EQ(j.at("node"), "node1");
    EXPECT_EQ(j.at("job_id"), "17_1");
    const auto back = parse_record(j);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->run.node, "node1");
    EXPECT_EQ(back->run.job_id, "17_1");

    // Records from before nodes were recorded still read; a node that is no
    // string does not.
    json old = j;
    old.erase("node");
    old.erase("job_id");
    old.erase("warm_up");
    const auto old_back = parse_record(old);
    ASSERT_TRUE(old_back) << old_back.error().message();
    EXPECT_FALSE(old_back->run.node);
    json wrong = j;
    wrong["node"] = 3;
    EXPECT_FALSE(parse_record(wrong));
}

// A record broken in one of its lists of tokens names the field.
TEST(RunRecords, ABadListOfTokensNamesItsField) {
    RunRecord r;
    r.round = 1;
    r.logged = {image_of(1.0L), std::nullopt};
    r.last_digits = {1e-3L};
    const json good = record_json(r, RecordContext{"compiled in", {image_of(1.0L), image_of(2.0L)}, image_of(1e-6L),
                                                   1e-6L, false, 1});
    const auto back = parse_record(good);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->run.logged, r.logged);
    EXPECT_EQ(back->ideal, (std::vector<Image>{image_of(1.0L), image_of(2.0L)}));
    EXPECT_EQ(back->run.last_digits, std::vector<long double>{value_of(image_of(1e-3L))});

    const struct {
        const char *key;
        json value;
        const char *why;
    } cases[] = {
        {"delta", "1", "field 'delta' is not a value token"},
        {"ideal", json::array({nullptr}), "field 'ideal' holds something other than value tokens"},
        {"ideal", json::array(), "field 'ideal' is empty"},
        {"logged", json::array({"0000000000000080ff3f"}), "field 'logged' holds something other than value tokens"},
        {"logged", json::array(), "field 'logged' is empty"},
        {"last_digits", json::array({nullptr}), "key 'last_digits' holds something other than value tokens"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        json bad = good;
        bad[c.key] = c.value;
        const auto parsed = parse_record(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), c.why);
    }
    // A failed run may have logged nothing.
    json failed = good;
    failed["ok"] = false;
    failed["failure"] = "crashed";
    failed["logged"] = json::array();
    EXPECT_TRUE(parse_record(failed));
}

// What a node sends back of a whole experiment reads back as it was.
RunRecord run_on(const char *node, int round, int64_t kernel_ns) {
    RunRecord r;
    r.round = round;
    r.kernel_ns = kernel_ns;
    if (node) r.node = node;
    return r;
}

// A family's rounds on several nodes: the nodes are named; the speedup pairs
// runs of one round on one node, and runs of one round that ran apart
// (records of separate jobs) are not paired.
TEST(Analysis, SpeedupPairsRunsOfOneRoundOnOneNode) {
    const struct {
        const char *ref_node[2], *var_node[2];
        double speedup;
        std::size_t nodes;
    } cases[] = {
        {{"node1", "node2"}, {"node1", "node2"}, 3.0, 2},  // ratios 2 and 4
        {{"node1", "node1"}, {"node1", "node1"}, 3.0, 1},
        {{nullptr, nullptr}, {nullptr, nullptr}, 3.0, 0},
        {{"node1", "node2"}, {"node2", "node2"}, 4.0, 2},  // round 1 ran apart
    };
    for (const auto &c : cases) {
        ProgramResult ref, variant;
        ref.spec = {"fam", "ref", "/ref", true};
        variant.spec = {"fam", "var", "/var", false};
        ref.runs = {run_on(c.ref_node[0], 1, 100), run_on(c.ref_node[1], 2, 400)};
        variant.runs = {run_on(c.var_node[0], 1, 50), run_on(c.var_node[1], 2, 100)};
        ExperimentResult result;
        result.families = {FamilyResult{"fam", true, {image_of(1.0L)}, image_of(1e-6L), std::nullopt, {ref, variant}}};
        const auto rows = analyse(result);
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_TRUE(rows[1].speedup);
        EXPECT_DOUBLE_EQ(*rows[1].speedup, c.speedup);
        EXPECT_EQ(family_nodes(result.families[0]).size(), c.nodes);
    }
}

// On one machine a setup runs once per key, and what one task remembers the
// next one knows, whether tasks run one after another or side by side.
TEST(LocalExecutor, SetupOncePerKeyAndSharedFacts) {
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        covrun_test::TempDir work;
        ExperimentOptions options;
        options.jobs = jobs;
        options.work_dir = work.path();
        options.progress = false;
        LocalExecutor executor(options);
        std::vector<Task> tasks;
        for (int i = 0; i < 6; ++i) {
            Task t;
            t.kind = &echo_kind;
            t.input = {{"fact", "same"}};
            t.setup_key = i % 2 ? "odd" : "even";
            t.setup_steps = 1;
            tasks.push_back(t);
        }
        tasks[5].input["fail"] = "no such thing";
        const auto results = executor.run(tasks, "echo");
        ASSERT_TRUE(results);
        int setups = 0, seen = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            ASSERT_EQ((*results)[i].records.size(), 1u);
            const json &r = (*results)[i].records[0];
            setups += r.at("setup").get<bool>();
            seen += r.at("seen").get<bool>();
            EXPECT_EQ(r.at("node"), "");
        }
        EXPECT_EQ(setups, 2);
        // One after another, every task after the first knows the fact; side
        // by side, tasks that start together may all miss it, but one that
        // starts after another has finished never does.
        if (jobs == 1) EXPECT_EQ(seen, 4);
        else EXPECT_LE(seen, 4);
        EXPECT_EQ((*results)[5].failure, "no such thing");
        EXPECT_FALSE(executor.overlap() && jobs == 1);
        executor.release();
        EXPECT_EQ(covrun_test::list_dir(work.path()), std::vector<std::string>{});
    }
}


// A batch system in this process: each element does what its task's script
// says for that attempt. "done" leaves a result, "fail" ends FAILED without
// one, "lose" is never listed and leaves nothing, "hang" runs until
// cancelled, "linger" leaves a result but is listed as COMPLETING for ever
// (a node that failed on the way out), "run" runs the task here as
// `covrun exec-task` would on a node and ends as its status says; the third
// poll of a hanging batch interrupts covrun.
class FakeBatch : public BatchExecutor {
public:
    FakeBatch(const ExperimentOptions &options, std::vector<std::vector<std::string>> scripts, int retries)
        : BatchExecutor("Fake", options, retries, 0.001, 0.001), scripts_(std::move(scripts)) {}
    Status open(const std::string &dir) { return open_session(dir); }
    using BatchExecutor::set_max_batch;
    std::optional<std::string> overlap() const override { return std::nullopt; }
    int polls = 0, cancels = 0;
    std::vector<std::size_t> batch_sizes;

private:
    struct Element {
        std::string batch;
        std::size_t index;
        std::string does;
    };
    Outcome<std::string> submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                int submission) override {
        const std::string batch = std::to_string(100 + submission);
        batch_sizes.push_back(indices.size());
        for (std::size_t i : indices) {
            std::string does = scripts_[i].at(attempts_[i]++);
            if (does == "run") {
                const auto status = run_task_file(fmt::format("{}/task-{}.json", dir, i),
                                                  fmt::format("{}/result-{}.{}.json", dir, i, submission), {&runs_task});
                does = status && *status == exit_ok ? "ran" : "fail";
            } else if (does == "done" || does == "linger") {
                TaskResult r;
                r.records = {json{{"task", i}}};
                r.node = "fake1";
                EXPECT_TRUE(write_task_result(fmt::format("{}/result-{}.{}.json", dir, i, submission), r));
            }
            elements_.push_back({batch, i, does});
        }
        return batch;
    }
    Outcome<std::vector<ElementState>> poll(const std::vector<std::string> &) override {
        ++polls;
        std::vector<ElementState> states;
        for (const Element &e : elements_) {
            if (e.does == "lose" || (e.does == "hang" && cancels)) continue;
            if (e.does == "hang" && polls == 3) ::raise(SIGINT);
            const bool done = e.does == "done" || e.does == "ran";
            const Phase phase = done ? Phase::completed : e.does == "fail" ? Phase::failed : Phase::running;
            const char *state = done                 ? "COMPLETED"
                                : e.does == "fail"   ? "FAILED"
                                : e.does == "linger" ? "COMPLETING"
                                                     : "RUNNING";
            states.push_back({e.batch, e.index, state, "fake1", "", phase});
        }
        return states;
    }
    void cancel(const std::vector<std::string> &) override { ++cancels; }
    std::string failure_detail(const std::string &, const std::string &state) override { return state + ", exit code 3"; }
    std::string element_name(const std::string &batch, std::size_t index) const override {
        return batch + "." + std::to_string(index);
    }
    std::string output_path(const std::string &dir, const std::string &, std::size_t index) const override {
        return fmt::format("{}/out-{}", dir, index);
    }

    std::vector<std::vector<std::string>> scripts_;
    std::map<std::size_t, std::size_t> attempts_;
    std::vector<Element> elements_;
};

std::vector<Task> echo_tasks(std::size_t n) {
    std::vector<Task> tasks(n);
    for (std::size_t i = 0; i < n; ++i) {
        tasks[i].kind = &echo_kind;
        tasks[i].label = fmt::format("task {}", i);
    }
    return tasks;
}

TEST(BatchExecutor, RetriesWhatFailedOrWasLostAndKeepsWhatFinished) {
    covrun_test::TempDir dir;
    ExperimentOptions options;
    options.progress = false;
    // Task 0 succeeds at once; 1 fails, then succeeds; 2 is lost, then
    // succeeds; 3 fails every time and runs out of retries.
    FakeBatch batch(options, {{"done"}, {"fail", "done"}, {"lose", "done"}, {"fail", "fail"}}, 1);
    ASSERT_TRUE(batch.open(dir / "batches"));
    std::vector<std::size_t> reported;
    const auto results = batch.run(echo_tasks(4), "echo", [&](std::size_t i, const TaskResult &) { reported.push_back(i); });
    ASSERT_TRUE(results) << results.error().message();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE((*results)[i].failure);
        ASSERT_EQ((*results)[i].records.size(), 1u);
        EXPECT_EQ((*results)[i].records[0].at("task"), i);
        EXPECT_EQ((*results)[i].attempts, i == 0 ? 1 : 2);
    }
    EXPECT_EQ((*results)[3].failure, "FAILED, exit code 3 (job 102.3 on fake1, attempt 2 of 2)");
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(batch.cancels, 0);
    EXPECT_FALSE(batch.interrupted());
    batch.release();
    EXPECT_EQ(covrun_test::list_dir(dir.path()), std::vector<std::string>{});
}

// More tasks than one batch may hold go in several batches; an element
// that left its whole result is done, though the system still lists it.
TEST(BatchExecutor, CutsBatchesAtTheLimitAndTakesWhatFinishedWhateverTheQueueSays) {
    covrun_test::TempDir dir;
    ExperimentOptions options;
    options.progress = false;
    FakeBatch batch(options, {{"done"}, {"linger"}, {"done"}, {"done"}, {"linger"}}, 0);
    batch.set_max_batch(2);
    ASSERT_TRUE(batch.open(dir / "batches"));
    const auto results = batch.run(echo_tasks(5), "echo");
    ASSERT_TRUE(results) << results.error().message();
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE((*results)[i].failure);
        ASSERT_EQ((*results)[i].records.size(), 1u);
        EXPECT_EQ((*results)[i].records[0].at("task"), i);
    }
    EXPECT_EQ(batch.batch_sizes, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_EQ(batch.cancels, 0);
    batch.release();
}

// A run whose working directory goes away under it fails its task, which
// is tried again, not its program; out of retries, its run is reported as
// the machine's failure. A program that fails by itself is its own record
// at the first attempt.
TEST(BatchExecutor, ARunLostWithItsDirectoryIsTriedAgainAndNeverItsProgramsFailure) {
    covrun_test::TempDir dir, scripts;
    // Moves its directory away at its first run, as a shared directory
    // that goes away for a while does; then the protocol fixture.
    const std::string hides = scripts / "hides.sh", fails = scripts / "fails.sh";
    covrun_test::write_file(hides, fmt::format("#!/bin/sh\nif [ ! -e '{0}' ]; then : > '{0}'; mv \"$PWD\" \"$PWD.away\"; fi\n"
                                               "exec '{1}'\n",
                                               scripts / "hidden", covrun_test::fixture("fixture_ref")));
    covrun_test::write_file(fails, "#!/bin/sh\nexit 3\n");
    ::chmod(hides.c_str(), 0755);
    ::chmod(fails.c_str(), 0755);
    const struct {
        std::string program;
        int retries;
        std::vector<std::string> attempts;
        const char *failure;  // of the run; none: it ran
        bool infrastructure;
    } cases[] = {
        {hides, 1, {"run", "run"}, nullptr, false},
        {hides, 0, {"run"}, "vanished during the run", true},
        {fails, 1, {"run"}, "exit", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program + " with " + std::to_string(c.retries) + " retries");
        std::filesystem::remove(scripts / "hidden");
        ExperimentOptions options;
        options.progress = false;
        options.warmup = 0;
        FakeBatch batch(options, {c.attempts}, c.retries);
        ASSERT_TRUE(batch.open(dir / "batches"));
        std::vector<RunRecord> reported;
        const auto runs = run_each({{{"fam", "prog", c.program, true}, "eval-1", nullptr}}, options, batch, "screening",
                                   1, [&](std::size_t, const RunRecord &r) { reported.push_back(r); });
        EXPECT_EQ(bool(runs), !c.infrastructure);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].ok(), c.failure == nullptr);
        if (c.failure) {
            EXPECT_NE(reported[0].failure->find(c.failure), std::string::npos) << *reported[0].failure;
        }
        EXPECT_EQ(reported[0].infrastructure, c.infrastructure);
        batch.release();
    }
}

// What a node is given of a program whose values are in a file it writes:
// the file and --max-output travel in the task file, and the node reads the
// file in the run's directory, where it was written, with that cap.
TEST(BatchExecutor, ANodeReadsAValuesFileWithTheCapItWasGiven) {
    covrun_test::TempDir dir, copies;
    const std::string flood = copies / "plain_flood";  // a file of 40,000 values, above 64 KiB
    std::filesystem::copy_file(covrun_test::fixture("fixture_plain"), flood);
    for (const std::size_t cap : {kOutputTail, std::size_t(1) << 20}) {
        SCOPED_TRACE(cap);
        ExperimentOptions options;
        options.progress = false;
        options.warmup = 0;
        options.max_output = cap;
        FakeBatch batch(options, {{"run"}}, 0);
        ASSERT_TRUE(batch.open(dir / "batches"));
        ProgramSpec program{"fam", "plain", flood, true};
        program.values = {true, "", {{"out.txt", ""}}};
        std::vector<RunRecord> reported;
        const auto runs = run_each({{program, "eval-1", nullptr}}, options, batch, "screening", 1,
                                   [&](std::size_t, const RunRecord &r) { reported.push_back(r); });
        ASSERT_TRUE(runs) << runs.error().message();
        ASSERT_EQ(reported.size(), 1u);
        if (cap == kOutputTail) {
            ASSERT_FALSE(reported[0].ok());
            EXPECT_NE(reported[0].failure->find("raise --max-output"), std::string::npos) << *reported[0].failure;
        } else {
            EXPECT_TRUE(reported[0].ok()) << *reported[0].failure;
            EXPECT_EQ(reported[0].logged.size(), 40000u);
        }
        batch.release();
    }
}

// The timing's tasks take the race's time limit and their own options on
// top of the others'; no task is --exclusive unless asked.
TEST(SlurmSettings, TheTimingsTasksHaveLimitsOfTheirOwn) {
    SlurmSettings s;
    s.options = {"--constraint=avx2"};
    const SlurmSettings same = timing_settings(s);
    EXPECT_EQ(same.time, s.time);
    EXPECT_EQ(same.options, s.options);
    s.time_race = "15";
    s.timing_options = {"--exclusive"};
    const SlurmSettings t = timing_settings(s);
    EXPECT_EQ(t.time, "15");
    EXPECT_EQ(t.options, (std::vector<std::string>{"--constraint=avx2", "--exclusive"}));
    EXPECT_TRUE(t.timing_options.empty());
}

// An interrupt cancels the batches once and fails what had not finished; in
// a child, since the interrupt stays.
TEST(BatchExecutor, InterruptCancelsWhatRuns) {
    EXPECT_EXIT(
        {
            covrun_test::TempDir dir;
            ExperimentOptions options;
            options.progress = false;
            FakeBatch batch(options, {{"done"}, {"hang"}}, 3);
            install_interrupt_handler();
            const bool opened = bool(batch.open(dir / "batches"));
            const auto results = batch.run(echo_tasks(2), "echo");
            const bool right = opened && results && !(*results)[0].failure &&
                               (*results)[1].failure == "cancelled: covrun was interrupted" && batch.cancels == 1 &&
                               batch.interrupted();
            std::exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace covrun

namespace covrun_test {
namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Without Slurm's commands, or with a configuration that leads nowhere,
// --executor slurm is one message and status 2, before any program runs.
TEST(CovrunSlurm, RefusesWhenSlurmCannotBeUsed) {
    TempDir conf_dir;
    const struct {
        std::vector<std::string> env;
        const char *message;
    } cases[] = {
        {{"PATH=/nonexistent"}, "the Slurm executor needs Slurm's commands on PATH, and there is no sbatch"},
        {{"SLURM_CONF=" + (conf_dir / "missing.conf")}, "missing.conf', which does not exist"},
        {{"SLURM_CONF="}, "SLURM_CONF is set but empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        if (c.env[0].rfind("SLURM_CONF", 0) == 0 && !covrun::find_on_path("sbatch"))
            GTEST_SKIP() << "Slurm's commands are not installed";
        TempDir cwd;
        const auto r =
            run_covrun({"run", "--executor", "slurm", "--ref", fixture("fixture_ref")}, cwd.path(), 60, c.env);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace covrun_test
