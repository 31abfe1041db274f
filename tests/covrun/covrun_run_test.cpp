// `covrun run` end to end on fixture programs that follow the harness
// protocol, and on fixtures that crash, hang, fail or leave no files.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace covrun_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<std::string> run_args(const std::vector<std::string> &variants, const std::string &work,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"run", "--ref", fixture("fixture_ref")};
    for (const auto &v : variants) a.insert(a.end(), {"--variant", v});
    a.insert(a.end(), {"--runs", "2", "--warmup", "1", "--lib-dir", COVRUN_LIB_DIR, "--work-dir", work});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::vector<bool> threshold_passes(const json &program) {
    std::vector<bool> v;
    for (const auto &t : program.at("threshold_verdicts")) v.push_back(t.at("pass").get<bool>());
    return v;
}

TEST(CovrunRun, MeasuresVariantsAgainstTheReference) {
    TempDir cwd, work;
    auto r = run_covrun(run_args({fixture("fixture_close"), fixture("fixture_far"), fixture("fixture_shared")},
                                 work.path(),
                                 {"--json", "r.json", "--csv", "r.csv", "--markdown", "r.md", "--plot", "r.svg"}),
                        cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Off a terminal the compact table keeps to 100 columns.
    EXPECT_TRUE(has(r.out, "rel. err  1e-3 1e-6 1e-9 1e-12")) << r.out;
    for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 100u) << r.out.substr(start, end - start);
    EXPECT_TRUE(has(r.err, "covrun: running 12/12")) << r.err;  // plain progress lines off a terminal

    const json doc = json::parse(read_file(cwd / "r.json"));
    EXPECT_TRUE(doc.at("times_comparable").get<bool>());
    const json &fam = doc.at("families").at(0);
    EXPECT_EQ(fam.at("family"), "fixture");
    EXPECT_EQ(fam.at("ideal").at("token"), "0000000000000080FF3F");
    const json &p = fam.at("programs");
    ASSERT_EQ(p.size(), 4u);
    const struct {
        const char *name, *runtime;
        bool own;
        std::vector<bool> thresholds;  // 1e-3, 1e-6, 1e-9, 1e-12
    } expected[] = {
        {"fixture_ref", "compiled in", true, {true, true, true, true}},
        {"fixture_close", "compiled in", true, {true, true, false, false}},  // 1e-8 off
        {"fixture_far", "compiled in", false, {false, false, false, false}}, // 1e-2 off
        {"fixture_shared", "liblog.so", true, {true, true, true, true}},     // 2^-40 off
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(p[i].at("program"), expected[i].name);
        EXPECT_EQ(p[i].at("runtime"), expected[i].runtime);
        EXPECT_EQ(p[i].at("own_verdict").get<bool>(), expected[i].own);
        EXPECT_EQ(threshold_passes(p[i]), expected[i].thresholds);
        EXPECT_EQ(p[i].at("kernel_ns").at("runs").size(), 2u);
        EXPECT_TRUE(p[i].at("failure").is_null());
    }
    EXPECT_DOUBLE_EQ(p[2].at("rel_error").get<double>(), 0.01);
    EXPECT_DOUBLE_EQ(p[0].at("speedup").get<double>(), 1.0);

    // What covrun run --json writes is no record for covrun report, which says so.
    const auto report = run_covrun({"report", cwd / "r.json"}, cwd.path());
    EXPECT_EQ(report.status, 2);
    EXPECT_TRUE(has(report.err, "is what covrun run --json writes")) << report.err;
    EXPECT_TRUE(has(report.err, "it reads the run records of covrun exec (--record FILE)")) << report.err;

    const std::string csv = read_file(cwd / "r.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
    EXPECT_TRUE(has(read_file(cwd / "r.md"), "| fixture | fixture_far |"));
    // Only what was asked for is left behind; the working directories are gone.
    EXPECT_EQ(list_dir(cwd.path()), (std::vector<std::string>{"r.csv", "r.json", "r.md", "r.svg"}));
    EXPECT_EQ(list_dir(work.path()), std::vector<std::string>{});
}

TEST(CovrunRun, AbsoluteTolerance) {
    TempDir cwd, work;
    auto r = run_covrun(run_args({fixture("fixture_far")}, work.path(),
                                 {"--absolute", "--tolerance", "0.001", "--thresholds", "0.1,1e-9", "--json", "r.json",
                                  "--wide"}),
                        cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "abs. error  rel. error  ulp (double)  own    abs 1e-1  abs 1e-9")) << r.out;
    const json fam = json::parse(read_file(cwd / "r.json")).at("families").at(0);
    EXPECT_EQ(fam.at("delta").at("decimal"), "+9.99999999999999999958e-04");  // 0.001 in extended
    const json &far = fam.at("programs").at(1);
    EXPECT_FALSE(far.at("own_verdict").get<bool>());
    EXPECT_EQ(threshold_passes(far), (std::vector<bool>{true, false}));
}

TEST(CovrunRun, ReportsEveryKindOfFailingProgram) {
    TempDir outside;
    write_file(outside / "not_executable", "#!/bin/sh\n");
    const struct {
        std::string variant;
        int status;
        std::vector<std::string> messages;
    } cases[] = {
        {fixture("fixture_crash"), 3, {"fixture_crash", "crashed: killed by signal SIGSEGV (Segmentation fault)"}},
        {fixture("fixture_hang"), 3, {"exceeded its timeout of 0.5 s and was killed"}},
        {fixture("fixture_nofiles"), 3, {"left no sat.cov", "it follows no protocol of covrun's", "--values stdout"}},
        {fixture("fixture_noscore"), 3, {"left no score.cov"}},
        {fixture("fixture_exit3"), 3, {"exited with status 3", "fixture: giving up"}},
        {outside / "missing", 2, {"does not exist"}},
        {outside / "not_executable", 2, {"is not executable"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variant);
        TempDir cwd, work;
        auto r = run_covrun(run_args({c.variant, fixture("fixture_close")}, work.path(), {"--timeout", "0.5"}),
                            cwd.path(), 60);
        EXPECT_EQ(r.status, c.status);
        for (const auto &m : c.messages) EXPECT_TRUE(has(r.err, m)) << r.err;
        if (c.status == 3) {
            // The other programs are still measured and shown.
            EXPECT_TRUE(has(r.out, "FAILED")) << r.out;
            EXPECT_TRUE(has(r.out, "fixture_close")) << r.out;
        }
        EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{});
        EXPECT_EQ(list_dir(work.path()), std::vector<std::string>{});
    }
}

TEST(CovrunRun, FailingReferenceAndMissingLibrary) {
    TempDir cwd, work;
    auto r = run_covrun({"run", "--ref", fixture("fixture_crash"), "--variant", fixture("fixture_close"), "--work-dir",
                         work.path()},
                        cwd.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "fixture_crash (reference run): crashed")) << r.err;

    auto nan = run_covrun({"run", "--ref", fixture("fixture_nan"), "--variant", fixture("fixture_close"), "--work-dir",
                           work.path()},
                          cwd.path());
    EXPECT_EQ(nan.status, 3);
    EXPECT_TRUE(has(nan.err, "fixture_nan logged +nan")) << nan.err;
    EXPECT_TRUE(has(nan.err, "no finite ideal value")) << nan.err;

    auto lib = run_covrun({"run", "--ref", fixture("fixture_ref"), "--variant", fixture("fixture_shared"), "--lib-dir",
                           cwd.path()},
                          cwd.path());
    EXPECT_EQ(lib.status, 2);
    EXPECT_TRUE(has(lib.err, "holds no liblog.so")) << lib.err;
}

TEST(CovrunRun, PathsWithSpaces) {
    TempDir base;
    const std::string bin = base / "bin dir", work = base / "work dir", cwd = base / "cwd dir";
    for (const auto &d : {bin, work, cwd}) fs::create_directories(d);
    fs::copy_file(fixture("fixture_ref"), bin + "/my ref");
    fs::copy_file(fixture("fixture_shared"), bin + "/my variant");
    auto r = run_covrun({"run", "--ref", bin + "/my ref", "--variant", bin + "/my variant", "--runs", "1", "--warmup",
                         "0", "--lib-dir", COVRUN_LIB_DIR, "--work-dir", work, "--json", "out file.json"},
                        cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "my variant")) << r.out;
    const json doc = json::parse(read_file(cwd + "/out file.json"));
    EXPECT_TRUE(doc.at("families").at(0).at("programs").at(1).at("own_verdict").get<bool>());
}

TEST(CovrunRun, ParallelJobsMarkTimesAsNotComparable) {
    TempDir cwd, work;
    auto r = run_covrun(run_args({fixture("fixture_close"), fixture("fixture_far")}, work.path(),
                                 {"--jobs", "3", "--json", "r.json"}),
                        cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "--jobs 3: runs overlapped")) << r.out;
    EXPECT_TRUE(has(r.out, "\u00d7*")) << r.out;
    const json doc = json::parse(read_file(cwd / "r.json"));
    EXPECT_FALSE(doc.at("times_comparable").get<bool>());
    EXPECT_FALSE(doc.at("families").at(0).at("programs").at(2).at("own_verdict").get<bool>());
}

// --print-plan gives one self-contained command per run; their records
// gather into the same table.
TEST(CovrunRun, PlanExecAndReport) {
    TempDir cwd, work;
    auto plan = run_covrun(run_args({fixture("fixture_far")}, work.path(), {"--print-plan", "--record-dir", "./recs"}),
                           cwd.path());
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_FALSE(has(plan.out, "/./")) << plan.out;  // paths as plain as they are absolute
    std::vector<std::string> lines;
    for (std::size_t p = 0, nl; (nl = plan.out.find('\n', p)) != std::string::npos; p = nl + 1)
        lines.push_back(plan.out.substr(p, nl - p));
    ASSERT_EQ(lines.size(), 4u) << plan.out;  // 2 runs x 2 programs
    for (const auto &line : lines) {
        EXPECT_TRUE(has(line, " exec ")) << line;
        EXPECT_EQ(std::system(("cd '" + cwd.path() + "' && " + line).c_str()), 0) << line;
    }
    std::vector<std::string> report{"report", "--json", "r.json"};
    for (const auto &f : list_dir(cwd / "recs")) report.push_back("recs/" + f);
    auto r = run_covrun(report, cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "fixture_far")) << r.out;
    const json p = json::parse(read_file(cwd / "r.json")).at("families").at(0).at("programs");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].at("kernel_ns").at("runs").size(), 2u);
    EXPECT_FALSE(p[1].at("own_verdict").get<bool>());
}

}  // namespace
}  // namespace covrun_test
