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

// Runs covrun as a child process on small fixture programs in temporary directories, then judges
// its exit status, the text on both output streams and the JSON it wrote. Two helpers build the
// command line: one for fixtures that log values and judge themselves, one for plain programs
// whose values are read from what they print or write. In the JSON the reference comes first among
// the programs and the variants follow in the order given, so the tests address them by index.
// Status 0 means everything was measured, 3 that a program or its values failed, 2 that covrun
// refused the request. Each test makes its own temporary directories, so none depends on another
// having run.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Gives each program two measured runs after one warm-up, a count the progress text and the plan
// are later checked against. The reference is fixed here and must not be repeated in `variants`.
// The library directory is needed because fixture_shared loads liblog.so. `extra` goes last, after
// the common options.
std::vector<std::string> run_args(const std::vector<std::string> &variants, const std::string &work,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"run", "--ref", fixture("fixture_ref")};
    for (const auto &v : variants) a.insert(a.end(), {"--variant", v});
    a.insert(a.end(), {"--runs", "2", "--warmup", "1", "--lib-dir", COVRUN_LIB_DIR, "--work-dir", work});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Keeps the order of the JSON array, so position i belongs to the i-th threshold of the run. A
// missing key makes at() throw, which fails the test instead of passing as false.
std::vector<bool> threshold_passes(const json &program) {
    std::vector<bool> v;
    for (const auto &t : program.at("threshold_verdicts")) v.push_back(t.at("pass").get<bool>());
    return v;
}

// The widest path through a run: all four output formats at once, then the JSON fed back through
// `covrun report`. The variants are chosen so that their errors fall between different thresholds,
// and one of them loads its runtime as a shared library.
TEST(CovrunRun, MeasuresVariantsAgainstTheReference) {
    TempDir cwd, work;
    auto r = run_covrun(run_args({fixture("fixture_close"), fixture("fixture_far"), fixture("fixture_shared")},
                                 work.path(),
                                 {"--json", "r.json", "--csv", "r.csv", "--markdown", "r.md", "--plot", "r.svg"}),
                        cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Off a terminal the compact table keeps to 100 columns.
    EXPECT_TRUE(has(r.out, "rel. err  1e-3 1e-6 1e-9 1e-12")) << r.out;
    // Measures the text between line feeds in bytes, so a multi-byte character such as the
    // multiplication sign counts more than once and the check is stricter than 100 columns. Text
    // after the last line feed is not measured.
    for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 100u) << r.out.substr(start, end - start);
    // 12 is 4 programs, the reference included, times 3 runs: one warm-up and two measured. The
    // progress count therefore includes warm-ups, while the JSON further down lists two runs per
    // program.
    EXPECT_TRUE(has(r.err, "covrun: running 12/12")) << r.err;  // plain progress lines off a terminal

    const json doc = json::parse(read_file(cwd / "r.json"));
    EXPECT_TRUE(doc.at("times_comparable").get<bool>());
    const json &fam = doc.at("families").at(0);
    EXPECT_EQ(fam.at("family"), "fixture");
    EXPECT_EQ(fam.at("ideal").at("token"), "0000000000000080FF3F");
    const json &p = fam.at("programs");
    ASSERT_EQ(p.size(), 4u);
    // Rows stand in the order of the command line, the reference first. A threshold passes when
    // the relative error is within it: 1e-8 is within 1e-6 but not 1e-9, and 2^-40, about 9.1e-13,
    // just fits under 1e-12.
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
        // The warm-up run leaves no time behind: with one warm-up and two measured runs, two times
        // are listed.
        EXPECT_EQ(p[i].at("kernel_ns").at("runs").size(), 2u);
        EXPECT_TRUE(p[i].at("failure").is_null());
    }
    // Index 2 is fixture_far, the second variant. The line after it takes the reference, whose
    // speedup is measured against itself and so must be 1.
    EXPECT_DOUBLE_EQ(p[2].at("rel_error").get<double>(), 0.01);
    EXPECT_DOUBLE_EQ(p[0].at("speedup").get<double>(), 1.0);

    // covrun report shows what covrun run --json wrote again, row for row;
    // only alone, for it is a whole result.
    const auto report = run_covrun({"report", cwd / "r.json", "--json", work / "again.json"}, cwd.path());
    ASSERT_EQ(report.status, 0) << report.err;
    const json again = json::parse(read_file(work / "again.json"));
    // again.json was written to the work directory so that the listing of cwd at the end shows
    // just the four files of the first run. It has to go before the work directory is checked to
    // be empty.
    fs::remove(work / "again.json");
    EXPECT_EQ(again.at("thresholds"), doc.at("thresholds"));
    const json &q = again.at("families").at(0).at("programs");
    ASSERT_EQ(q.size(), 4u);
    // The values are compared as JSON, numbers included, so whatever report reads and writes again
    // must survive the round trip without losing a digit.
    for (std::size_t i = 0; i < 4; ++i)
        for (const char *key : {"program", "value", "entries", "threshold_verdicts", "own_verdict", "speedup", "kernel_ns"})
            EXPECT_EQ(q[i].at(key), p[i].at(key)) << key << " of " << p[i].at("program");
    // The file is a valid input by itself, as the call before showed; what is refused is giving it
    // beside another, even beside itself.
    const auto both = run_covrun({"report", cwd / "r.json", cwd / "r.json"}, cwd.path());
    EXPECT_EQ(both.status, 2);
    EXPECT_TRUE(has(both.err, "is a whole result, as covrun run --json writes it: give it alone")) << both.err;

    const std::string csv = read_file(cwd / "r.csv");
    // Five line feeds: one for each of the four programs and one line more.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
    EXPECT_TRUE(has(read_file(cwd / "r.md"), "| fixture | fixture_far |"));
    // Only what was asked for is left behind; the working directories are gone.
    EXPECT_EQ(list_dir(cwd.path()), (std::vector<std::string>{"r.csv", "r.json", "r.md", "r.svg"}));
    // Checked after both covrun run and covrun report, so a directory left behind by either would
    // show here.
    EXPECT_EQ(list_dir(work.path()), std::vector<std::string>{});
}

// fixture_far is 0.01 away from an ideal of 1.0. Against an absolute tolerance of 0.001 its own
// verdict is false; of the two thresholds asked for, 0.1 admits it and 1e-9 does not.
TEST(CovrunRun, AbsoluteTolerance) {
    TempDir cwd, work;
    auto r = run_covrun(run_args({fixture("fixture_far")}, work.path(),
                                 {"--absolute", "--tolerance", "0.001", "--thresholds", "0.1,1e-9", "--json", "r.json",
                                  "--wide"}),
                        cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "abs. error  rel. error  ulp (double)  own    abs 1e-1  abs 1e-9")) << r.out;
    const json fam = json::parse(read_file(cwd / "r.json")).at("families").at(0);
    // Shows that 0.001 is parsed straight to extended precision; going through double would give
    // other digits. It does not tell absolute from relative, since scaling by an ideal of 1.0
    // would give the same delta.
    EXPECT_EQ(fam.at("delta").at("decimal"), "+9.99999999999999999958e-04");  // 0.001 in extended
    const json &far = fam.at("programs").at(1);
    EXPECT_FALSE(far.at("own_verdict").get<bool>());
    EXPECT_EQ(threshold_passes(far), (std::vector<bool>{true, false}));
}

// Separates two kinds of failure. A program that starts and then goes wrong costs its own row and
// gives status 3; a path that cannot be run at all is refused with status 2.
TEST(CovrunRun, ReportsEveryKindOfFailingProgram) {
    // A directory apart from cwd and work, because both of those must be empty at the end of each
    // case. Nothing ever creates `missing` in it.
    TempDir outside;
    write_file(outside / "not_executable", "#!/bin/sh\n");
    const struct {
        std::string variant;
        int status;
        std::vector<std::string> messages;
    } cases[] = {
        {fixture("fixture_crash"), 3, {"fixture_crash", "crashed: killed by signal SIGSEGV (Segmentation fault)"}},
        {fixture("fixture_hang"), 3, {"exceeded its timeout of 0.5 s and was killed"}},
        {fixture("fixture_nofiles"), 3, {"left no sat.cov", "it logged nothing and follows no protocol of covrun's", "--values stdout"}},
        {fixture("fixture_noscore"), 3, {"left no score.cov"}},
        {fixture("fixture_exit3"), 3, {"exited with status 3", "fixture: giving up"}},
        {outside / "missing", 2, {"does not exist"}},
        {outside / "not_executable", 2, {"is not executable"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variant);
        TempDir cwd, work;
        // The failing program is given ahead of fixture_close, so a run that stopped at the first
        // failure would lose the good variant and be noticed. The half-second timeout keeps the
        // hanging fixture short, and its message quotes that value.
        auto r = run_covrun(run_args({c.variant, fixture("fixture_close")}, work.path(), {"--timeout", "0.5"}),
                            cwd.path(), 60);
        EXPECT_EQ(r.status, c.status);
        for (const auto &m : c.messages) EXPECT_TRUE(has(r.err, m)) << r.err;
        // The table is examined just for the cases where programs ran; the refused paths are
        // judged by status and message.
        if (c.status == 3) {
            // The other programs are still measured and shown.
            EXPECT_TRUE(has(r.out, "FAILED")) << r.out;
            EXPECT_TRUE(has(r.out, "fixture_close")) << r.out;
        }
        EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{});
        EXPECT_EQ(list_dir(work.path()), std::vector<std::string>{});
    }
}

// Without an ideal value no variant can be judged, so a failing reference fails the run even
// though the variant is sound. The three parts are a reference that crashes, one that logs a NaN,
// and a library directory without the library.
TEST(CovrunRun, FailingReferenceAndMissingLibrary) {
    TempDir cwd, work;
    auto r = run_covrun({"run", "--ref", fixture("fixture_crash"), "--variant", fixture("fixture_close"), "--work-dir",
                         work.path()},
                        cwd.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "fixture_crash (reference run): crashed")) << r.err;

    // This reference gets as far as logging a value, so the failure lies in the value: no error
    // can be measured against a NaN.
    auto nan = run_covrun({"run", "--ref", fixture("fixture_nan"), "--variant", fixture("fixture_close"), "--work-dir",
                           work.path()},
                          cwd.path());
    EXPECT_EQ(nan.status, 3);
    EXPECT_TRUE(has(nan.err, "fixture_nan logged +nan")) << nan.err;
    EXPECT_TRUE(has(nan.err, "no finite ideal value")) << nan.err;

    // The empty cwd serves as the library directory. fixture_ref has its runtime compiled in, so
    // it is fixture_shared that needs liblog.so from there, and its absence is a refused argument,
    // status 2.
    auto lib = run_covrun({"run", "--ref", fixture("fixture_ref"), "--variant", fixture("fixture_shared"), "--lib-dir",
                           cwd.path()},
                          cwd.path());
    EXPECT_EQ(lib.status, 2);
    EXPECT_TRUE(has(lib.err, "holds no liblog.so")) << lib.err;
}

// Puts a space into each path covrun has to pass on: both programs, the working directory, the
// current directory and the JSON file. The shared variant is used so that the library must also be
// found for a program copied elsewhere.
TEST(CovrunRun, PathsWithSpaces) {
    TempDir base;
    const std::string bin = base / "bin dir", work = base / "work dir", cwd = base / "cwd dir";
    for (const auto &d : {bin, work, cwd}) fs::create_directories(d);
    fs::copy_file(fixture("fixture_ref"), bin + "/my ref");
    fs::copy_file(fixture("fixture_shared"), bin + "/my variant");
    // The JSON path is relative and is expected under the current directory given to covrun, not
    // under the work directory.
    auto r = run_covrun({"run", "--ref", bin + "/my ref", "--variant", bin + "/my variant", "--runs", "1", "--warmup",
                         "0", "--lib-dir", COVRUN_LIB_DIR, "--work-dir", work, "--json", "out file.json"},
                        cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "my variant")) << r.out;
    const json doc = json::parse(read_file(cwd + "/out file.json"));
    EXPECT_TRUE(doc.at("families").at(0).at("programs").at(1).at("own_verdict").get<bool>());
}

// Overlapping runs disturb each other's times, so the report must say so in three places: a note,
// an asterisk beside the speedup and a flag in the JSON. Accuracy does not depend on timing, hence
// the verdict of fixture_far at index 2 is still checked.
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
    // The record directory is given as "./recs" on purpose: joined to the current directory
    // unchanged, it would leave "/./" in the plan's absolute paths.
    auto plan = run_covrun(run_args({fixture("fixture_far")}, work.path(), {"--print-plan", "--record-dir", "./recs"}),
                           cwd.path());
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_FALSE(has(plan.out, "/./")) << plan.out;  // paths as plain as they are absolute
    std::vector<std::string> lines;
    // Collects only text ended by a line feed, so a last command without one would be missing from
    // the count below.
    for (std::size_t p = 0, nl; (nl = plan.out.find('\n', p)) != std::string::npos; p = nl + 1)
        lines.push_back(plan.out.substr(p, nl - p));
    // The command line also asks for one warm-up, which adds no line of its own to the plan.
    ASSERT_EQ(lines.size(), 4u) << plan.out;  // 2 runs x 2 programs
    for (const auto &line : lines) {
        EXPECT_TRUE(has(line, " exec ")) << line;
        // Each line goes through a real shell, so its quoting is tested too, and one after
        // another, as separate covrun processes that share nothing but the record directory.
        EXPECT_EQ(std::system(("cd '" + cwd.path() + "' && " + line).c_str()), 0) << line;
    }
    std::vector<std::string> report{"report", "--json", "r.json"};
    for (const auto &f : list_dir(cwd / "recs")) report.push_back("recs/" + f);
    auto r = run_covrun(report, cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "fixture_far")) << r.out;
    const json p = json::parse(read_file(cwd / "r.json")).at("families").at(0).at("programs");
    ASSERT_EQ(p.size(), 2u);
    // The two runs of a program come from two record files; report has to join them under one
    // program instead of showing it twice.
    EXPECT_EQ(p[1].at("kernel_ns").at("runs").size(), 2u);
    EXPECT_FALSE(p[1].at("own_verdict").get<bool>());
}

}  // namespace
}  // namespace covrun_test

namespace covrun_test {
namespace {

// covrun run on a plain program and its lowering to float, `extra` after
// the common options; JSON in r.json.
Invocation run_plain(const TempDir &cwd, const std::string &ref, std::vector<std::string> extra,
                     const std::string &variant = fixture("fixture_plain_float")) {
    // The work directory is cwd itself, so callers can't expect cwd to hold nothing but r.json.
    // One run without warm-up is enough, since these tests look at values and not at times.
    std::vector<std::string> a{"run", "--ref", ref, "--variant", variant, "--runs", "1", "--warmup", "0",
                               "--lib-dir", COVRUN_LIB_DIR, "--work-dir", cwd.path(), "--json", cwd / "r.json"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run_covrun(a, cwd.path());
}

// A copy of the plain fixture whose name tells it what to do.
std::string plain_copy(const TempDir &dir, const std::string &name) {
    // The name is the fixture's only instruction, so the copy must keep it exactly. Overwriting
    // lets the same name be made twice in one directory.
    const std::string path = dir / name;
    fs::copy_file(fixture("fixture_plain"), path, fs::copy_options::overwrite_existing);
    return path;
}

// Two hand-made variants of a plain program side by side, whichever way
// their values are read: printed (every floating-point number, the count
// beside them left out, or what a regex picks), or written to a file (every
// number, exact in %a, or a regex's; several files one after another).
TEST(CovrunRun, ComparesPlainProgramsByTheValuesTheyPrintOrWrite) {
    // `entries` is the number of values expected per program. In the last case the regex picks one
    // value from out.txt and the second option reads the whole file, two values, giving 1 + 2 = 3;
    // "./out.txt" names the same file.
    const struct {
        const char *name;
        std::vector<std::string> values;
        std::size_t entries;
    } cases[] = {
        {"stdout", {"--values", "stdout"}, 1},
        {"regex", {"--values-regex", "^sum (\\S+)$"}, 1},
        {"file", {"--values", "file:out.txt"}, 2},
        {"files", {"--values", "file:out.txt:^(\\S+p\\+0)$", "--values", "file:./out.txt"}, 3},
    };
    std::string exact;  // the sum's token, as the files give it
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cwd;
        const auto r = run_plain(cwd, fixture("fixture_plain"), c.values);
        ASSERT_EQ(r.status, 0) << r.err;
        const json fam = json::parse(read_file(cwd / "r.json")).at("families").at(0);
        ASSERT_EQ(fam.at("ideal_entries").size(), c.entries) << fam.at("ideal_entries");
        const json &p = fam.at("programs");
        EXPECT_EQ(threshold_passes(p[0]), (std::vector<bool>{true, true, true, true}));
        // The float variant's error lies between 1e-6 and 1e-9, where single-precision rounding,
        // about 6e-8, belongs. Reading the values in a coarser way would change this pattern.
        EXPECT_EQ(threshold_passes(p[1]), (std::vector<bool>{true, true, false, false})) << p[1];
        EXPECT_TRUE(p[1].at("own_verdict").is_null());  // a plain program has no verdict of its own
        // More than one entry marks the cases that read a file. The first of them stores the token
        // of entry 0 and the next must give the same bits, although there a regex picked the
        // value.
        if (c.entries > 1) {
            const std::string token = fam.at("ideal_entries").at(0).at("token");
            if (exact.empty()) exact = token;
            EXPECT_EQ(token, exact);
        }
    }
}

// What a plain program lacks is named: the file it never wrote, values it
// never printed, or more output than --max-output reads, which then reads it.
TEST(CovrunRun, APlainProgramWithoutItsValuesIsNamedAndMaxOutputRaisesTheCap) {
    TempDir copies;
    const std::string quiet = plain_copy(copies, "plain_quiet"), flood = plain_copy(copies, "plain_flood");
    // The flood fixture fails twice at the default cap, on its output and on its file, and passes
    // both ways once the cap is 1M. The entry counts then prove that everything was read, not just
    // the part below the old cap.
    const struct {
        std::string ref;
        std::vector<std::string> args;
        int status;
        std::string message;
        std::size_t entries = 0;  // of a run that passes
    } cases[] = {
        {quiet, {"--values", "file:out.txt"}, 3, "plain_quiet (reference run): left no out.txt"},
        {quiet, {"--values", "stdout"}, 3, "printed no floating-point number"},
        {flood, {"--values", "stdout"}, 3,
         "printed more than 64 KiB on standard output, more than covrun keeps to read its values from; raise "
         "--max-output"},
        {flood, {"--values", "file:out.txt"}, 3, "more than covrun reads to take its values from (64 KiB); raise --max-output"},
        {fixture("fixture_plain"), {"--values", "stdout", "--max-output", "10"}, 3,
         "printed more than 10 bytes on standard output"},
        {flood, {"--values", "stdout", "--max-output", "1M"}, 0, "", 20000},
        {flood, {"--values", "file:out.txt", "--max-output", "1M"}, 0, "", 40000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        TempDir cwd;
        // The same program serves as reference and variant, so both sides have the same number of
        // values when the run passes.
        const auto r = run_plain(cwd, c.ref, c.args, c.ref);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        if (c.status == 0) {
            const json fam = json::parse(read_file(cwd / "r.json")).at("families").at(0);
            EXPECT_EQ(fam.at("ideal_entries").size(), c.entries);
        }
    }
}

// The options of values and tolerances are refused before anything runs,
// each with what to give instead.
TEST(CovrunRun, RefusesValueAndToleranceOptionsThatCannotHold) {
    // "a/../../out.txt" does not begin with "..", yet a/.. cancels out and the remaining step
    // leaves the directory, so the path has to be resolved before it is judged. The "(" case is an
    // unclosed group.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--values", "file:/tmp/out.txt"}, "--values 'file:/tmp/out.txt': the path is absolute; name the file relative"},
        {{"--values", "file:../out.txt"}, "the path leaves the run directory"},
        {{"--values", "file:a/../../out.txt"}, "the path leaves the run directory"},
        {{"--values", "file:"}, "--values 'file:': no file named"},
        {{"--values", "file:sub/"}, "the path names a directory"},
        {{"--values", "file:out.txt:("}, "--values 'file:out.txt:(': '(' is not a regular expression"},
        {{"--values", "stdout", "--values", "file:out.txt"}, "from standard output or from files, not both"},
        {{"--values", "file:out.txt", "--values-regex", "x"}, "give a file's regular expression as --values file:PATH:REGEX"},
        {{"--values", "logs"}, "--values 'logs': log (log.cov and score.cov, the default), stdout or file:PATH[:REGEX]"},
        {{"--max-output", "0"}, "--max-output: '0' is no size of at least 1 byte: give bytes, or a number with K"},
        {{"--max-output", "lots"}, "--max-output: 'lots' is no size of at least 1 byte"},
        {{"--rtol", "1e-3", "--tolerance", "1e-3"}, "--tolerance excludes --rtol"},
        {{"--atol", "1e-3", "--absolute"}, "--absolute makes --tolerance the atol: give --rtol and --atol instead"},
        {{"--values", "stdout", "--print-plan"}, "--print-plan with --values: the plan's runs read log.cov"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        TempDir cwd;
        const auto r = run_plain(cwd, fixture("fixture_plain"), c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        // The common options ask for r.json, so its absence shows that covrun stopped before
        // writing a result.
        EXPECT_FALSE(fs::exists(cwd / "r.json"));
    }
}

// --rtol, --atol and --per-entry judge every entry as covrun tune does: one
// column of verdicts, a single entry's own tolerance beside the rest, and a
// file that names an entry the reference does not have is the family's
// failure.
TEST(CovrunRun, RtolAtolAndPerEntryJudgeEachEntry) {
    TempDir cwd;
    // A line holds an entry number followed by two tolerances, and the rest after # is ignored.
    // Numbering starts at 0, so this loosens the first value alone.
    write_file(cwd / "first.tol", "0 0 1e-3  # the sum itself: to 1e-3\n");
    write_file(cwd / "sixth.tol", "5 0 1\n");
    // Zero and null differ here: 0 means entry 0 fails, null that none does. At 1e-12 the float
    // variant fails at once; an atol of 1e-3 admits all its entries; loosening entry 0 alone moves
    // the first failure to entry 1. The column keeps the rtol's name in all three.
    const struct {
        std::vector<std::string> args;
        std::string column;
        json failing;  // the float variant's first failing entry, or null
    } cases[] = {
        {{"--rtol", "1e-12"}, "1e-12", 0},
        {{"--rtol", "1e-12", "--atol", "1e-3"}, "1e-12", nullptr},
        {{"--rtol", "1e-12", "--per-entry", cwd / "first.tol"}, "1e-12", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args{"--values", "file:out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_plain(cwd, fixture("fixture_plain"), args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, c.column)) << r.out;
        const json p = json::parse(read_file(cwd / "r.json")).at("families").at(0).at("programs");
        // With these options the default four thresholds give way to a single verdict per program.
        ASSERT_EQ(p[1].at("threshold_verdicts").size(), 1u);
        EXPECT_EQ(p[0].at("threshold_verdicts").at(0).at("pass"), true);
        EXPECT_EQ(p[1].at("threshold_verdicts").at(0).at("failing_entry"), c.failing) << p[1];
    }
    // The file itself is well formed. That entry 5 is out of range, with just entries 0 and 1
    // logged, is known once the reference has run, hence status 3 and not the 2 of a refused
    // option.
    const auto r = run_plain(cwd, fixture("fixture_plain"), {"--values", "file:out.txt", "--per-entry", cwd / "sixth.tol"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "sixth.tol: entry 5 is named, but the reference logged 2 values")) << r.err;
}

}  // namespace
}  // namespace covrun_test
