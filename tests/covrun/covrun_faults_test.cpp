// covrun run on scripted programs: every logged entry judged, runs that do
// not count, output paths checked before anything runs, plans and records.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace covrun_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Builds a run command line with one measured run and no warmup, which keeps the tests quick. Each
// variant gets its own --variant option, in the order given, and extra goes last. For example ref
// R with variants A and B gives run --ref R --variant A --variant B --runs 1 --warmup 0.
std::vector<std::string> run_args(const std::string &ref, const std::vector<std::string> &variants,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"run", "--ref", ref};
    for (const auto &v : variants) a.insert(a.end(), {"--variant", v});
    a.insert(a.end(), {"--runs", "1", "--warmup", "0"});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Collects one element per threshold, in the report's order: the index of the first entry that
// failed there, or null when none did.
std::vector<json> failing_entries(const json &program) {
    std::vector<json> v;
    for (const auto &t : program.at("threshold_verdicts")) v.push_back(t.at("failing_entry"));
    return v;
}

// The reference logs 1, 2, 3 and these become the ideal values. Variants are then judged over
// exactly those three entries, whether they log fewer, more or the same number.
TEST(CovrunEntries, EveryEntryTheReferenceLoggedIsJudged) {
    Script s;
    TempDir cwd, work;
    const auto ref = s.program("ref", "1 2 3"), wide = s.program("wide", "1 2.5 99"),
               fewer = s.program("fewer", "1 2"), more = s.program("more", "1 2 3 4"),
               same = s.program("same", "1 2 3");
    auto r = run_covrun(run_args(ref, {wide, fewer, more, same}, {"--work-dir", work.path(), "--json", "r.json"}),
                        cwd.path(), 120, s.env());
    ASSERT_EQ(r.status, 0) << r.err;
    const json fam = json::parse(read_file(cwd / "r.json")).at("families").at(0);
    ASSERT_EQ(fam.at("ideal_entries").size(), 3u);
    EXPECT_EQ(fam.at("ideal_entries").at(2).at("decimal"), "+3.00000000000000000000e+00");
    const json &p = fam.at("programs");
    // A default-constructed json is null, so it compares equal to the null the report writes for a
    // threshold without a failure.
    const json none;  // null: no entry failed
    const struct {
        const char *name;
        int worst;
        double abs_error;                  // of the worst entry; -1: it logged none
        std::vector<json> failing_entry;   // per threshold 1e-3 .. 1e-12
    } expected[] = {
        {"ref", 0, 0, {none, none, none, none}},
        {"wide", 2, 96, {1, 1, 1, 1}},     // entry 1 fails first, entry 2 is the furthest off
        {"fewer", 2, -1, {2, 2, 2, 2}},    // the missing entry fails
        {"more", 0, 0, {none, none, none, none}},  // the count is the reference's
        {"same", 0, 0, {none, none, none, none}},
    };
    // The report lists the reference first and then the variants in command-line order, so the
    // rows of expected must keep that order.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const json &prog = p.at(i);
        EXPECT_EQ(prog.at("worst_entry"), expected[i].worst);
        // Three entries are reported for all programs: the missing one of fewer is kept with a
        // null value, and the fourth one of more is dropped.
        EXPECT_EQ(prog.at("entries").size(), 3u);
        if (expected[i].abs_error < 0) {
            EXPECT_TRUE(prog.at("abs_error").is_null());
            EXPECT_TRUE(prog.at("entries").at(2).at("value").is_null());
        } else {
            // Exact comparison works here because the values and their differences are small whole
            // numbers, which a double holds without rounding.
            EXPECT_EQ(prog.at("abs_error").get<double>(), expected[i].abs_error);
        }
        EXPECT_EQ(failing_entries(prog), expected[i].failing_entry);
        EXPECT_TRUE(prog.at("own_verdict").get<bool>());  // the programs check entry 0 only
    }
    // In the table a number after # is an entry index: the worst value 99 belongs to entry 2,
    // while the verdict names entry 1, the first to fail.
    EXPECT_TRUE(has(r.out, "99 #2")) << r.out;
    EXPECT_TRUE(has(r.out, "FAIL #1")) << r.out;
    EXPECT_TRUE(has(r.out, "fewer logged 2 of the reference's 3 values")) << r.out;
}

// Each entry is held to its own delta, threshold times its own magnitude: a
// small entry beside a large one no longer tightens the large one's, and an
// ideal 0 allows only 0 at any relative threshold.
TEST(CovrunEntries, EachEntryHasItsOwnDelta) {
    Script s;
    TempDir cwd, work;
    // At threshold 1e-6 the deltas are 1e-9, 1 and 0; at 1e-9 they are 1e-12, 1e-3 and 0. The 0.5
    // by which close misses 1e6 lies between 1 and 1e-3, so its result changes with the threshold.
    // A delta shared by all entries and taken from the smallest would fail it at both.
    const auto ref = s.program("ref", "1e-3 1e6 0"), close = s.program("close", "1e-3 1000000.5 0"),
               off_zero = s.program("off_zero", "1e-3 1e6 1e-300");
    auto r = run_covrun(run_args(ref, {close, off_zero}, {"--work-dir", work.path(), "--json", "r.json",
                                                          "--thresholds", "1e-6,1e-9"}),
                        cwd.path(), 120, s.env());
    ASSERT_EQ(r.status, 0) << r.err;
    const json p = json::parse(read_file(cwd / "r.json")).at("families").at(0).at("programs");
    const json none;
    // rel. error 5e-7 at entry 1: within 1e-6 of it, not within 1e-9.
    EXPECT_EQ(failing_entries(p.at(1)), (std::vector<json>{none, 1}));
    // Even 1e-300 is more than the delta of 0 that an ideal 0 yields, so entry 2 fails at both
    // thresholds.
    EXPECT_EQ(failing_entries(p.at(2)), (std::vector<json>{2, 2}));
}

TEST(CovrunRuns, RunsThatDoNotCount) {
    Script s;
    TempDir cwd, work;
    // A negative score is a failed run.
    const auto ref = s.program("ref"), negative = s.program("negative", "1", {-5});
    auto r = run_covrun(run_args(ref, {negative}, {"--work-dir", work.path()}), cwd.path(), 120, s.env());
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "negative (" + negative + "): run 1: left a score.cov holding a negative time (-5 ns)"))
        << r.err;
    EXPECT_TRUE(has(r.out, "FAILED")) << r.out;

    // A reference that fails leaves its variants skipped, not failed.
    auto crashed = run_covrun(run_args(fixture("fixture_crash"), {fixture("fixture_close")},
                                       {"--work-dir", work.path(), "--json", "r.json"}),
                              cwd.path());
    EXPECT_EQ(crashed.status, 3);
    EXPECT_TRUE(has(crashed.out, "skipped")) << crashed.out;
    EXPECT_FALSE(has(crashed.err, "fixture_close (")) << crashed.err;
    const json p = json::parse(read_file(cwd / "r.json")).at("families").at(0).at("programs");
    // The fields skipped and failure keep the two cases apart: the crashed reference has no
    // skipped reason, and the variant has a skipped reason but no failure.
    EXPECT_TRUE(p.at(0).at("skipped").is_null());
    EXPECT_EQ(p.at(1).at("skipped"), "the reference failed");
    EXPECT_TRUE(p.at(1).at("failure").is_null());
}

// Every output is checked before the first run: nothing runs when one
// cannot be written.
TEST(CovrunOutputs, BadPathsRefusedBeforeAnyRun) {
    TempDir cwd, empty_path;
    // The directory serves as a target that exists but cannot be written as a file. It is also the
    // one entry that may be left in cwd after each case.
    fs::create_directory(cwd / "adir");
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::vector<std::string> env;
    } cases[] = {
        {{"--work-dir", "/nonexistent/work"}, "--work-dir '/nonexistent/work': no such directory", {}},
        {{"--json", "/nonexistent/dir/x.json"}, "--json '/nonexistent/dir/x.json': the directory does not exist", {}},
        {{"--csv", "adir"}, "--csv 'adir': is a directory", {}},
        {{"--markdown", "adir/"}, "--markdown 'adir/': is a directory", {}},
        {{"--plot", "/nonexistent/p.svg"}, "--plot '/nonexistent/p.svg': the directory does not exist", {}},
        {{"--json", "-", "--csv", "-"}, "only one output can be standard output", {}},
        {{"--plot", "p.png"}, "--plot 'p.png': PNG needs rsvg-convert, which is not on PATH", {"PATH=" + empty_path.path()}},
        {{"--plot", "p.svg", "--plot-size", "600x20"}, "--plot-size '600x20': WIDTHxHEIGHT in pixels", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // A new Script per case starts with its own programs, so the run count checked below
        // belongs to this case alone.
        Script s;
        auto env = s.env();
        env.insert(env.end(), c.env.begin(), c.env.end());
        auto r = run_covrun(run_args(s.program("ref"), {s.program("var")}, c.args), cwd.path(), 60, env);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, "covrun: " + c.message)) << r.err;
        EXPECT_EQ(s.runs("ref"), 0);
        // Checking the outputs must not leave traces either, such as a file created just to see
        // whether it can be.
        EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{"adir"});
    }
}

// An export that is one of the programs or another export, whatever path
// leads to it, would overwrite it: refused before anything runs.
TEST(CovrunOutputs, AnOutputThatIsAProgramOrAnotherOutputIsRefused) {
    TempDir cwd;
    const struct {
        std::vector<std::string> args;  // "VAR": the variant program
        std::string message;
    } cases[] = {
        {{"--json", "VAR"}, "--json 'VAR' is the program 'VAR': an output never replaces an input"},
        {{"--plot", "var-link"}, "--plot 'var-link' is the program 'VAR'"},
        {{"--csv", "t.txt", "--markdown", "./t.txt"}, "--csv 't.txt' and --markdown './t.txt' are the same file"},
    };
    for (const auto &c : cases) {
        Script s;
        const std::string var = s.program("var");
        std::error_code ec;
        // The link left by the previous case points to that case's program and create_symlink
        // fails on an existing name, so it is removed first. The error_code overload does not
        // throw.
        fs::remove(cwd / "var-link", ec);
        fs::create_symlink(var, cwd / "var-link");
        std::string message = c.message;
        // The path of the program is known only now, and a message may name it more than once, as
        // in the first case, so the loop runs until no placeholder is left.
        for (std::size_t at; (at = message.find("VAR")) != std::string::npos;) message.replace(at, 3, var);
        SCOPED_TRACE(message);
        auto args = c.args;
        for (auto &a : args)
            if (a == "VAR") a = var;
        const std::string before = read_file(var);
        auto r = run_covrun(run_args(s.program("ref"), {var}, args), cwd.path(), 60, s.env());
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, "covrun: " + message)) << r.err;
        EXPECT_EQ(s.runs("ref"), 0);
        // Comparing the whole content shows that the program was not truncated or replaced on the
        // way to the refusal.
        EXPECT_EQ(read_file(var), before);
        EXPECT_FALSE(fs::exists(cwd / "t.txt"));
    }
}

TEST(CovrunOutputs, DashIsStandardOutput) {
    Script s;
    TempDir cwd;
    const auto ref = s.program("ref"), var = s.program("var");
    // With the JSON on standard output, a second export to a named file is still allowed; only two
    // exports that both ask for "-" are in conflict.
    auto r = run_covrun(run_args(ref, {var}, {"--json", "-", "--csv", "r.csv"}), cwd.path(), 120, s.env());
    ASSERT_EQ(r.status, 0) << r.err;
    // json::parse throws on trailing text, so a stray table line on standard output would fail the
    // test here.
    const json doc = json::parse(r.out);  // nothing but the JSON
    EXPECT_EQ(doc.at("families").at(0).at("programs").size(), 2u);
    EXPECT_TRUE(has(r.err, "kernel")) << r.err;  // the table went to standard error
    EXPECT_TRUE(fs::exists(cwd / "r.csv"));

    auto csv = run_covrun(run_args(ref, {var}, {"--csv", "-"}), cwd.path(), 120, s.env());
    ASSERT_EQ(csv.status, 0) << csv.err;
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(csv.out.rfind("family,program,", 0), 0u) << csv.out;
}

TEST(CovrunOutputs, PlotAsPng) {
    const std::string rsvg = COVRUN_RSVG_CONVERT;
    // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing, so both that
    // and an empty path mean there is no converter.
    if (rsvg.empty() || rsvg.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "rsvg-convert not installed";
    Script s;
    TempDir cwd;
    auto r = run_covrun(run_args(s.program("ref"), {s.program("var")}, {"--plot", "p.png"}), cwd.path(), 120,
                        s.env());
    ASSERT_EQ(r.status, 0) << r.err;
    // A PNG file starts with byte 0x89 and the letters PNG. The hex escape ends before P, which is
    // no hex digit.
    EXPECT_EQ(read_file(cwd / "p.png").substr(0, 4), "\x89PNG");
    // The plot is converted from SVG, and no intermediate file may stay beside the result.
    EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{"p.png"});
}

// An infinite delta passes every finite entry: refused as a tolerance by
// every command alike, however it is spelled, before anything runs.
TEST(CovrunTolerances, AnInfiniteDeltaIsRefusedEverywhere) {
    // 1e5000 is past the largest x87 long double, about 1.2e4932, so it turns infinite when
    // parsed, just like inf. In the fourth case both numbers are finite and only their product,
    // 1e5000, overflows. The exec case gives the infinite delta as a token instead of a number.
    const struct {
        std::vector<std::string> args;  // "PROG": a scripted program
        const char *message;
    } cases[] = {
        {{"spec", "--delta", "1e5000", "--", "1"}, "--delta '1e5000' is not a finite non-negative number"},
        {{"spec", "--delta", "inf", "--", "1"}, "--delta 'inf' is not a finite non-negative number"},
        {{"spec", "--rel-delta", "1e5000", "--", "1"}, "--rel-delta '1e5000' is not a finite non-negative number"},
        {{"spec", "--rel-delta", "1e4000", "--", "1e1000"}, "--rel-delta '1e4000' of the magnitude"},
        {{"run", "--ref", "PROG", "--tolerance", "inf"}, "--tolerance 'inf' is not a finite non-negative number"},
        {{"run", "--ref", "PROG", "--tolerance", "1e5000", "--absolute"}, "--tolerance '1e5000' is not a finite"},
        {{"run", "--ref", "PROG", "--thresholds", "1e-3,inf"}, "threshold 'inf' is not a finite non-negative number"},
        {{"exec", "--program", "PROG", "--family", "f", "--variant", "v", "--ideal", "0000000000000080FF3F",
          "--delta", "0000000000000080FF7F"},
         "--delta '0000000000000080FF7F' is not a finite non-negative number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Script s;
        TempDir cwd;
        auto args = c.args;
        for (auto &a : args)
            if (a == "PROG") a = s.program("ref");
        const auto r = run_covrun(args, cwd.path(), 60, s.env());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(has(r.err, "covrun: " + std::string(c.message))) << r.err;
        // For cases without PROG the program was never created, and the count is 0 as well.
        EXPECT_EQ(s.runs("ref"), 0);
    }
    // A finite relative tolerance of a huge ideal value can still overflow:
    // the family has no delta, and its variant never runs.
    Script s;
    TempDir cwd;
    // The arguments pass, since 1e4000 is finite. The overflow to 1e5000 appears only once the
    // reference has run and logged 1e1000, which is why the result is status 3, a failed run, and
    // not the status 2 of a bad argument.
    const auto r = run_covrun(run_args(s.program("ref", "1e1000"), {s.program("var", "1e1000")}, {"--tolerance", "1e4000"}),
                              cwd.path(), 60, s.env());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err, "gives an infinite delta")) << r.err;
    EXPECT_EQ(s.runs("var"), 0);
}

// Every output option of every command: "-" is standard output (and the
// table, when there is one, moves to standard error), a plot is written in
// the format its name gives or refused before anything runs, and a path
// that cannot be written is refused before anything runs.
TEST(CovrunOutputs, EveryOutputOfEveryCommand) {
    const std::string rsvg = COVRUN_RSVG_CONVERT;
    const bool converts = !rsvg.empty() && rsvg.find("NOTFOUND") == std::string::npos;
    Script s;
    // These directories outlive the single cases. The cache is shared so that the tune cases can
    // reuse earlier work, and records keeps the record and the journal out of the per-case cwd,
    // whose listing is checked.
    TempDir cache, records;
    const std::string one = "0000000000000080FF3F", half = "0000000000000080FE3F";
    const std::vector<std::string> exec{"exec", "--program", s.program("rec"), "--family", "f", "--variant", "rec",
                                        "--reference", "--ideal", one, "--delta", half, "--warmup", "0"};
    {
        auto made = exec;
        made.insert(made.end(), {"--record", records / "rec.json"});
        ASSERT_EQ(run_covrun(made, records.path(), 60, s.env()).status, 0);
    }
    std::vector<std::string> tune{"tune", "--source", COVRUN_TUNE_SOURCE, "--lib-dir", COVRUN_LIB_DIR,
                                  "--threshold", "1e-9", "--runs", "1", "--warmup", "0", "--jobs", "2",
                                  "--cache-dir", cache.path(), "--quiet"};
    // The flags are passed on only when the build defines some, so that no empty --cflags or
    // --ldflags argument is sent.
    if (const std::string flags = COVRUN_TUNE_FLAGS; !flags.empty())
        tune.insert(tune.end(), {"--cflags", flags, "--ldflags", flags});
    const std::vector<std::string> run = run_args(s.program("ref"), {s.program("var")});
    const std::vector<std::string> report{"report", records / "rec.json"};
    // Options without a command name. Both cases that use this line expect a refusal, so the suite
    // itself is not run here.
    const std::vector<std::string> suite{"--runs", "1"};
    const std::vector<std::string> spec{"spec", "1", "--delta", "0.5"};

    enum class Expect { standard_output, file, refused };
    // The command is held by pointer, which avoids copying it into each row and lets the loop
    // recognise the tune cases by address. To add a case, give the arguments to append, the
    // expected outcome, and the first bytes or the message that prove it.
    const struct {
        const std::vector<std::string> *command;
        std::vector<std::string> args;
        Expect expect;
        std::string text;  // the output's first bytes, or the message
        // The default spares most rows the field; the exec and spec rows that write to standard
        // output set it to false because those commands print no table.
        bool table = true;  // the command prints a table, which then goes to standard error
    } cases[] = {
        {&run, {"--json", "-"}, Expect::standard_output, "{"},
        {&run, {"--csv", "-"}, Expect::standard_output, "family,program,"},
        {&run, {"--markdown", "-"}, Expect::standard_output, "| family |"},
        {&run, {"--plot", "-"}, Expect::standard_output, "<svg"},
        {&run, {"--plot", "p.pdf"}, Expect::file, "%PDF"},
        {&run, {"--plot", "p.jpg"}, Expect::refused, "--plot 'p.jpg': a plot is written as SVG, PNG or PDF"},
        {&run, {"--markdown", "/nonexistent/r.md"}, Expect::refused, "--markdown '/nonexistent/r.md': the directory"},
        {&report, {"--csv", "-"}, Expect::standard_output, "family,program,"},
        {&report, {"--plot", "p.png"}, Expect::file, "\x89PNG"},
        {&report, {"--json", "/nonexistent/r.json"}, Expect::refused, "--json '/nonexistent/r.json': the directory"},
        {&suite, {"--plot", "suite.svg.txt"}, Expect::refused, "--plot 'suite.svg.txt': a plot is written as SVG"},
        {&suite, {"--csv", "/nonexistent/s.csv"}, Expect::refused, "--csv '/nonexistent/s.csv': the directory"},
        {&exec, {"--record", "-"}, Expect::standard_output, "{", false},
        {&exec, {"--record", "/nonexistent/r.json"}, Expect::refused, "--record '/nonexistent/r.json': the directory"},
        {&spec, {"--out", "-"}, Expect::standard_output, "#ideal\n", false},
        {&tune, {"--json", "-"}, Expect::standard_output, "{"},
        {&tune, {"--csv", "-"}, Expect::standard_output, "roles,assignment,"},
        {&tune, {"--markdown", "-"}, Expect::standard_output, "| "},
        {&tune, {"--plot", "-"}, Expect::standard_output, "<svg"},
        {&tune, {"--emit", "-"}, Expect::standard_output, "/*"},
        {&tune, {"--plot", "t.pdf"}, Expect::file, "%PDF"},
        {&tune, {"--plot", "t.gif"}, Expect::refused, "--plot 't.gif': a plot is written as SVG, PNG or PDF"},
        {&tune, {"--emit", "/nonexistent/c.h"}, Expect::refused, "--emit '/nonexistent/c.h': the directory"},
        {&tune, {"--journal", "-"}, Expect::refused, "--journal '-': the journal is read back by --resume"},
        {&tune, {"--json", "-", "--emit", "-"}, Expect::refused, "only one output can be standard output"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command->front() + " " + c.args.front() + " " + c.args.back());
        // The expected files are PNG or PDF, which need the converter. The refused formats do not,
        // so those rows are still checked without it.
        if (c.expect == Expect::file && !converts) continue;
        TempDir cwd;
        auto args = *c.command;
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The work directory is the listed cwd, so the checks below also require tune to clean up
        // after itself.
        if (c.command == &tune) args.insert(args.end(), {"--work-dir", cwd.path()});
        // The journal is sent to records so that it does not count as a leftover in cwd. The case
        // that tests --journal brings its own value and must not get a second one.
        if (c.command == &tune && c.args.front() != "--journal") args.insert(args.end(), {"--journal", records / "t.jsonl"});
        // One Script serves all cases, so earlier run cases have already raised this count; a
        // refusal is proved by no change, not by 0.
        const int runs_before = s.runs("ref");
        const auto r = run_covrun(args, cwd.path(), 300, s.env());
        switch (c.expect) {
        case Expect::standard_output:
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.substr(0, c.text.size()), c.text) << r.out.substr(0, 200);
            if (c.table) {
                // The word speedup comes from the table, which shows that it was moved to standard
                // error and not dropped.
                EXPECT_TRUE(has(r.err, "speedup")) << r.err;
            }
            EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{});
            break;
        case Expect::file: {
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string name = c.args.back();
            EXPECT_EQ(read_file(cwd / name).substr(0, c.text.size()), c.text);
            // The named file must be the only one, so a leftover SVG from the conversion would
            // fail the case.
            EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{name});
            break;
        }
        case Expect::refused:
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(has(r.err, "covrun: " + c.text)) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{});
            EXPECT_EQ(s.runs("ref"), runs_before);  // nothing ran
            break;
        }
    }
}

// Splits at spaces, treating several in a row as one. For "a  b" it takes "a" from 0 to 1, skips
// to 3, and takes "b" to the end: find then returns npos, substr stops at the end of the line, and
// the next search from npos ends the loop. Quotes have no meaning here, so a path holding a space
// would come apart.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> w;
    std::size_t p = 0;
    while ((p = line.find_first_not_of(' ', p)) != std::string::npos) {
        const std::size_t e = line.find(' ', p);
        w.push_back(line.substr(p, e - p));
        p = e;
    }
    return w;
}

// The directory is given as the relative name recs, but the plan has to spell it in full, so that
// its lines work from any directory.
TEST(CovrunPlan, AbsoluteRecordPathsAndAbsoluteDeltas) {
    Script s;
    TempDir cwd;
    auto plan = run_covrun(run_args(s.program("ref"), {s.program("var")}, {"--print-plan", "--record-dir", "recs"}),
                           cwd.path(), 120, s.env());
    ASSERT_EQ(plan.status, 0) << plan.err;
    // The directory is made even though only the plan is printed, because the exec lines write
    // their records into it.
    EXPECT_TRUE(fs::is_directory(cwd / "recs"));
    int records = 0;
    // The plan has one line per program, here the reference and one variant, hence the two records
    // expected below. Each pass handles the text up to the next newline and moves on behind it.
    for (std::size_t p = 0, nl; (nl = plan.out.find('\n', p)) != std::string::npos; p = nl + 1) {
        const auto w = words(plan.out.substr(p, nl - p));
        const auto at = std::find(w.begin(), w.end(), "--record");
        // This has to be an ASSERT: the next line reads the word after --record, which does not
        // exist if the option was not found.
        ASSERT_NE(at, w.end());
        // Only the file name is taken from the plan; the directory is rebuilt from cwd, so a
        // relative or different directory would not match.
        EXPECT_EQ(*(at + 1), fs::path(cwd.path()) / "recs" / fs::path(*(at + 1)).filename());
        ++records;
    }
    EXPECT_EQ(records, 2);

    // A delta token alone is an absolute delta, and the record says so.
    auto exec = run_covrun({"exec", "--program", s.program("one"), "--family", "f", "--variant", "one", "--ideal",
                            "0000000000000080FF3F", "--delta", "0000000000000080FE3F", "--warmup", "0"},
                           cwd.path(), 60, s.env());
    ASSERT_EQ(exec.status, 0) << exec.err;
    // Without --record the record goes to standard output, so the output can be parsed as a whole.
    const json record = json::parse(exec.out);
    EXPECT_TRUE(record.at("absolute").get<bool>());
    // The delta token stands for 0.5, which a double holds exactly, so comparing with == is
    // enough.
    EXPECT_EQ(record.at("tolerance").get<double>(), 0.5);

    // A record that cannot be written is found before the run.
    auto bad = run_covrun({"exec", "--program", s.program("two"), "--family", "f", "--variant", "two", "--ideal",
                           "0000000000000080FF3F", "--delta", "0000000000000080FE3F", "--record",
                           "/nonexistent/r.json"},
                          cwd.path(), 60, s.env());
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(has(bad.err, "--record '/nonexistent/r.json': the directory does not exist")) << bad.err;
    // The run count, not just the status, shows that the path was checked first: a measurement
    // whose record is then lost would be wasted.
    EXPECT_EQ(s.runs("two"), 0);
}

}  // namespace
}  // namespace covrun_test
