// The program's threads and what follows from them: where the count comes
// from, the accuracy phase's jobs, the metric chosen when none is asked for,
// and the warnings when kernel (wall) times scatter while CPU times do not,
// when jobs x threads exceed the cores, and when a program said to be
// single-threaded used several cores. Times are scripted.
#include "export/tune_exports.h"
#include "report/time_spread.h"
#include "tune/program_threads.h"
#include "tune/tune_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace covrun;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(TuneThreads, TheCountComesFromTheOptionElseTheEnvironment) {
    const struct {
        std::optional<int> given;
        const char *env;
        int count;
        const char *from;
    } cases[] = {
        {std::nullopt, nullptr, 1, "default"},
        {std::nullopt, "4", 4, "OMP_NUM_THREADS"},
        {std::nullopt, " 3 ", 3, "OMP_NUM_THREADS"},
        {std::nullopt, "4,2", 4, "OMP_NUM_THREADS"},  // a count per nesting level: the first is the program's
        {2, "8", 2, "--threads"},
        {2, "not a count", 2, "--threads"},  // the option replaces it in the runs' environment
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        const auto t = program_threads(c.given, c.env);
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ(t->count, c.count);
        EXPECT_EQ(t->from, c.from);
    }
    for (const char *bad : {"", "0", "-2", "four", "4x", ",4"}) {
        const auto t = program_threads(std::nullopt, bad);
        ASSERT_FALSE(t) << bad;
        EXPECT_TRUE(has(t.error().message(), std::string("OMP_NUM_THREADS='") + bad + "'")) << t.error().message();
    }
}

// The metric when none is asked for: by the threads, and by how much of the
// reference's run lies outside its kernel.
TEST(TuneThreads, JobsShareTheCoresAndTheMetricFollowsTheThreadsAndTheKernel) {
    EXPECT_EQ(accuracy_jobs(15, 1), 15);
    EXPECT_EQ(accuracy_jobs(15, 4), 3);
    EXPECT_EQ(accuracy_jobs(2, 4), 1);  // at least one
    const struct {
        int threads;
        double kernel_ms, outside_ms;
        Metric metric;
        const char *why;
    } cases[] = {
        {1, 650, 2.5, Metric::cpu, "single-threaded"},
        {1, 20, 2, Metric::cpu, "single-threaded"},  // a tenth outside the kernel, no more
        {1, 20, 2.5, Metric::kernel, "short kernel"},  // its start would pull the CPU time's ratios to 1
        {1, 1.5, 2, Metric::kernel, "short kernel"},
        {1, 0, 0, Metric::cpu, "single-threaded"},  // no evaluation to tell
        {4, 650, 2.5, Metric::kernel, "multithreaded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kernel_ms);
        const MetricChoice m = default_metric(c.threads, int64_t(c.kernel_ms * 1e6), int64_t(c.outside_ms * 1e6));
        EXPECT_EQ(m.metric, c.metric);
        EXPECT_EQ(m.why, c.why);
    }
}

// Runs of a program whose kernel takes `kernel` ms and its process `cpu` ms.
std::vector<RunRecord> runs_of(const std::vector<double> &kernel_ms, const std::vector<double> &cpu_ms) {
    std::vector<RunRecord> runs;
    for (std::size_t i = 0; i < kernel_ms.size(); ++i) {
        RunRecord r;
        r.round = int(i) + 1;
        r.kernel_ns = r.wall_ns = int64_t(kernel_ms[i] * 1e6);
        r.cpu_ns = int64_t(cpu_ms[i] * 1e6);
        runs.push_back(r);
    }
    return runs;
}

TEST(TuneThreads, WallTimesThatScatterWhileCpuTimesStay) {
    const std::vector<double> steady{535, 532, 538, 530, 540, 536};
    const struct {
        const char *what;
        std::vector<double> kernel, cpu;
        bool warned;
    } cases[] = {
        // A loaded machine: the run waits for a core, its CPU time does not grow.
        {"loaded", {800, 2860, 2060, 1400, 2500, 950}, steady, true},
        {"quiet", {531, 529, 534, 527, 536, 533}, steady, false},
        // The work itself varies: both measures scatter alike.
        {"both vary", {800, 2860, 2060, 1400, 2500, 950}, {790, 2850, 2040, 1390, 2490, 940}, false},
        // Scattered, but under the 5 % worth a warning.
        {"a little", {535, 560, 520, 545, 530, 555}, {535, 535, 535, 535, 535, 535}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = time_spread(runs_of(c.kernel, c.cpu));
        ASSERT_TRUE(s);
        EXPECT_EQ(wall_varies_more(*s), c.warned) << s->kernel << " against " << s->cpu;
    }
    // Too few runs for a spread, or runs without a CPU time: nothing to compare.
    EXPECT_FALSE(time_spread(runs_of({800, 2860, 2060, 1400}, {535, 532, 538, 530})));
    auto no_cpu = runs_of(cases[0].kernel, cases[0].cpu);
    for (RunRecord &r : no_cpu) r.cpu_ns.reset();
    EXPECT_FALSE(time_spread(no_cpu));
}

// A search whose reference ran steadily and whose candidate's kernel times
// scattered on a loaded machine, its CPU times not.
TuneResult loaded_search(Metric metric, int threads) {
    TuneResult r;
    r.quantities = {{"x", Precision::double_}};
    r.race.metric = metric;
    r.threads = {threads, threads > 1 ? "--threads" : "default"};
    r.cores = 8;
    r.times.jobs = 8 / threads;
    TimedRow ref, low;
    ref.reference = ref.measured = true;
    ref.assignment = defaults_of(r.quantities);
    ref.runs = runs_of({992, 990, 995, 991, 993, 994}, {640, 641, 639, 642, 640, 641});
    low.measured = low.candidate = true;
    low.assignment = {Precision::float_};
    low.runs = runs_of({800, 2860, 2060, 1400, 2500, 950}, {535, 532, 538, 530, 540, 536});
    r.timing.rows = {ref, low};
    return r;
}

TEST(TuneThreads, AWarningSuggestsTheCpuMetricForASingleThreadedProgram) {
    const auto w = wall_spread_warning(loaded_search(Metric::kernel, 1));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->kind, "wall_varies");
    EXPECT_TRUE(has(w->message, "1 row: x=f (kernel 800.0 ms–2.860 s, deviation 44.8% of the median; CPU 530.0 ms–540.0 ms, 0.6%)")) << w->message;
    EXPECT_TRUE(has(w->message, "--metric cpu")) << w->message;
    // Several threads: CPU time adds them up, so it is no remedy.
    const auto threaded = wall_spread_warning(loaded_search(Metric::kernel, 4));
    ASSERT_TRUE(threaded);
    EXPECT_FALSE(has(threaded->message, "--metric cpu")) << threaded->message;
    // Compared by CPU time already: the scatter is left out.
    EXPECT_FALSE(wall_spread_warning(loaded_search(Metric::cpu, 1)));
}

TEST(TuneThreads, MoreThreadsThanCoresOrUnsaidThreadsAreWarnedAbout) {
    TuneResult r = loaded_search(Metric::cpu, 1);
    EXPECT_TRUE(thread_warnings(r).empty());
    // --jobs 4 of programs of 4 threads on 8 cores.
    r.threads = {4, "--threads"};
    r.times.jobs = 4;
    auto w = thread_warnings(r);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].kind, "oversubscribed");
    EXPECT_TRUE(has(w[0].message, "4 accuracy jobs of 4 threads each asked for 16 cores of 8")) << w[0].message;
    EXPECT_TRUE(has(w[0].message, "--jobs 2 fits")) << w[0].message;
    // Nothing said it runs threads, but its reference used about 3 cores.
    r = loaded_search(Metric::cpu, 1);
    for (RunRecord &run : r.timing.rows[0].runs) run.cpu_ns = 3 * run.wall_ns;
    w = thread_warnings(r);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].kind, "threads");
    EXPECT_TRUE(has(w[0].message, "3.0 times as much CPU time as wall time")) << w[0].message;
    r.threads.from = "OMP_NUM_THREADS";  // said, as 1: it is not second-guessed
    EXPECT_TRUE(thread_warnings(r).empty());
}

TEST(TuneThreads, TheJsonAndTheNotesSayHowItRanAndByWhat) {
    TuneResult r = loaded_search(Metric::kernel, 4);
    r.metric_from = "multithreaded";
    const nlohmann::json j = tune_json(r);
    EXPECT_EQ(j.at("threads"),
              nlohmann::json({{"count", 4}, {"from", "--threads"}, {"accuracy_jobs", 2}, {"timed_alone", true}}));
    EXPECT_EQ(j.at("race").at("metric"), "kernel");
    EXPECT_EQ(j.at("race").at("metric_from"), "multithreaded");
    const std::string note = threads_note(r);
    EXPECT_TRUE(has(note, "threads: 4 a run (--threads, as its OMP_NUM_THREADS); the accuracy phase ran 2 jobs"))
        << note;
    EXPECT_TRUE(has(note, "compared by the kernel's wall time (multithreaded")) << note;
    r.race.metric = Metric::cpu;
    r.metric_from = "--metric";
    EXPECT_EQ(tune_json(r).at("race").at("metric_from"), "--metric");
}

}  // namespace
