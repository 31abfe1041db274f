// covrun's statistics and warnings on scripted programs whose kernel times
// are fixed, so that every median, interval and warning is known.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>

namespace covrun_test {
namespace {

using nlohmann::json;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Messages as one line each: a long one is wrapped, its later lines indented
// under the first one's text, and no line wider than the width.
std::string unwrapped(const std::string &err) {
    std::string joined;
    std::size_t p = 0;
    for (std::size_t nl; (nl = err.find('\n', p)) != std::string::npos; p = nl + 1) {
        const std::string line = err.substr(p, nl - p);
        // The width is counted in bytes, so the 8 is slack for characters of several bytes.
        EXPECT_LE(line.size(), 100u + 8) << line;  // 100 columns; "×" and "–" take more than one byte
        const bool continued = line.rfind("        ", 0) == 0;
        if (!joined.empty()) joined.push_back(continued ? ' ' : '\n');
        joined.append(line, continued ? 8 : 0, std::string::npos);
    }
    return joined + err.substr(p);
}

// Scripted times are in nanoseconds, so 10 * ms is ten million.
constexpr long long ms = 1000000;

// Warm-up is off, so the first scripted time belongs to a measured run and not to a discarded one.
// The extra arguments go last, after the fixed options.
std::vector<std::string> run_args(const std::string &ref, const std::vector<std::string> &variants, int runs,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"run", "--ref", ref};
    for (const auto &v : variants) a.insert(a.end(), {"--variant", v});
    a.insert(a.end(), {"--runs", std::to_string(runs), "--warmup", "0", "--json", "r.json"});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// A null would throw here, so a missing interval has to be tested with is_null instead.
std::vector<double> numbers(const json &j) { return j.get<std::vector<double>>(); }

// Each program is scripted to set off particular warnings, and the reference none. All are
// measured against a constant 10 ms, which makes the ratio of each round easy to work out by hand.
TEST(CovrunStatistics, KnownTimesGiveKnownFigures) {
    Script s;
    TempDir cwd;
    // The reference's first score is for the run that finds the ideal value.
    const auto ref = s.program("ref", "1", {10 * ms});
    const auto half = s.program("half", "1", {5 * ms, 5 * ms, 4 * ms, 5 * ms, 6 * ms});
    // Four equal times make the median absolute deviation 0, so the 50 ms run has to be flagged
    // although the usual Z-score would divide by zero.
    const auto noisy = s.program("noisy", "1", {10 * ms, 10 * ms, 10 * ms, 10 * ms, 50 * ms});
    // The later runs, 10, 11, 10 and 12 ms, have the median 10.5 ms. The first took 30 ms, well
    // above 1.5 times that, 15.75 ms.
    const auto cold = s.program("cold", "1", {30 * ms, 10 * ms, 11 * ms, 10 * ms, 12 * ms});
    const auto tiny = s.program("tiny", "1", {100});
    auto r = run_covrun(run_args(ref, {half, noisy, cold, tiny}, 5), cwd.path(), 120, s.env());
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(read_file(cwd / "r.json"));
    const json &p = doc.at("families").at(0).at("programs");

    const json &k = p.at(1).at("kernel_ns");  // half: 5, 5, 4, 5, 6 ms
    EXPECT_EQ(k.at("mean").get<double>(), 5e6);
    // The sample deviation, divided by n - 1: the squared distances from the mean 5 are 0, 0, 1, 0
    // and 1, and 2 / 4 is 0.5.
    EXPECT_DOUBLE_EQ(k.at("stddev").get<double>(), std::sqrt(0.5) * 1e6);
    EXPECT_EQ(k.at("median").get<double>(), 5e6);
    EXPECT_EQ(k.at("min").get<double>(), 4e6);
    EXPECT_EQ(k.at("max").get<double>(), 6e6);
    EXPECT_EQ(k.at("runs").size(), 5u);
    EXPECT_EQ(p.at(1).at("wall_ns").at("runs").size(), 5u);
    // Per-round ratios 2, 2, 2.5, 2, 1.67: the median 2, and a resample's
    // median is the smallest (or the largest) one about 6 % of the time.
    EXPECT_EQ(p.at(1).at("speedup").get<double>(), 2.0);
    // About 6 % is more than the 2.5 % that a 95 % interval leaves out at each end, so its bounds
    // are the extreme ratios, 10/6 and 10/4. The comparison can be exact because 10.0 / 6 rounds
    // to the same double as 10e6 / 6e6.
    EXPECT_EQ(numbers(p.at(1).at("speedup_ci95")), (std::vector<double>{10.0 / 6, 2.5}));
    // The reference is compared with itself, so the ratio is 1 in every round.
    EXPECT_EQ(numbers(p.at(0).at("speedup_ci95")), (std::vector<double>{1, 1}));
    // One slow run of five is enough to carry the upper bound to 50 ms, while the median stays at
    // 10 ms.
    EXPECT_EQ(numbers(p.at(2).at("kernel_ns").at("median_ci95")), (std::vector<double>{10e6, 50e6}));
    // 10 ms over 100 ns is 100000.
    EXPECT_EQ(p.at(4).at("speedup").get<double>(), 1e5);
    EXPECT_TRUE(has(r.out, "2.00× (1.67–2.50)")) << r.out;
    EXPECT_TRUE(has(r.out, "5.00 ms (4.00–6.00)")) << r.out;  // the median and its interval

    std::vector<std::pair<std::string, std::string>> warnings;
    for (const json &w : doc.at("warnings")) warnings.emplace_back(w.at("program"), w.at("kind"));
    // Comparing whole vectors fixes the order, by program and then by kind, and fails on any
    // additional warning, such as one for the reference.
    EXPECT_EQ(warnings, (std::vector<std::pair<std::string, std::string>>{
                            {"half", "wide_interval"},
                            {"noisy", "outlier"},
                            {"noisy", "wide_interval"},
                            {"cold", "slow_first_run"},  // and not an outlier as well
                            {"cold", "wide_interval"},
                            {"tiny", "short_kernel"},
                        }));
    // Long messages are wrapped in the output, so they are looked up in the unwrapped text. The
    // 42% is the interval's width over the speedup: (2.50 - 1.67) / 2.00.
    for (const std::string m : {
             "covrun: warning: half: the 95% interval of the speedup, 1.67–2.50, spans 42% of the speedup 2.00×",
             "covrun: warning: noisy: 1 of 5 kernel times is a statistical outlier (modified Z-score above 3.5, from "
             "the median absolute deviation): run 5 (50.0 ms); median 10.0 ms.",
             "covrun: warning: cold: the first run took 30.0 ms, more than 1.5 times the median of the others "
             "(10.5 ms)",
             "covrun: warning: tiny: the median kernel time, 100 ns, is under 1000 times the clock's resolution",
         })
        EXPECT_TRUE(has(unwrapped(r.err), m)) << m << "\n" << r.err;

    const json &context = doc.at("context");
    for (const char *key : {"covrun_version", "covlog_version", "date", "host", "cpu_model", "kernel", "compiler",
                            "build_type", "flags"})
        EXPECT_FALSE(context.at(key).get<std::string>().empty()) << key;
    EXPECT_GT(context.at("cores").get<int>(), 0);
    EXPECT_GT(context.at("clock_resolution_ns").get<int64_t>(), 0);
    EXPECT_EQ(context.at("command_line").at(1), "run");
    EXPECT_TRUE(has(context.at("flags").get<std::string>(), "-ffp-contract=off"));
    // 2026-12-21T13:02:37+00:00
    EXPECT_EQ(context.at("date").get<std::string>().size(), 25u) << context.at("date");
}

TEST(CovrunStatistics, FewerThanThreeRunsGiveNoInterval) {
    Script s;
    TempDir cwd;
    auto r = run_covrun(run_args(s.program("ref", "1", {10 * ms}), {s.program("half", "1", {5 * ms})}, 2),
                        cwd.path(), 120, s.env());
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(read_file(cwd / "r.json"));
    const json &half = doc.at("families").at(0).at("programs").at(1);
    EXPECT_EQ(half.at("speedup").get<double>(), 2.0);
    EXPECT_TRUE(half.at("speedup_ci95").is_null());
    EXPECT_TRUE(half.at("kernel_ns").at("median_ci95").is_null());
    // The one warning concerns the whole invocation, so its program is null. Without an interval
    // there is none to call wide either.
    ASSERT_EQ(doc.at("warnings").size(), 1u);
    EXPECT_TRUE(doc.at("warnings").at(0).at("program").is_null());
    EXPECT_EQ(doc.at("warnings").at(0).at("kind"), "few_runs");
    EXPECT_TRUE(has(unwrapped(r.err), "covrun: warning: 2 runs of each program: with fewer than 3 there are no confidence "
                           "intervals"))
        << r.err;
    // The line feed right after the sign shows that no interval in parentheses follows the
    // speedup.
    EXPECT_TRUE(has(r.out, " 2.00×\n")) << r.out;
}

TEST(CovrunStatistics, PinRunsEveryProgramOnOneCpu) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // CPU 0 may be closed to this process, in a container for example, so the test takes the
    // lowest CPU that its own affinity mask allows.
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    Script s;
    TempDir cwd;
    auto r = run_covrun(run_args(s.program("ref"), {s.program("var")}, 1, {"--pin", std::to_string(cpu)}), cwd.path(),
                        120, s.env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole text is compared, so a program that reports a different or a further CPU fails.
    EXPECT_EQ(s.cpus("ref"), std::to_string(cpu) + "\n");
    EXPECT_EQ(s.cpus("var"), std::to_string(cpu) + "\n");
    const json doc = json::parse(read_file(cwd / "r.json"));
    EXPECT_EQ(doc.at("pin"), cpu);
    EXPECT_EQ(doc.at("context").at("pinned_cpu"), cpu);

    // A CPU covrun may not use is a usage error, before anything runs.
    Script none;
    auto bad = run_covrun(run_args(none.program("ref"), {none.program("var")}, 1, {"--pin", "99999"}), cwd.path(), 60,
                          none.env());
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(has(bad.err, "covrun: --pin 99999: no such CPU for covrun, which may run on CPUs ")) << bad.err;
    // The CPU itself is valid this time; it is the combination with two jobs at once that must be
    // refused.
    auto shared = run_covrun(run_args(none.program("ref2"), {none.program("var2")}, 1,
                                      {"--pin", std::to_string(cpu), "--jobs", "2"}),
                             cwd.path(), 60, none.env());
    EXPECT_EQ(shared.status, 2);
    EXPECT_TRUE(has(shared.err, "the runs would share one CPU")) << shared.err;
    // The refusal has to come before the reference is started even once.
    EXPECT_EQ(none.runs("ref2"), 0);
}

}  // namespace
}  // namespace covrun_test
