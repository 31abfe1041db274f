// covrun tune end to end: delta debugging on the examples of examples/tune
// checked against an exhaustive search of the same program, the build cache,
// an interrupted search resumed from its journal, one built-in family, and
// the bad input the search must name.
#include "child_process.h"
#include "run/process.h"
#include "evaluated_compact.h"
#include "test_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the covrun executable as a child process and judges it by what it leaves behind: exit
// status, standard output and error, the JSON result, the journal and the emitted header. run_tune
// builds the command line, waits for the end and returns a Tuned, while start_tune leaves a search
// running so that a test can watch its journal with lines_of, interrupt it and collect it with
// wait. Runs that share a TempDir share its build cache, which several tests rely on and which
// keeps tests apart from each other. Assignments are compared as the short text of compact_of,
// such as "a=f b=d c=f", the form the results carry as "compact".
extern char **environ;

namespace {

using covtest::evaluated_compact;
using covtest::list_dir;
using covtest::read_file;
using covtest::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The flags a sanitizer build's programs need, added to the caller's own
// --cflags and --ldflags.
void add_test_flags(std::vector<std::string> &args) {
    // An empty TUNE_TEST_FLAGS leaves the arguments untouched. Otherwise both options get the
    // flags, since compiling and linking each need them.
    const std::string flags = TUNE_TEST_FLAGS;
    if (flags.empty()) return;
    for (const char *option : {"--cflags", "--ldflags"}) {
        // A value the caller already gave is extended in place, so "--cflags", "-DX" becomes
        // "--cflags", "-DX <flags>" and stays one argument. Where the option is absent, a new pair
        // goes to the end. The search is done afresh for each option because the insertion may
        // move the vector's storage.
        auto at = std::find(args.begin(), args.end(), option);
        if (at != args.end() && at + 1 != args.end()) *(at + 1) += " " + flags;
        else args.insert(args.end(), {option, flags});
    }
}

// What one finished run left. doc stays null when no result was written, and the tests of refused
// input tell a refusal from a search by that.
struct Tuned {
    // The exit code, or 128 plus the signal number if a signal ended the child, so death by
    // SIGSEGV (11) reads as 139.
    int status = -1;
    std::string out, err;
    json doc;  // --json, when it was written
};

// covrun tune in `cwd`, with a build cache of its own there unless the
// arguments name one, JSON in tune.json.
Tuned run_tune(const TempDir &cwd, std::vector<std::string> args, unsigned limit = 300) {
    std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "--jobs", "4", "--json", "tune.json",
                                  "--work-dir", cwd.path()};
    // The default cache lies inside cwd, so a second run_tune in the same directory finds the
    // builds of the first. ASecondIdenticalSearchCompilesNothing depends on this.
    if (std::find(args.begin(), args.end(), "--cache-dir") == args.end())
        argv.insert(argv.end(), {"--cache-dir", cwd / "cache"});
    argv.insert(argv.end(), args.begin(), args.end());
    // This must follow the insertion of the caller's arguments, because add_test_flags looks among
    // them for a --cflags or --ldflags to extend.
    add_test_flags(argv);
    const covtest::ChildResult r = covtest::run_program(cwd.path(), argv, {}, limit);
    // ADD_FAILURE records the failure and goes on. An ASSERT macro would not compile here, since
    // it returns without a value and this function returns a Tuned.
    if (r.timed_out()) ADD_FAILURE() << "covrun tune did not finish: " << r.err;
    Tuned t{r.exit_code >= 0 ? r.exit_code : 128 + r.signal, r.out, r.err, nullptr};
    const std::string text = read_file(cwd / "tune.json");
    // An empty text is not parsed, as json::parse would throw on it. A text that is there but is
    // not valid JSON does throw, and so fails the test.
    if (!text.empty()) t.doc = json::parse(text);
    // The result is removed once read. Left in place, it would be taken for the result of the next
    // run in this directory, and a refused search would look as if it had written one.
    std::remove((cwd / "tune.json").c_str());
    return t;
}

std::string fixture(const char *name) { return std::string(TUNE_FIXTURE_DIR) + "/" + name; }

// Writes an assignment as name=letter pairs, the letter being the first of float, double or
// extended. The order comes from quantities and not from the assignment, whose keys a json object
// keeps sorted by name: x, fx and acc give "x=f fx=f acc=d", although the object holds acc first.
// A quantity missing from the assignment throws.
std::string compact_of(const json &assignment, const json &quantities) {
    std::string s;
    for (const auto &q : quantities) {
        if (!s.empty()) s += ' ';
        s += q.get<std::string>() + "=" + assignment.at(q.get<std::string>()).get<std::string>().substr(0, 1);
    }
    return s;
}

// Every assignment one step lower than `minimal` in one quantity, as compact text.
std::vector<std::string> lowered_once(const json &minimal, const json &quantities) {
    std::vector<std::string> out;
    for (const auto &q : quantities) {
        // A fresh copy for each quantity keeps the lowerings apart, so each text differs from
        // minimal in one place.
        json a = minimal;
        std::string &p = a[q.get<std::string>()].get_ref<std::string &>();
        // Nothing lies below float, so such a quantity adds no text. For "x=f fx=f acc=d" the
        // whole result is the single entry "x=f fx=f acc=f".
        if (p == "float") continue;
        // p refers into the copy, so the change is seen by compact_of below. One step is extended
        // to double or double to float, not extended straight to float.
        p = p == "extended" ? "double" : "float";
        out.push_back(compact_of(a, quantities));
    }
    return out;
}

TEST(TuneExamples, DeltaDebuggingFindsTheOneMinimalAssignmentThatAnExhaustiveSearchConfirms) {
    struct Example {
        const char *source, *minimal, *lowered;  // lowered: as the table writes it, what differs from the reference
    };
    std::vector<Example> examples{{"trapezoid.c", "x=f fx=f acc=d", "x=f fx=f"}};
    if (TUNE_HAVE_FORTRAN) examples.push_back({"basel.F90", "term=f acc=d root=f", "term=f root=f"});
    for (const auto &ex : examples) {
        SCOPED_TRACE(ex.source);
        TempDir cwd;
        const std::string source = std::string(TUNE_EXAMPLES_DIR) + "/" + ex.source;
        const std::vector<std::string> common{"--source", source, "--screen-reps", "1", "--runs", "1", "--warmup", "0",
                                              "--emit", "chosen.h"};
        auto args = common;
        Tuned dd = run_tune(cwd, args);
        ASSERT_EQ(dd.status, 0) << dd.err;
        const json &q = dd.doc.at("quantities");
        ASSERT_EQ(compact_of(dd.doc.at("minimal").at("assignment"), q), ex.minimal);
        EXPECT_TRUE(dd.doc.at("minimal").at("pass").get<bool>());
        EXPECT_TRUE(dd.doc.at("chosen").at("pass").get<bool>());
        EXPECT_TRUE(has(read_file(cwd / "chosen.h"), "#define COVTUNE_ASSIGNED 1\n"));
        // The line goes on with what the restarts over other orders found.
        const std::string minimal_line = "1-minimal: " + std::string(ex.lowered);
        EXPECT_TRUE(has(dd.out, minimal_line + "\n") || has(dd.out, minimal_line + ";")) << dd.out;

        args.insert(args.end(), {"--strategy", "exhaustive", "--journal", "exhaustive.jsonl"});
        Tuned all = run_tune(cwd, args);
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_FALSE(all.doc.contains("minimal"));
        std::map<std::string, bool> pass;
        for (const auto &e : all.doc.at("evaluations")) pass[evaluated_compact(all.doc, e)] = e.at("pass").get<bool>();
        ASSERT_EQ(pass.size(), 27u);
        EXPECT_TRUE(pass.at(ex.minimal));
        for (const auto &lower : lowered_once(dd.doc.at("minimal").at("assignment"), q)) {
            SCOPED_TRACE(lower);
            EXPECT_FALSE(pass.at(lower));
        }
        // The same verdicts where both searches evaluated an assignment.
        for (const auto &e : dd.doc.at("evaluations")) EXPECT_EQ(pass.at(evaluated_compact(dd.doc, e)), e.at("pass").get<bool>());
    }
}

TEST(TuneCache, ASecondIdenticalSearchCompilesNothing) {
    TempDir cwd;
    const std::vector<std::string> args{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "2"};
    Tuned first = run_tune(cwd, args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_GT(first.doc.at("counts").at("compilations").get<int>(), 0);
    EXPECT_EQ(compact_of(first.doc.at("minimal").at("assignment"), first.doc.at("quantities")), "a=f b=d c=f");
    Tuned second = run_tune(cwd, args);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.doc.at("counts").at("compilations").get<int>(), 0);
    EXPECT_GT(second.doc.at("counts").at("cache_hits").get<int>(), 0);
    EXPECT_EQ(second.doc.at("counts").at("from_journal").get<int>(), 0);  // a fresh journal
    auto verdicts = [](const json &doc, bool cached) {
        std::vector<std::string> v;
        for (const auto &e : doc.at("evaluations")) {
            if (cached) {
                EXPECT_EQ(e.at("build"), "cache");
            }
            v.push_back(e.at("difference").get<std::string>() + " " + e.at("token").get<std::string>());
        }
        return v;
    };
    EXPECT_EQ(verdicts(second.doc, true), verdicts(first.doc, false));
    EXPECT_EQ(second.doc.at("minimal").at("assignment"), first.doc.at("minimal").at("assignment"));

    // The default journal is named after the search and kept in the cache, never in the current directory:
    // a search at another threshold keeps its own.
    auto other = args;
    *std::find(other.begin(), other.end(), "1e-9") = "1e-3";
    ASSERT_EQ(run_tune(cwd, other).status, 0);
    const auto journals = list_dir(cwd / "cache/journals");
    ASSERT_EQ(journals.size(), 2u);
    EXPECT_TRUE(journals[0].rfind("quick.", 0) == 0 && has(journals[0], ".rel-1e-3.tune.jsonl")) << journals[0];
    EXPECT_TRUE(journals[1].rfind("quick.", 0) == 0 && has(journals[1], ".rel-1e-9.tune.jsonl")) << journals[1];
    EXPECT_EQ(list_dir(cwd.path()), (std::vector<std::string>{"cache"}));

    // Another project's program of the same file name keeps a journal of
    // its own: the name holds a digest of what the search is of.
    fs::create_directories(cwd / "other");
    fs::copy_file(fixture("quick.c"), cwd / "other/quick.c");
    auto elsewhere = other;
    *std::find(elsewhere.begin(), elsewhere.end(), fixture("quick.c")) = cwd / "other/quick.c";
    ASSERT_EQ(run_tune(cwd, elsewhere).status, 0);
    EXPECT_EQ(list_dir(cwd / "cache/journals").size(), 3u);
}

// What the timing measured and how it chose: every measure of every timed
// run, the race, the decision, and the chosen one's figure from its own
// confirmation rounds beside the race's. Cycles only where the kernel
// counts them; where it does not, --metric cycles is refused up front.
TEST(TuneTiming, TheRunsCarryEveryMeasureAndTheChosenOneIsConfirmed) {
    TempDir cwd;
    const std::vector<std::string> args{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "6",
                                        "--max-runs", "7", "--confirm", "6", "--warmup", "0"};
    std::vector<std::string> cpu = args;
    cpu.insert(cpu.end(), {"--metric", "cpu"});
    Tuned t = run_tune(cwd, cpu);
    ASSERT_EQ(t.status, 0) << t.err;
    const bool counters = !covrun::counters_unavailable();
    for (const auto &row : t.doc.at("candidates")) {
        if (!row.at("timed").get<bool>()) continue;
        const json &m = row.at("measures");
        ASSERT_EQ(m.at("cpu_ns").size(), row.at("rounds").get<std::size_t>());
        for (const auto &v : m.at("cpu_ns")) EXPECT_TRUE(v.is_number_integer()) << m;
        EXPECT_EQ(m.at("cycles").is_null(), !counters) << m;
        EXPECT_LE(row.at("rounds").get<int>(), 7);
    }
    const json &race = t.doc.at("race");
    EXPECT_EQ(race.at("metric"), "cpu");
    EXPECT_GE(race.at("rounds").get<int>(), 6);
    EXPECT_LE(race.at("rounds").get<int>(), 7);
    EXPECT_TRUE(t.doc.at("decision").at("resolved").is_boolean());
    const json &chosen = t.doc.at("chosen");
    ASSERT_TRUE(chosen.is_object());
    EXPECT_TRUE(chosen.at("selection").at("speedup").is_number());
    if (chosen.at("compact") != t.doc.at("reference").at("compact")) {
        EXPECT_EQ(chosen.at("confirmation").at("rounds"), 6);
        EXPECT_EQ(chosen.at("confirmation").at("chosen_kernel_ns").size(), 6u);
        EXPECT_TRUE(chosen.at("speedup").is_number());
        EXPECT_TRUE(has(t.out, "confirmed: ")) << t.out;
    } else {
        EXPECT_EQ(chosen.at("speedup"), 1.0);
    }

    std::vector<std::string> cycles = args;
    cycles.insert(cycles.end(), {"--metric", "cycles"});
    Tuned c = run_tune(cwd, cycles);
    if (counters) {
        EXPECT_EQ(c.status, 0) << c.err;
    } else {
        EXPECT_EQ(c.status, 2);
        EXPECT_TRUE(has(c.err, "--metric cycles: this machine counts no cycles (perf_event_open: ")) << c.err;
        EXPECT_TRUE(c.out.empty());
    }
}

// --threads N is the OMP_NUM_THREADS of every run, and OMP_NUM_THREADS of
// covrun's own environment is read as the count when --threads is not given;
// the JSON says how many, from where, and that the timing compared wall time.
TEST(TuneTiming, TheProgramRunsTheThreadsItIsGiven) {
    TempDir cwd;
    const std::vector<std::string> common{"--source", fixture("threads.c"), "--values", "stdout", "--runs", "6",
                                          "--max-runs", "6", "--confirm", "0", "--warmup", "0", "-q"};
    const struct {
        const char *what;
        std::vector<std::string> args, env;
        const char *value, *from;
        int count;
    } cases[] = {
        {"--threads", {"--threads", "3"}, {"OMP_NUM_THREADS=5"}, "+3.00000000000000000000e+00", "--threads", 3},
        {"the environment", {}, {"OMP_NUM_THREADS=2"}, "+2.00000000000000000000e+00", "OMP_NUM_THREADS", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "--jobs", "2", "--json",
                                      "tune.json", "--work-dir", cwd.path(), "--cache-dir", cwd / "cache"};
        argv.insert(argv.end(), common.begin(), common.end());
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        add_test_flags(argv);
        const covtest::ChildResult r = covtest::run_program(cwd.path(), argv, c.env, 300);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const json doc = json::parse(read_file(cwd / "tune.json"));
        EXPECT_EQ(doc.at("reference").at("values"), json::array({c.value}));
        EXPECT_EQ(doc.at("threads").at("count"), c.count);
        EXPECT_EQ(doc.at("threads").at("from"), c.from);
        EXPECT_EQ(doc.at("threads").at("timed_alone"), true);
        EXPECT_EQ(doc.at("race").at("metric"), "kernel");
        EXPECT_EQ(doc.at("race").at("metric_from"), "multithreaded");
        std::string notes = r.out;
        std::replace(notes.begin(), notes.end(), '\n', ' ');
        EXPECT_TRUE(has(notes, fmt::format("threads: {} a run", c.count))) << r.out;
    }
}

// Without --confirm, a program of milliseconds (trapezoid) is confirmed in
// --runs + 2 rounds, or up to 3 times that while they cost next to nothing
// (3 s; how many is the wall clock's, scripted in TuneRace's tests) and the
// interval is wide. --confirm N is N rounds, as above.
TEST(TuneTiming, TheDefaultConfirmationIsRunsPlusTwoOrUpToThreeTimesThat) {
    TempDir cwd;
    Tuned t = run_tune(cwd, {"--source", std::string(TUNE_EXAMPLES_DIR) + "/trapezoid.c", "--runs", "6",
                             "--max-runs", "6", "--warmup", "0"});
    ASSERT_EQ(t.status, 0) << t.err;
    const json &chosen = t.doc.at("chosen");
    ASSERT_TRUE(chosen.is_object());
    if (chosen.at("compact") == t.doc.at("reference").at("compact")) GTEST_SKIP() << "the reference was chosen";
    EXPECT_EQ(t.doc.at("race").at("confirm_rounds"), 8);
    const int rounds = chosen.at("confirmation").at("rounds").get<int>();
    EXPECT_GE(rounds, 8);
    EXPECT_LE(rounds, 24);
    EXPECT_EQ(chosen.at("confirmation").at("chosen_kernel_ns").size(), std::size_t(rounds));
}

// covrun tune started in the background, to be interrupted.
struct Background {
    pid_t pid = -1;
    // Blocks until the child ends and reaps it, so it is to be called once for each start_tune.
    // Until then the child may still be writing its files.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An exit with code 130 and death by SIGINT (signal 2, 128 + 2) give the same number here,
        // the same mapping that run_tune uses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Starts the same kind of search as run_tune, with the same cache location, and returns while it
// runs. Its output goes to out.txt and err.txt in cwd, and no JSON result is asked for. The caller
// has to end the child and call wait.
Background start_tune(const TempDir &cwd, const std::vector<std::string> &args) {
    std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "--jobs", "4", "-q",
                                  "--cache-dir", cwd / "cache", "--work-dir", cwd.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    add_test_flags(argv);
    // These pointers refer to the strings held by argv, so argv must not change from here on. The
    // null pointer at the end is what marks the end of the arguments for posix_spawn.
    std::vector<char *> raw;
    for (auto &a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added. The change of directory comes first, so that
    // the relative names out.txt and err.txt are created in cwd and not where the test was
    // started.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.path().c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Background b;
    // posix_spawn returns the error number itself, with 0 for success. EXPECT is used because an
    // ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(::posix_spawn(&b.pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return b;
}

// Counts newlines, so a last line that is still being written does not count until it is complete.
// That makes it fit for polling a journal that another process is filling.
std::size_t lines_of(const std::string &path) {
    const std::string text = read_file(path);
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// The search is stopped by SIGINT in the middle of a hanging run, its journal is given a torn last
// line, and a second search resumes from it with a timeout. Together they show that finished
// evaluations are kept, the interrupted one is not, and the damage is repaired.
TEST(TuneJournal, AnInterruptedSearchResumesAndAHangingAssignmentTimesOut) {
    TempDir cwd;
    // With b in float the fixture sleeps for a minute: the search is
    // interrupted while that run goes on.
    const std::vector<std::string> search{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1",
                                          "--journal", "j.jsonl", "--cflags", "-DHANG_IF_B_FLOAT"};
    Background tune = start_tune(cwd, search);
    // The header, the reference's value and the evaluations that do not hang.
    for (int i = 0; i < 600 && lines_of(cwd / "j.jsonl") < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop above gives up after 600 waits of 100 ms, about a minute, so this tells a journal
    // that grew from a wait that ran out. err.txt is shown because it may say why.
    ASSERT_GE(lines_of(cwd / "j.jsonl"), 4u) << read_file(cwd / "err.txt");
    ::kill(tune.pid, SIGINT);
    EXPECT_EQ(tune.wait(), 130);
    EXPECT_TRUE(has(read_file(cwd / "err.txt"), "--resume continues")) << read_file(cwd / "err.txt");
    // The text is kept as the child left it, so that the torn line can be put after it below.
    const std::string journal = read_file(cwd / "j.jsonl");
    EXPECT_FALSE(has(journal, "interrupted")) << "an interrupted run is not an evaluation";

    // A kill in the middle of a write would leave part of a line.
    covtest::write_file(cwd / "j.jsonl", journal + "{\"phase\":\"scr");

    // The arguments start from those of the first search, because a journal is refused when the
    // source, the threshold or the flags differ. The timeout of 2 is what ends the run that would
    // otherwise sleep for a minute.
    auto resumed_args = search;
    resumed_args.insert(resumed_args.end(), {"--resume", "--timeout", "2"});
    Tuned resumed = run_tune(cwd, resumed_args);
    EXPECT_EQ(resumed.status, 3) << resumed.err;  // the hanging evaluations failed
    ASSERT_TRUE(resumed.doc.is_object()) << resumed.err;
    EXPECT_GT(resumed.doc.at("counts").at("from_journal").get<int>(), 0);
    // The hang occurs with b in float, and a timeout counts as a failure, so b stays double just
    // as it does when that assignment fails on its value.
    EXPECT_EQ(compact_of(resumed.doc.at("minimal").at("assignment"), resumed.doc.at("quantities")), "a=f b=d c=f");
    // failure is a string for an evaluation that failed in this way and need not be one for the
    // others, so its type is tested before it is read. One evaluation with a timeout is enough.
    bool timed_out = false;
    for (const auto &e : resumed.doc.at("evaluations"))
        if (e.at("failure").is_string()) timed_out |= has(e.at("failure").get<std::string>(), "timeout");
    EXPECT_TRUE(timed_out);
    EXPECT_TRUE(has(resumed.err, "exceeded its timeout")) << resumed.err;
    EXPECT_TRUE(has(resumed.err, "its last line was cut short and is left out")) << resumed.err;
    const std::string after = read_file(cwd / "j.jsonl");
    // Takes the text newline by newline and requires each complete line to parse. Had the torn
    // piece stayed, the next line appended would have joined it, giving one line that is no JSON.
    for (std::size_t p = 0, nl; (nl = after.find('\n', p)) != std::string::npos; p = nl + 1)
        EXPECT_TRUE(json::accept(after.substr(p, nl - p))) << "the torn line is gone";
}

// Ctrl-C while the compiler tells its version: 130, as everywhere, and no
// journal of a compiler whose version was never read.
TEST(TuneJournal, AnInterruptWhileTheCompilerTellsItsVersionIs130) {
    TempDir cwd;
    const std::string cc = cwd / "slow-cc";
    covtest::write_file(cc, "#!/bin/sh\nif [ \"$1\" = --version ]; then : > '" + (cwd / "asked") +
                                "'; exec sleep 60; fi\nexec cc \"$@\"\n");
    ::chmod(cc.c_str(), 0755);
    Background tune = start_tune(cwd, {"--source", fixture("quick.c"), "--cc", cc, "--journal", "j.jsonl"});
    for (int i = 0; i < 600 && !fs::exists(cwd / "asked"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(cwd / "asked")) << read_file(cwd / "err.txt");
    ::kill(tune.pid, SIGINT);
    EXPECT_EQ(tune.wait(), 130) << read_file(cwd / "err.txt");
    EXPECT_TRUE(has(read_file(cwd / "err.txt"), "interrupted while asking " + cc + " its version"))
        << read_file(cwd / "err.txt");
    EXPECT_FALSE(fs::exists(cwd / "j.jsonl"));
}

// Two searches never share a journal: the second is refused while the
// first holds it, and the first's lines stay as they were.
TEST(TuneJournal, AJournalInUseIsRefused) {
    TempDir cwd;
    const std::vector<std::string> search{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1",
                                          "--journal", "j.jsonl", "--cflags", "-DHANG_IF_B_FLOAT"};
    Background first = start_tune(cwd, search);
    // Three complete lines show that the first search has opened its journal and is at work. The
    // run with b in float then sleeps, which keeps the journal held during the checks below.
    for (int i = 0; i < 600 && lines_of(cwd / "j.jsonl") < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(lines_of(cwd / "j.jsonl"), 3u) << read_file(cwd / "err.txt");
    const std::string before = read_file(cwd / "j.jsonl");
    // Both ways of opening the journal are tried: a new search would begin the file afresh, and a
    // resumed one would read it and append to it.
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "--resume" : "a new search");
        auto args = search;
        if (resume) args.push_back("--resume");
        Tuned second = run_tune(cwd, args);
        EXPECT_EQ(second.status, 2) << second.err;
        EXPECT_TRUE(has(second.err, "the journal 'j.jsonl' is in use by another search")) << second.err;
        // The beginning is compared and not the whole file, because the first search is still
        // alive and may have added lines since the text was read.
        EXPECT_EQ(read_file(cwd / "j.jsonl").substr(0, before.size()), before);
    }
    ::kill(first.pid, SIGINT);
    // The interrupt gives 128 + 2 = 130. Waiting also makes sure that the first search is over
    // before cwd goes out of scope.
    EXPECT_EQ(first.wait(), 130);
}

// On --resume each evaluation is judged again from the tokens it logged:
// a journal whose lines all claim "pass" leads to the same search.
TEST(TuneJournal, ResumeJudgesEveryLineFromItsTokens) {
    TempDir cwd;
    const std::vector<std::string> search{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1",
                                          "--warmup", "0", "--journal", "j.jsonl"};
    Tuned first = run_tune(cwd, search);
    ASSERT_EQ(first.status, 0) << first.err;
    std::string journal = read_file(cwd / "j.jsonl");
    int flipped = 0;
    for (std::size_t at; (at = journal.find("\"pass\":false")) != std::string::npos; ++flipped)
        journal.replace(at, 12, "\"pass\":true");
    ASSERT_GT(flipped, 0);
    covtest::write_file(cwd / "j.jsonl", journal);
    auto args = search;
    args.push_back("--resume");
    Tuned resumed = run_tune(cwd, args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_GT(resumed.doc.at("counts").at("from_journal").get<int>(), 0);
    EXPECT_EQ(resumed.doc.at("minimal").at("assignment"), first.doc.at("minimal").at("assignment"));
    std::map<std::string, bool> pass;
    for (const auto &e : first.doc.at("evaluations")) pass[e.at("difference")] = e.at("pass").get<bool>();
    for (const auto &e : resumed.doc.at("evaluations")) {
        SCOPED_TRACE(e.at("difference").get<std::string>());
        if (pass.count(e.at("difference"))) {
            EXPECT_EQ(e.at("pass").get<bool>(), pass.at(e.at("difference")));
        }
    }
}

// A journal holds evaluations as their runs finish, which side by side or
// on a cluster is no fixed order: a resumed search lists them in the order
// they were asked for, as the search that wrote them did.
TEST(TuneJournal, ResumeListsEvaluationsInTheOrderAsked) {
    TempDir cwd;
    const std::vector<std::string> search{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1",
                                          "--warmup", "0", "--journal", "j.jsonl"};
    const Tuned first = run_tune(cwd, search);
    ASSERT_EQ(first.status, 0) << first.err;
    // The screening lines finished the other way round.
    std::vector<std::string> head, screened;
    const std::string text = read_file(cwd / "j.jsonl");
    for (std::size_t p = 0, nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1) {
        const std::string line = text.substr(p, nl - p + 1);
        (json::parse(line).value("phase", "") == "screen" ? screened : head).push_back(line);
    }
    ASSERT_GT(screened.size(), 2u);
    std::string reordered;
    for (const auto &l : head) reordered += l;
    for (auto it = screened.rbegin(); it != screened.rend(); ++it) reordered += *it;
    covtest::write_file(cwd / "j.jsonl", reordered);
    auto args = search;
    args.push_back("--resume");
    const Tuned resumed = run_tune(cwd, args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    auto order = [](const json &doc) {
        std::vector<std::string> v;
        for (const auto &e : doc.at("evaluations")) v.push_back(e.at("difference").get<std::string>());
        return v;
    };
    EXPECT_EQ(order(resumed.doc), order(first.doc));
}

// A program that deletes the journal does not lose it: it is noticed after
// the next line, written at its path again and said on standard error.
TEST(TuneJournal, AJournalThatARunDeletesIsWrittenAgain) {
    TempDir cwd;
    // The same full path goes to --journal and, as a C string literal, into the program through
    // -DDELETE_FILE. Both then name one file, whatever directory the program runs in.
    const std::string journal = cwd / "j.jsonl";
    const std::vector<std::string> search{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1",
                                          "--warmup", "0", "--journal", journal, "--cflags",
                                          "-DDELETE_FILE=\"" + journal + "\""};
    Tuned t = run_tune(cwd, search);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(has(t.err, "disappeared while the search ran")) << t.err;
    const std::string text = read_file(journal);
    std::size_t screened = 0;
    for (std::size_t p = 0, nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1) {
        const json line = json::parse(text.substr(p, nl - p));
        // A line without a phase, or with another one, adds 0, and a screening line adds 1.
        screened += line.value("phase", "") == "screen";
    }
    // One screening line per evaluation in the result means that the lines written before the
    // deletion are back in the file too, not just those that came after it.
    EXPECT_EQ(screened, t.doc.at("evaluations").size());
    auto args = search;
    args.push_back("--resume");
    Tuned resumed = run_tune(cwd, args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    // The rewritten journal must also be usable: the resumed search takes every screened
    // evaluation from it.
    EXPECT_EQ(resumed.doc.at("counts").at("from_journal").get<std::size_t>(), screened);
}

// A run whose working directory goes away under it (as a shared directory
// does for a while) is the machine's failure, not the assignment's: the
// search stops rather than take it as failing, the journal marks it, and
// --resume evaluates it again to the result of a search that nothing
// disturbed.
TEST(TuneJournal, ARunLostWithItsDirectoryIsNoFailureOfItsAssignment) {
    TempDir cwd;
    const std::vector<std::string> search{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1",
                                          "--warmup", "0", "--journal", "j.jsonl", "--cflags",
                                          "-DHIDE_DIR_ONCE_IF_B_FLOAT=\"" + (cwd / "hidden") + "\""};
    Tuned lost = run_tune(cwd, search);
    EXPECT_EQ(lost.status, 3) << lost.err;
    EXPECT_TRUE(has(lost.err, "vanished during the run")) << lost.err;
    EXPECT_TRUE(has(lost.err, "journaled as the machine's failures: --resume evaluates it again")) << lost.err;
    const std::string text = read_file(cwd / "j.jsonl");
    std::size_t marked = 0;
    for (std::size_t p = 0, nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1) {
        const json line = json::parse(text.substr(p, nl - p));
        if (line.value("phase", "") != "screen" || line.at("failure").is_null()) continue;
        EXPECT_TRUE(line.value("infrastructure", false)) << line.dump();
        marked += 1;
    }
    EXPECT_EQ(marked, 1u);

    auto args = search;
    args.push_back("--resume");
    Tuned resumed = run_tune(cwd, args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(compact_of(resumed.doc.at("minimal").at("assignment"), resumed.doc.at("quantities")), "a=f b=d c=f");
    for (const auto &e : resumed.doc.at("evaluations")) EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
}

// `covrun tune ... | head`: standard output whose reader has left. The
// files are written, the scratch directory goes, and covrun ends with 2.
TEST(TuneOutput, AReaderThatLeftIsAFailedWrite) {
    // The scratch directory gets a TempDir of its own, since cwd keeps the cache and the output
    // files. An empty work at the end then shows that covrun cleaned up.
    TempDir cwd, work;
    // The command line is built by hand because run_tune collects standard output, while here that
    // output needs a reader that has gone.
    std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "--source", fixture("quick.c"),
                                  "--threshold", "1e-9", "--runs", "1", "--warmup", "0", "-q", "--cache-dir",
                                  cwd / "cache", "--work-dir", work.path(), "--emit", "chosen.h", "--json", "t.json"};
    add_test_flags(argv);
    const covtest::ChildResult r = covtest::run_in_child(
        cwd.path(),
        [&] {
            int p[2];
            // The reading end is closed before the writing end becomes standard output, so a write
            // there finds no reader. The codes 126 and 127 differ from the expected 2, which keeps
            // a failed setup or a failed execv from passing as the result.
            if (::pipe(p) != 0 || ::close(p[0]) != 0 || ::dup2(p[1], STDOUT_FILENO) < 0) ::_exit(126);
            std::vector<char *> raw;
            for (auto &a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        },
        300);
    // A plain exit with 2 also shows that covrun was not ended by SIGPIPE: it saw the write fail
    // with EPIPE, whose text is "Broken pipe", and reported it.
    EXPECT_EQ(r.exit_code, 2) << r.describe() << r.err;
    EXPECT_TRUE(has(r.err, "covrun: cannot write standard output: Broken pipe")) << r.err;
    EXPECT_TRUE(has(read_file(cwd / "chosen.h"), "#define COVTUNE_ASSIGNED 1\n"));
    EXPECT_TRUE(json::accept(read_file(cwd / "t.json")));
    EXPECT_EQ(covtest::list_dir(work.path()), std::vector<std::string>{});
}

TEST(TuneFamily, SinquadAgainstItsLandmarks) {
    TempDir cwd;
    // One run, one confirmation round, one candidate and no restarts keep the search of a whole
    // family short. The limit is still twice the default of run_tune.
    Tuned t = run_tune(cwd, {"--family", "sinquad", "--runs", "1", "--max-runs", "1", "--confirm", "1",
                             "--restarts", "0", "--warmup", "0", "--candidates", "1"}, 600);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.doc.at("family"), "sinquad");
    // Tokens are compared as exact text, so there is no tolerance here: a landmark that logs
    // another token fails even if it passes the threshold.
    const std::map<std::string, std::string> tokens{{"ref", "FCA2246D891A23E91440"},
                                                    {"a", "00C871E2261A23E91440"},
                                                    {"b", "0058B0F8891A23E91440"},
                                                    {"c", "00E8A8B9931A23E91440"}};
    ASSERT_EQ(t.doc.at("landmarks").size(), 4u);
    for (const auto &l : t.doc.at("landmarks")) {
        SCOPED_TRACE(l.at("name").get<std::string>());
        // tokens.at throws for a name outside the map, so a landmark that was renamed is noticed
        // as well.
        EXPECT_EQ(l.at("token"), tokens.at(l.at("name")));  // full build, timed
        EXPECT_TRUE(l.at("pass").get<bool>());
        EXPECT_TRUE(l.at("speedup").is_number());
    }
    EXPECT_EQ(t.doc.at("reference").at("token"), tokens.at("ref"));
    EXPECT_TRUE(t.doc.at("chosen").at("pass").get<bool>());
    EXPECT_TRUE(has(t.out, "chosen")) << t.out;
}

TEST(TuneBadInput, IsNamedAndTheSearchGoesOnWhereItCan) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err;  // each in standard error
        bool searched;                 // a result was written nonetheless
    } cases[] = {
        {"the source does not compile", {"--cflags", "-DSYNTAX_ERROR"}, 2,
         {"the reference (a=d b=d c=e) does not compile", "error"}, false},
        {"one assignment does not compile", {"--cflags", "-DBREAK_IF_C_DOUBLE"}, 3,
         {"c=d: does not compile", "c must not be double"}, true},
        {"one assignment crashes", {"--cflags", "-DCRASH_IF_A_FLOAT"}, 3, {"a=f", "SEGV"}, true},  // SIGSEGV; "AddressSanitizer: SEGV" when the build is sanitized
        {"a quantity with two defaults", {"--cflags", "-DDUPLICATE"}, 2,
         {"quantity 'a' is named twice with different default types: double, then float"}, false},
        {"no quantities", {"--cflags", "-DNO_QUANTITIES"}, 2,
         {"names no tunable quantity", "give --annotate", "covrun annotate"}, false},
        {"an empty quantity between commas", {"--strategy", "exhaustive", "--over", "a,,b"}, 2,
         {"--over 'a,,b': an empty element"}, false},
        {"an unknown quantity", {"--strategy", "exhaustive", "--over", "a,zz"}, 2,
         {"--over: the program has no quantity 'zz'; its quantities are a, b, c"}, false},
        {"a reference of an unknown quantity", {"--reference", "zz=d"}, 2,
         {"--reference 'zz=d': the program has no quantity 'zz'; its quantities are a, b, c"}, false},
        {"a reference of no precision", {"--reference", "a=half"}, 2, {"'a=half': the precision is f, d or e"}, false},
        {"a reference that lowers", {"--reference", "all=d"}, 2,
         {"it would lower c, which the source declares extended, to double"}, false},
        {"an unknown fixed quantity", {"--fixed", "bb"}, 2,
         {"--fixed: the program has no quantity 'bb' (did you mean 'b'?)"}, false},
        {"a scopes file that is not JSON", {"--scopes", fixture("lowered_ref.landmarks")}, 2,
         {"lowered_ref.landmarks: not a JSON object"}, false},
        {"a landmark ref that is not the reference", {"--landmarks", fixture("lowered_ref.landmarks")}, 2,
         {"lowered_ref.landmarks:2: landmark ref: ref is the reference, which keeps every default"}, false},
        {"an exhaustive search too large to start unasked", {"--family", "curvelen", "--strategy", "exhaustive"}, 2,
         {"--strategy exhaustive over 12 quantities makes 3^12 = 531441 evaluations, more than 1000; give --yes"},
         false},
        {"a source of no language", {"--source", fixture("lowered_ref.landmarks")}, 2,
         {"the language is told by the extension", ".F, .f (Fortran)"}, false},
        {"a reference that fails its own check", {"--cflags", "-DUNSTABLE"}, 3,
         {"the reference (a=d b=d c=e) fails its own check: entry 0 moved: "}, false},
        {"a timed token other than the screening one", {"--cflags", "-DREPS_MATTER", "--screen-reps", "1"}, 3,
         {"the timed build logged", "but its screening build logged"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir cwd;
        std::vector<std::string> args{"--threshold", "1e-9", "--runs", "1", "--warmup", "0"};
        if (std::find(c.args.begin(), c.args.end(), "--source") == c.args.end() &&
            std::find(c.args.begin(), c.args.end(), "--family") == c.args.end())
            args.insert(args.end(), {"--source", fixture("quick.c")});
        args.insert(args.end(), c.args.begin(), c.args.end());
        Tuned t = run_tune(cwd, args);
        EXPECT_EQ(t.status, c.status) << t.err;
        for (const auto &part : c.err) EXPECT_TRUE(has(t.err, part)) << part << "\n" << t.err;
        EXPECT_EQ(t.doc.is_object(), c.searched) << t.err;
        if (c.searched) {
            EXPECT_TRUE(t.doc.at("minimal").is_object());
        }
    }
}

// A device never ends and a named pipe may never: neither is read as a
// landmark file or a journal, and nothing waits for them.
TEST(TuneBadInput, InputsThatAreNotRegularFilesAreRefused) {
    TempDir cwd;
    // Nobody opens this pipe for writing, so an ordinary open for reading would block. A covrun
    // that tried it would hang until the limit given to run_tune below.
    ASSERT_EQ(::mkfifo((cwd / "fifo").c_str(), 0644), 0);
    // The journal cases carry --resume because that is what makes the journal an input to be read.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--landmarks", "/dev/zero"}, "cannot read landmark file '/dev/zero': a device, not a file"},
        {{"--landmarks", cwd / "fifo"}, "a named pipe, not a file"},
        {{"--journal", "/dev/zero", "--resume"}, "cannot read the journal '/dev/zero': a device, not a file"},
        {{"--journal", cwd / "fifo", "--resume"}, "a named pipe, not a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"--source", fixture("quick.c"), "--runs", "1", "--warmup", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Tuned t = run_tune(cwd, args, 60);
        EXPECT_EQ(t.status, 2) << t.err;
        EXPECT_TRUE(has(t.err, c.message)) << t.err;
        EXPECT_FALSE(t.doc.is_object());
    }
}

// 3^40 assignments cannot be evaluated: the search is refused before
// anything is built, with the way out.
TEST(TuneBadInput, AnExhaustiveSearchTooLargeIsRefusedUpFront) {
    TempDir cwd;
    std::string source = "#include \"covlog.h\"\n#include \"covtune.h\"\nint main(void) {\n    long double r = 0;\n";
    // Each quantity sits in a block of its own, so the name v can be declared 40 times in one
    // function. The names run from q0 to q39.
    for (int i = 0; i < 40; ++i) source += "    { COVTUNE_T(q" + std::to_string(i) + ", double) v = 1; r += v; }\n";
    source += "    cov_log(\"result\", \"log.cov\", 1, r);\n    return 0;\n}\n";
    covtest::write_file(cwd / "wide.c", source);
    Tuned t = run_tune(cwd, {"--source", cwd / "wide.c", "--strategy", "exhaustive"}, 60);
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_TRUE(has(t.err, "an exhaustive search over 40 quantities has 3^40 assignments")) << t.err;
    EXPECT_TRUE(has(t.err, "--over")) << t.err;
    EXPECT_FALSE(t.doc.is_object());
    // The cache directory is created by building, so its absence shows that the refusal came
    // first.
    EXPECT_FALSE(std::filesystem::exists(cwd / "cache")) << "nothing was built";
    // Narrowing with --over is the way out, but not with this many: 3^14 is 4782969 and is refused
    // in the same words. The 12 quantities of the curvelen case are instead offered --yes.
    Tuned over = run_tune(cwd, {"--source", cwd / "wide.c", "--strategy", "exhaustive", "--over",
                                "q0,q1,q2,q3,q4,q5,q6,q7,q8,q9,q10,q11,q12,q13"}, 60);
    EXPECT_EQ(over.status, 2) << over.err;
    EXPECT_TRUE(has(over.err, "over 14 quantities has 3^14 assignments")) << over.err;
}

// An output that is the source, a file it includes or another output, by
// whatever path: refused before anything is built, every file as it was.
TEST(TuneBadInput, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
    TempDir cwd;
    const std::string source = read_file(fixture("quick.c"));
    covtest::write_file(cwd / "q.c", source);
    std::filesystem::create_symlink("q.c", cwd / "link.c");
    // A hard link is a second name for the same file with no path leading from one to the other.
    // Resolving links does not reveal it; the identity of the file does.
    std::filesystem::create_hard_link(cwd / "q.c", cwd / "hard.c");
    // later.json does not exist, so there is no file yet whose identity could be compared. That
    // this link and later.json are one output shows only when the link's target is followed by
    // name.
    std::filesystem::create_symlink("later.json", cwd / "dangling");
    covtest::write_file(cwd / "local.h", "typedef COVTUNE_T(a, double) ta;\n");
    // local.h is not named on the command line as an input. It counts as one because inc.c
    // includes it, which the last case below checks.
    covtest::write_file(cwd / "inc.c", "#include \"covtune.h\"\n#include \"local.h\"\nint main(void) { return 0; }\n");
    const std::string q = cwd / "q.c";
    // Messages give the output as it was typed and the source by its full path, hence q. The case
    // with --plot names one output only, because the other, --json tune.json, is added by run_tune
    // itself.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--emit", "q.c"}, "--emit 'q.c' is the source '" + q + "': an output never replaces an input"},
        {{"--journal", "./q.c"}, "--journal './q.c' is the source '" + q + "'"},
        {{"--markdown", "link.c"}, "--markdown 'link.c' is the source '" + q + "'"},
        {{"--emit", "hard.c"}, "--emit 'hard.c' is the source '" + q + "'"},
        {{"--plot", "./tune.json"}, "--json 'tune.json' and --plot './tune.json' are the same file"},
        {{"--emit", "later.json", "--journal", "dangling"}, "--emit 'later.json' and --journal 'dangling' are the same file"},
        {{"--source", "inc.c", "--emit", "local.h"}, "--emit 'local.h' is the included file '"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--source") == args.end()) args.insert(args.begin(), {"--source", "q.c"});
        Tuned t = run_tune(cwd, args, 60);
        EXPECT_EQ(t.status, 2) << t.err;
        EXPECT_TRUE(has(t.err, "covrun: " + c.message)) << t.err;
        // The refusal has to come before an output is opened, since opening it for writing would
        // already have emptied the file.
        EXPECT_EQ(read_file(cwd / "q.c"), source);
        EXPECT_EQ(read_file(cwd / "local.h"), "typedef COVTUNE_T(a, double) ta;\n");
        EXPECT_FALSE(std::filesystem::exists(cwd / "cache")) << "nothing was built";
        EXPECT_FALSE(std::filesystem::exists(cwd / "later.json"));
    }
}

// A quantity named in a Fortran comment with another kind, or a marker in a
// C string literal, is no quantity: the listing reads past both (and the
// search then stops at the unknown name given to --over).
TEST(TuneBadInput, TheListingReadsOnlyCode) {
    TempDir cwd;
    // The marker is appended as the value of a string, so the program stays valid and still has
    // just its own quantities.
    covtest::write_file(cwd / "noted.c", read_file(fixture("quick.c")) +
                                             "const char *note = \"__covtune_quantity__(ghost, double)\";\n");
    std::vector<std::pair<std::string, std::string>> sources{{"noted.c", "'ghost'"}};
    if (TUNE_HAVE_FORTRAN) {
        // The added comment names term with another kind. A listing that read it would meet term
        // twice and could stop over that, not over the unknown name that is expected here.
        covtest::write_file(cwd / "noted.F90", "! term is COVTUNE_K(term, 4) in the lowered build\n" +
                                                   read_file(std::string(TUNE_EXAMPLES_DIR) + "/basel.F90"));
        sources.emplace_back("noted.F90", "'ghost'");
    }
    for (const auto &[source, ghost] : sources) {
        SCOPED_TRACE(source);
        // --over asks for ghost, so a listing that took the string literal for code would find it
        // and the expected message would be missing.
        Tuned t = run_tune(cwd, {"--source", cwd / source, "--strategy", "exhaustive", "--over", "ghost"}, 60);
        EXPECT_EQ(t.status, 2) << t.err;
        EXPECT_TRUE(has(t.err, "--over: the program has no quantity " + ghost)) << t.err;
    }
}

TEST(TuneBadInput, AJournalOfAnotherSearchIsRefused) {
    TempDir cwd;
    const std::vector<std::string> base{"--source", fixture("quick.c"), "--runs", "1", "--warmup", "0", "--journal", "j.jsonl"};
    auto first = base;
    first.insert(first.end(), {"--threshold", "1e-9"});
    ASSERT_EQ(run_tune(cwd, first).status, 0);
    const std::string journal = read_file(cwd / "j.jsonl");
    const struct {
        std::vector<std::string> args;
        const char *why;
    } cases[] = {
        {{"--threshold", "1e-6"}, "the journal of another threshold: 1e-9 (relative), not 1e-6 (relative)"},
        {{"--threshold", "1e-9", "--absolute"}, "another threshold"},
        {{"--threshold", "1e-9", "--cflags", "-DOTHER_FLAGS"}, "it was written for other flags or other included files"},
        {{"--threshold", "1e-9", "--atol", "1e-12"}, "another tolerance (--atol or --per-entry differ)"},
        {{"--threshold", "1e-9", "--input", "1"}, "other inputs or another way to read the values"},
        {{"--threshold", "1e-9", "--values", "stdout"}, "other inputs or another way to read the values"},
        {{"--threshold", "1e-9", "--reference", "a=e"}, "another --reference: the source's types, not a=e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        auto args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--resume");
        Tuned t = run_tune(cwd, args);
        EXPECT_EQ(t.status, 2);
        EXPECT_TRUE(has(t.err, "refusing to resume from the journal 'j.jsonl'")) << t.err;
        EXPECT_TRUE(has(t.err, c.why)) << t.err;
        EXPECT_EQ(read_file(cwd / "j.jsonl"), journal);  // left as it was
    }
    Tuned other = run_tune(cwd, {"--source", std::string(TUNE_EXAMPLES_DIR) + "/trapezoid.c", "--journal", "j.jsonl",
                                 "--threshold", "1e-9", "--resume"});
    EXPECT_EQ(other.status, 2);
    EXPECT_TRUE(has(other.err, "it is the journal of another source")) << other.err;
}

// Two thresholds that the default journal's name writes alike: the second
// search neither resumes nor replaces the first's journal unasked.
TEST(TuneBadInput, TheDefaultJournalOfAnotherSearchIsNeverReplaced) {
    TempDir cwd;
    const std::vector<std::string> base{"--source", fixture("quick.c"), "--runs", "1", "--warmup", "0", "-q"};
    auto first = base;
    first.insert(first.end(), {"--threshold", "1e-6"});
    const Tuned made = run_tune(cwd, first);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string path = made.doc.at("journal").get<std::string>();
    const std::string journal = read_file(path);
    auto second = base;
    second.insert(second.end(), {"--threshold", "1.00001e-6"});
    const Tuned refused = run_tune(cwd, second);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(has(refused.err, "refusing to replace '" + path + "': it is the journal of another threshold"))
        << refused.err;
    EXPECT_EQ(read_file(path), journal);
    second.insert(second.end(), {"--journal", "mine.jsonl"});
    EXPECT_EQ(run_tune(cwd, second).status, 0);
    EXPECT_EQ(read_file(path), journal);
}

// Three entries of very different size, one of them 0: each is held to its
// own atol + rtol * |ideal|, and the zero entry stays exactly 0 unless an
// atol lets it move.
TEST(TuneTolerance, EachEntryItsOwnDeltaAndAZeroEntryStaysExact) {
    TempDir cwd;
    {
        std::FILE *f = std::fopen((cwd / "tight.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("# entry 2, the tiny one, to 1e-9 of itself\n2 1e-9 0\n", f);
        std::fclose(f);
    }
    const struct {
        std::vector<std::string> tolerance;
        const char *minimal;
        bool warns;  // that entry 0 must stay exactly 0
    } cases[] = {
        {{"--rtol", "1e-6"}, "a=f b=f c=d", true},
        {{"--threshold", "1e-6", "--atol", "1e-8"}, "a=f b=f c=f", false},
        {{"--per-entry", "tight.txt"}, "a=f b=d c=d", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.minimal);
        std::vector<std::string> args{"--source", fixture("entries.c"), "--runs", "1", "--warmup", "0", "-q"};
        args.insert(args.end(), c.tolerance.begin(), c.tolerance.end());
        const Tuned t = run_tune(cwd, args);
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(compact_of(t.doc.at("minimal").at("assignment"), t.doc.at("quantities")), c.minimal);
        ASSERT_EQ(t.doc.at("deltas").size(), 3u);
        EXPECT_EQ(t.doc.at("deltas").at(0).get<double>(), c.warns ? 0.0 : 1e-8);
        const std::string warning = "the reference logged 0 as entry 0 and its atol is 0";
        const std::size_t at = t.err.find(warning);
        EXPECT_EQ(at != std::string::npos, c.warns) << t.err;
        if (c.warns) {
            EXPECT_EQ(t.err.find(warning, at + 1), std::string::npos) << "warned twice:\n" << t.err;
        }
    }

    // Entry 0 as a residual below a bound: c=f's 1.5e-9 keeps to 1e-8 and
    // the table, the CSV and the JSON say so; a bound that the reference
    // itself breaks leaves nothing to search.
    {
        std::FILE *f = std::fopen((cwd / "bound.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("0 <= 1e-8\n", f);
        std::fclose(f);
    }
    const Tuned bound = run_tune(cwd, {"--source", fixture("entries.c"), "--runs", "1", "--warmup", "0", "-q",
                                       "--per-entry", "bound.txt", "--csv", "tune.csv", "--wide"});
    ASSERT_EQ(bound.status, 0) << bound.err;
    EXPECT_EQ(compact_of(bound.doc.at("minimal").at("assignment"), bound.doc.at("quantities")), "a=f b=f c=f");
    EXPECT_TRUE(bound.doc.at("deltas").at(0).is_null());
    EXPECT_EQ(bound.doc.at("per_entry").at(0), (json{{"entry", 0}, {"rule", "<="}, {"bound", 1e-8}}));
    EXPECT_EQ(bound.doc.at("chosen").at("rule"), "<= 1e-8") << bound.doc.at("chosen").dump();
    EXPECT_TRUE(has(read_file(cwd / "tune.csv"), ",<= 1e-8,")) << read_file(cwd / "tune.csv");
    EXPECT_TRUE(has(bound.out, " ≤ 1.00e-08")) << bound.out;
    EXPECT_FALSE(has(bound.err, "its atol is 0")) << bound.err;
    {
        std::FILE *f = std::fopen((cwd / "broken.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("0 >= 1e-3\n", f);
        std::fclose(f);
    }
    const Tuned broken = run_tune(cwd, {"--source", fixture("entries.c"), "-q", "--per-entry", "broken.txt"});
    EXPECT_EQ(broken.status, 3) << broken.err;
    EXPECT_TRUE(has(broken.err, "fails its own check: entry 0 is +0.0")) << broken.err;
    EXPECT_TRUE(has(broken.err, "which is not >= 1e-3")) << broken.err;

    // A tolerance file that names an entry the reference never logged.
    {
        std::FILE *f = std::fopen((cwd / "beyond.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("3 0 0\n", f);
        std::fclose(f);
    }
    const Tuned beyond = run_tune(cwd, {"--source", fixture("entries.c"), "--per-entry", "beyond.txt", "-q"});
    EXPECT_NE(beyond.status, 0);
    EXPECT_TRUE(has(beyond.err, "beyond.txt: entry 3 is named, but the reference logged 3 values")) << beyond.err;
    // Without a sanitizer's flags, which would be taken for options.
    const covtest::ChildResult both = covtest::run_program(
        cwd.path(), {COVRUN_EXE, "tune", "--source", fixture("entries.c"), "--rtol", "1e-6", "--threshold", "1e-6"},
        {}, 60);
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_TRUE(has(both.err, "--threshold excludes --rtol")) << both.err;
}

// Replaces the whole content of the file, so a name can be used again in a loop. On a failed open
// the ASSERT leaves this helper only; the calling test goes on, with the failure recorded.
void write_text(const std::string &path, const char *text) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// A float accumulator holds for 10 terms and fails for 100000: only the
// second input shows it, and then it decides.
TEST(TuneInputs, AnInputBreaksAnAssignmentTheFirstAllows) {
    TempDir cwd;
    const std::vector<std::string> common{"--source", fixture("series.c"), "--runs", "1", "--warmup", "0", "-q"};
    auto one = common;
    one.insert(one.end(), {"--input", "10"});
    const Tuned first = run_tune(cwd, one);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(compact_of(first.doc.at("minimal").at("assignment"), first.doc.at("quantities")), "term=f acc=f");

    write_text(cwd / "inputs.txt", "10\n'100000' decimal\n");
    auto both = common;
    both.insert(both.end(), {"--inputs", "inputs.txt", "--metric", "cpu"});
    const Tuned t = run_tune(cwd, both);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(compact_of(t.doc.at("minimal").at("assignment"), t.doc.at("quantities")), "term=f acc=d");
    EXPECT_EQ(t.doc.at("inputs"), json({"10", "'100000' decimal"}));
    bool seen = false;
    for (const auto &e : t.doc.at("evaluations"))
        if (evaluated_compact(t.doc, e) == "term=f acc=f") {
            seen = true;
            EXPECT_FALSE(e.at("pass").get<bool>());
            EXPECT_EQ(e.at("input"), "'100000' decimal");  // the input it fails on
        }
    EXPECT_TRUE(seen);
    std::string notes = t.out;  // the notes wrap at the table's width
    std::replace(notes.begin(), notes.end(), '\n', ' ');
    EXPECT_TRUE(has(notes, "1 = '10', 2 = ''100000' decimal'")) << t.out;
    EXPECT_EQ(t.doc.at("reference").at("tokens").size(), 2u);  // one entry per input
    // A timed run's CPU time is the whole set's, as its kernel time is, so
    // the CPU time's ratios exist.
    EXPECT_EQ(t.doc.at("race").at("metric"), "cpu");
    for (const auto &row : t.doc.at("candidates"))
        if (row.at("timed").get<bool>()) {
            for (const auto &v : row.at("measures").at("cpu_ns")) EXPECT_TRUE(v.is_number_integer()) << row;
            EXPECT_TRUE(row.at("speedup").is_number()) << row;
        }

    const struct {
        const char *file, *message;
    } bad[] = {
        {"10\n\n100000\n", "bad.txt:2: an empty line; each line is the arguments of one input"},
        {"10\n'100000\n", "bad.txt:2: a single quote is not closed"},
        {"", "--inputs 'bad.txt' holds no input"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.file);
        write_text(cwd / "bad.txt", b.file);
        auto args = common;
        args.insert(args.end(), {"--inputs", "bad.txt"});
        const Tuned r = run_tune(cwd, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, b.message)) << r.err;
        EXPECT_TRUE(r.doc.is_null());
    }
}

// A held-back input that breaks the choice joins the search, which then
// chooses again; one that the choice survives is only checked.
TEST(TuneInputs, HeldBackInputsCheckTheChoice) {
    TempDir cwd;
    // The choice is then the most lowered passing assignment (by the kernel
    // times it sets; the CPU time's ratios would be the machine's).
    const std::vector<std::string> common{"--source", fixture("series.c"), "--runs", "6", "--warmup", "0", "-q",
                                          "--input", "10", "--cflags", "-DSCORE_BY_PRECISION", "--metric", "kernel"};
    auto breaking = common;
    breaking.insert(breaking.end(), {"--validate", "100000"});
    const Tuned t = run_tune(cwd, breaking);
    ASSERT_EQ(t.status, 0) << t.err;
    const json &v = t.doc.at("validation");
    ASSERT_EQ(v.at("rounds").size(), 2u) << v.dump(1);
    const json &first = v.at("rounds").at(0);
    EXPECT_EQ(first.at("search_inputs"), json({"10"}));
    EXPECT_EQ(first.at("chosen"), "term=f acc=f");
    EXPECT_EQ(first.at("failed_input"), "100000");
    EXPECT_FALSE(first.at("checked").at(0).at("pass").get<bool>());
    EXPECT_TRUE(has(t.err, "fails on held-back input '100000'; searching again with it among the inputs")) << t.err;
    EXPECT_EQ(v.at("rounds").at(1).at("search_inputs"), json({"10", "100000"}));
    EXPECT_EQ(t.doc.at("inputs"), json({"10", "100000"}));
    EXPECT_EQ(v.at("rounds").at(1).at("chosen"), "term=f acc=d");
    EXPECT_TRUE(v.at("holds").get<bool>());
    EXPECT_TRUE(has(t.out, "was searched on every input, none is left held back")) << t.out;

    auto holding = common;
    holding.insert(holding.end(), {"--input", "100000", "--validate", "20"});
    const Tuned h = run_tune(cwd, holding);
    ASSERT_EQ(h.status, 0) << h.err;
    ASSERT_EQ(h.doc.at("validation").at("rounds").size(), 1u);
    EXPECT_TRUE(h.doc.at("validation").at("holds").get<bool>());
    EXPECT_TRUE(has(h.out, "validation: term=f acc=d holds on every held-back input (20)")) << h.out;
}

// The sum as the program prints it, in decimal or in hexadecimal, in place
// of log.cov; a reference whose printed value moves stops the search.
TEST(TunePrinted, ValuesFromStandardOutput) {
    TempDir cwd;
    const std::vector<std::string> common{"--source", fixture("series.c"), "--runs", "1", "--warmup", "0",
                                          "--values", "stdout"};
    auto logged = common;
    // The first six elements are the source, --runs 1 and --warmup 0. The options dropped are the
    // last two, so an option added to common has to go where this count still holds.
    logged.resize(6);  // without --values: log.cov
    logged.insert(logged.end(), {"--input", "10"});
    const Tuned log = run_tune(cwd, logged);
    ASSERT_EQ(log.status, 0) << log.err;
    for (const char *format : {"decimal", "hex"}) {
        SCOPED_TRACE(format);
        auto args = common;
        // The text is one input made of two arguments: the number of terms and the format in which
        // the program prints its sum.
        args.insert(args.end(), {"--input", std::string("10 ") + format});
        const Tuned t = run_tune(cwd, args);
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(compact_of(t.doc.at("minimal").at("assignment"), t.doc.at("quantities")), "term=f acc=f");
        ASSERT_EQ(t.doc.at("reference").at("tokens").size(), 1u);  // "terms 10" is a count, not a value
        // %a is exact; %.17g is the double's decimal, read to the nearest extended.
        if (std::string(format) == "hex") {
            EXPECT_EQ(t.doc.at("reference").at("token"), log.doc.at("reference").at("token"));
        } else {
            EXPECT_EQ(t.doc.at("reference").at("values").at(0), "+1.54976773116654079998e+00");
        }
        EXPECT_FALSE(has(t.err, "fewer digits")) << t.err;
    }
    // The short format prints 1.55, whose last digit is worth 0.01, while the delta is 1.55 * 1e-6
    // = 1.55e-06. The digits cannot show a change that small, which earns a warning but does not
    // stop the search.
    auto coarse = common;
    coarse.insert(coarse.end(), {"--input", "10 short"});
    const Tuned c = run_tune(cwd, coarse);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(has(c.err, "warning: the reference prints 1 value with fewer digits than the tolerance needs: entry 0 "
                           "(+1.54999999999999999996e+00: its last digit is worth 1.00e-02, its delta 1.55e-06)"))
        << c.err;

    // The reference is checked against itself before the search, so a printed value that differs
    // between runs ends it with status 3 and no result.
    auto unstable = common;
    unstable.insert(unstable.end(), {"--cflags", "-DUNSTABLE"});
    const Tuned u = run_tune(cwd, unstable);
    EXPECT_EQ(u.status, 3);
    EXPECT_TRUE(has(u.err, "fails its own check: entry 0 moved: ")) << u.err;
    EXPECT_TRUE(has(u.err, "must print the same values on every run")) << u.err;
    EXPECT_TRUE(u.doc.is_null());

    // The pattern is valid but matches nothing that the program prints. That comes to light only
    // after the reference has run, hence status 3 and not the 2 of a bad option.
    auto none = common;
    none.insert(none.end(), {"--values-regex", "nothing=([0-9.]+)"});
    const Tuned n = run_tune(cwd, none);
    EXPECT_EQ(n.status, 3);
    EXPECT_TRUE(has(n.err, "printed nothing that --values-regex 'nothing=([0-9.]+)' picks")) << n.err;
}

// A float program raised to double: the search keeps its accumulator in
// double and lowers the rest back to float, builds the float source's
// types into its header, and takes its blocks from the scopes file beside
// the source. The journal is of that raised search alone; --fixed then
// keeps a quantity at the raised reference.
TEST(TuneRaised, AFloatProgramRaisedToDoubleKeepsOnlyItsAccumulatorInDouble) {
    TempDir cwd;
    covtest::write_file(cwd / "harmonic.c", read_file(fixture("harmonic.c")));
    covtest::write_file(cwd / "covtune-scopes.json", R"({"format": 1, "quantities": [
        {"name": "acc", "type": "float", "file": "harmonic.c", "function": "main"},
        {"name": "term", "type": "float", "file": "harmonic.c", "function": "main"},
        {"name": "ghost", "type": "float", "file": "harmonic.c"}]})");
    const std::vector<std::string> common{"--source", cwd / "harmonic.c", "--strategy", "hierarchical", "--runs", "1",
                                          "--warmup", "0", "--confirm", "0", "--restarts", "0", "--candidates", "2",
                                          "--journal", "j.jsonl", "--emit", "chosen.h"};
    auto raised = common;
    raised.insert(raised.end(), {"--reference", "all=d"});
    const Tuned t = run_tune(cwd, raised);
    ASSERT_EQ(t.status, 0) << t.err;
    const json &q = t.doc.at("quantities");
    EXPECT_EQ(compact_of(t.doc.at("minimal").at("assignment"), q), "acc=d scale=f term=f");
    EXPECT_EQ(t.doc.at("minimal").at("above_source"), json::array({"acc"}));
    EXPECT_EQ(t.doc.at("raised"), json({{"acc", "double"}, {"scale", "double"}, {"term", "double"}}));
    EXPECT_EQ(t.doc.at("defaults").at("acc"), "float");
    // 1-minimal: the source itself, one step below, fails.
    std::map<std::string, bool> pass;
    for (const auto &e : t.doc.at("evaluations")) pass[evaluated_compact(t.doc, e)] = e.at("pass").get<bool>();
    ASSERT_TRUE(pass.count("acc=f scale=f term=f"));
    EXPECT_FALSE(pass.at("acc=f scale=f term=f"));
    EXPECT_TRUE(has(t.out, "reference: the source raised to all d (--reference)")) << t.out;
    EXPECT_TRUE(has(t.out, "1-minimal acc=d")) << t.out;
    EXPECT_EQ(t.doc.at("blocks"), json({{"count", 2}, {"scopes", cwd / "covtune-scopes.json"}}));  // main's, scale's
    EXPECT_TRUE(has(t.err, "covtune-scopes.json: 1 names no quantity of the program, ignored: ghost")) << t.err;
    const std::string header = read_file(cwd / "chosen.h");
    EXPECT_TRUE(has(header, "#define COVTUNE_Q_acc 8\n#define COVTUNE_D_acc 4\n")) << header;
    EXPECT_TRUE(has(header, "above the source's types: acc=d")) << header;

    const struct {
        std::vector<std::string> args;
        const char *why;
    } refused[] = {
        {{"--reference", "acc=d"}, "another --reference: acc=d scale=d term=d, not acc=d"},
        {{}, "another --reference: acc=d scale=d term=d, not the source's types"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.why);
        auto args = common;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--resume");
        const Tuned r = run_tune(cwd, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
    }

    raised.insert(raised.end(), {"--fixed", "term", "--resume"});
    const Tuned kept = run_tune(cwd, raised);
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(compact_of(kept.doc.at("minimal").at("assignment"), q), "acc=d scale=f term=d");
    EXPECT_EQ(kept.doc.at("fixed"), json::array({"term"}));
    EXPECT_TRUE(has(kept.out, "(--fixed): term")) << kept.out;
}

}  // namespace

namespace {

// The evaluations' failures of a search's JSON, by their compact assignment.
std::map<std::string, std::string> failures_of(const json &doc) {
    std::map<std::string, std::string> failures;
    for (const auto &e : doc.at("evaluations"))
        if (e.at("failure").is_string())
            failures[evaluated_compact(doc, e)] = e.at("failure").get<std::string>();
    return failures;
}

}  // namespace

// A lowering that prints one value more than the reference (3.5 where %g
// printed the reference's 3) or prints it on another line is not compared
// entry by entry with the wrong values: it fails, named by line and text.
TEST(TunePrinted, AValueMoreOrMovedFailsTheEvaluation) {
    TempDir cwd;
    const struct {
        const char *mode, *failure;
    } cases[] = {
        {"count", "it printed 2 values where the reference printed 1: entry 0 is 3.5 on line 1 (\"steps 3.5\"), where "
                  "the reference printed 0.33333333333333331 on line 2 (\"third 0.33333333333333331\")"},
        {"line", "its values are not where the reference printed them: entry 0 is 0.33333333333333331 on line 3 "
                 "(\"third 0.33333333333333331\"), where the reference printed 0.33333333333333331 on line 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const Tuned t = run_tune(cwd, {"--source", fixture("printing.c"), "--values", "stdout", "--input", c.mode,
                                       "--runs", "1", "--warmup", "0", "--journal", cwd / (std::string(c.mode) + ".jsonl")});
        EXPECT_EQ(t.status, 3) << t.err;
        EXPECT_EQ(compact_of(t.doc.at("minimal").at("assignment"), t.doc.at("quantities")), "third=f steps=d");
        const auto failures = failures_of(t.doc);
        ASSERT_EQ(failures.count("third=d steps=f"), 1u) << t.doc.at("evaluations");
        EXPECT_TRUE(has(failures.at("third=d steps=f"), c.failure)) << failures.at("third=d steps=f");
    }
}

// --resume takes every evaluation from the journal, whichever way the
// values are read, and judges each again: the reference's among them. A
// file of values is read per input, and a tolerance file names its entries.
TEST(TuneJournal, ResumesInEveryValuesMode) {
    TempDir cwd;
    covtest::write_file(cwd / "second.tol", "0 1e-3 0\n");  // each input's entry 0
    const struct {
        const char *mode;
        std::vector<std::string> args;
    } modes[] = {
        {"log", {}},
        {"stdout", {"--values", "stdout"}},
        {"regex", {"--values-regex", "sum (\\S+)"}},
        {"file", {"--values", "file:sum.txt", "--input", "10", "--input", "100", "--per-entry", cwd / "second.tol"}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        std::vector<std::string> args{"--source", fixture("series.c"), "--runs", "1", "--warmup", "0",
                                      "--journal", cwd / (std::string(m.mode) + ".jsonl")};
        args.insert(args.end(), m.args.begin(), m.args.end());
        const Tuned first = run_tune(cwd, args);
        ASSERT_EQ(first.status, 0) << first.err;
        args.push_back("--resume");
        const Tuned again = run_tune(cwd, args);
        ASSERT_EQ(again.status, 0) << again.err;
        const json &counts = again.doc.at("counts");
        EXPECT_EQ(counts.at("from_journal"), first.doc.at("counts").at("evaluations"));
        EXPECT_EQ(counts.at("compilations"), 0);
        EXPECT_EQ(again.doc.at("chosen").at("compact"), first.doc.at("chosen").at("compact"));
    }
}

// The text with every run of white space one blank: notes and warnings are
// wrapped to the terminal's width.
std::string flat(const std::string &text) {
    std::string out;
    for (char ch : text) {
        const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
        if (blank && !out.empty() && out.back() == ' ') continue;
        out += blank ? ' ' : ch;
    }
    return out;
}

// A timed run that fails is named among the warnings; a chosen one whose
// confirmation fails is reported and the choice falls to
// the next; one whose kernel time is 0 in every round cannot be compared,
// and the table and JSON say so. series.c's times are set by its precision
// (SCORE_BY_PRECISION), which --metric kernel compares: all f is the
// fastest, acc=f and term=f tie behind.
// The race runs 7 rounds, which give a verdict; all f's 10th run (1 to
// screen it, 7 in the race) is its confirmation's second.
TEST(TuneTiming, AFailedConfirmationOrATimeOfZeroIsNamedAndNotChosen) {
    TempDir cwd;
    const struct {
        const char *name, *cflags, *warning, *note, *kind;
    } cases[] = {
        {"confirmation-fails", "-DFAIL_AFTER=10 -DCOUNTER=\"{}\"",
         "chosen, then a run of its confirmation failed, run 2: exited with status 1; the choice fell to the next",
         "all f was chosen before it, but a run of its confirmation failed", "failed_run"},
        {"race-run-fails", "-DFAIL_AFTER=3 -DCOUNTER=\"{}\"",
         "a timed run failed, run 2: exited with status 1; it was timed no more", "", "failed_run"},
        {"zero-time", "-DZERO_IF_ALL_FLOAT", "its kernel time is 0 in every round: no ratio to compare",
         "NOT COMPARED: 1 passing one has no speedup and cannot be compared: all f", "incomparable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cflags = c.cflags;
        if (const auto at = cflags.find("{}"); at != std::string::npos)
            cflags.replace(at, 2, cwd / (std::string(c.name) + ".count"));
        const Tuned t = run_tune(cwd, {"--source", fixture("series.c"), "--cflags", "-DSCORE_BY_PRECISION " + cflags,
                                       "--runs", "7", "--max-runs", "7", "--warmup", "0", "--confirm", "8",
                                       "--metric", "kernel", "--journal", cwd / (std::string(c.name) + ".jsonl")});
        ASSERT_FALSE(t.doc.is_null()) << t.err;
        const std::string chosen = t.doc.at("chosen").at("compact");
        EXPECT_TRUE(chosen == "term=d acc=f" || chosen == "term=f acc=d") << chosen;
        EXPECT_TRUE(t.doc.at("chosen").at("speedup").is_number());
        EXPECT_TRUE(has(flat(t.err), c.warning)) << t.err;
        EXPECT_TRUE(has(flat(t.out), c.note)) << t.out;
        bool warned = false;
        for (const auto &w : t.doc.at("warnings"))
            warned |= w.at("kind") == c.kind && w.at("program") == "term=f acc=f" && has(w.at("message"), c.warning);
        EXPECT_TRUE(warned) << t.doc.at("warnings");
        EXPECT_FALSE(t.doc.at("decision").at("resolved").get<bool>() && std::string(c.kind) == "incomparable");
        if (std::string(c.kind) == "incomparable") {
            EXPECT_EQ(t.status, 0) << t.err;
            EXPECT_TRUE(has(t.out, "not comparable")) << t.out;
            EXPECT_EQ(t.doc.at("decision").at("rivals").at(0).at("standing"), "incomparable");
        } else {
            EXPECT_EQ(t.status, 3) << t.err;
        }
    }
}

// Printed digits, honestly: a unit of the last printed digit above half an
// entry's delta is warned about, an error below one unit of the print reads
// "< 1 unit" (never 0), and an integer a regular expression picks is exact.
TEST(TunePrinted, AnErrorBelowTheLastPrintedDigitIsNotZero) {
    TempDir cwd;
    const std::vector<std::string> common{"--source", fixture("printing.c"), "--runs", "1", "--warmup", "0"};
    auto coarse = common;
    coarse.insert(coarse.end(), {"--values", "stdout", "--input", "coarse", "--csv", "tune.csv"});
    const Tuned c = run_tune(cwd, coarse);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(has(flat(c.err), "warning: the reference prints 1 value with fewer digits than the tolerance needs: "
                                 "entry 0 (+1.00000000000000000000e+05: its last digit is worth 1.00e-01, its delta "
                                 "1.00e-01)"))
        << c.err;
    bool below = false;
    for (const auto &e : c.doc.at("evaluations"))
        if (evaluated_compact(c.doc, e) == "third=f steps=d") {
            EXPECT_EQ(e.at("rel_error"), "< 1 unit");
            below = true;
        }
    EXPECT_TRUE(below) << c.doc.at("evaluations");
    EXPECT_TRUE(has(c.out, "< 1 unit")) << c.out;
    EXPECT_TRUE(has(read_file(cwd / "tune.csv"), "< 1 unit"));

    auto integers = common;
    integers.insert(integers.end(), {"--values-regex", "(?:third|count|done) (\\S+)"});
    const Tuned i = run_tune(cwd, integers);
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(i.doc.at("reference").at("tokens").size(), 3u);
    EXPECT_FALSE(has(i.err, "fewer digits")) << i.err;
}

// A file written on another system ends its lines with CR LF: the carriage
// return ends the line, it is no part of the last argument.
TEST(TuneInputs, ACrlfInputsFileEndsItsLinesThere) {
    TempDir cwd;
    covtest::write_file(cwd / "inputs.txt", "10\r\n10 hex\r\n");
    const Tuned t = run_tune(cwd, {"--source", fixture("series.c"), "--runs", "1", "--warmup", "0", "--inputs",
                                   cwd / "inputs.txt", "--values", "stdout"});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.doc.at("inputs"), json::array({"10", "10 hex"}));
    EXPECT_EQ(t.doc.at("reference").at("tokens").size(), 2u);
}
