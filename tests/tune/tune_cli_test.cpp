// covrun tune end to end: delta debugging on the examples of examples/tune
// checked against an exhaustive search of the same program, the build cache,
// an interrupted search resumed from its journal, one built-in family, and
// the bad input the search must name.
#include "child_process.h"
#include "run/process.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program. start_tune passes it on, so the
// background search inherits this process's environment.
extern char **environ;

namespace {

using covtest::read_file;
using covtest::TempDir;
using nlohmann::json;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The flags a sanitizer build's programs need, added to the caller's own
// --cflags and --ldflags.
void add_test_flags(std::vector<std::string> &args) {
    // Empty for a build that needs no extra flags; the arguments then stay as the caller gave
    // them.
    const std::string flags = TUNE_TEST_FLAGS;
    if (flags.empty()) return;
    // An option that is already there keeps its value and gets the flags after a space, so
    // "-DDUPLICATE" stays in force. An absent one is added with the flags as its whole value.
    for (const char *option : {"--cflags", "--ldflags"}) {
        auto at = std::find(args.begin(), args.end(), option);
        if (at != args.end() && at + 1 != args.end()) *(at + 1) += " " + flags;
        else args.insert(args.end(), {option, flags});
    }
}

// status is the exit code, or 128 plus the signal number when a signal ended the run, so SIGSEGV
// (11) gives 139. doc stays null when no JSON was written, which the tests check with is_object().
struct Tuned {
    int status = -1;
    std::string out, err;
    json doc;  // --json, when it was written
};

// covrun tune in `cwd`, with a build cache of its own there unless the
// arguments name one, JSON in tune.json.
Tuned run_tune(const TempDir &cwd, std::vector<std::string> args, unsigned limit = 300) {
    std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "--jobs", "4", "--json", "tune.json",
                                  "--work-dir", cwd.path()};
    // A cache inside the TempDir starts empty for each test but is shared by the runs within it.
    // TuneCache relies on both: its first run must compile and its second must not.
    if (std::find(args.begin(), args.end(), "--cache-dir") == args.end())
        argv.insert(argv.end(), {"--cache-dir", cwd / "cache"});
    argv.insert(argv.end(), args.begin(), args.end());
    add_test_flags(argv);
    const covtest::ChildResult r = covtest::run_program(cwd.path(), argv, {}, limit);
    // ADD_FAILURE records the timeout without returning, so the caller still gets the status and
    // the output collected so far.
    if (r.timed_out()) ADD_FAILURE() << "covrun tune did not finish: " << r.err;
    Tuned t{r.exit_code >= 0 ? r.exit_code : 128 + r.signal, r.out, r.err, nullptr};
    // read_file gives "" when the run wrote no JSON, which leaves doc null. Malformed JSON makes
    // json::parse throw, and that fails the test.
    const std::string text = read_file(cwd / "tune.json");
    if (!text.empty()) t.doc = json::parse(text);
    // Removed so that a later run in the same directory that writes no JSON cannot be judged by
    // this run's document.
    std::remove((cwd / "tune.json").c_str());
    return t;
}

std::string fixture(const char *name) { return std::string(TUNE_FIXTURE_DIR) + "/" + name; }

// Builds text such as "x=f acc=d" from the first letter of each precision name. The order is taken
// from quantities because a json object iterates its keys sorted, which need not be the order the
// program names them in. The result has to match covrun's own "compact" text, since the tests use
// it as a lookup key.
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
        // Each round starts from a new copy, so exactly one quantity differs from minimal. From
        // "x=f fx=f acc=d" the two floats are skipped and the one result is "x=f fx=f acc=f".
        json a = minimal;
        // get_ref refers into the copy, so assigning to p changes the text that compact_of reads
        // from a.
        std::string &p = a[q.get<std::string>()].get_ref<std::string &>();
        if (p == "float") continue;
        // Goes down a single step: extended becomes double, not float. Float has no lower step and
        // was skipped above.
        p = p == "extended" ? "double" : "float";
        out.push_back(compact_of(a, quantities));
    }
    return out;
}

// Delta debugging names one minimal assignment; the exhaustive search then supplies a verdict for
// every assignment of the same program. Minimality is therefore checked against verdicts that the
// first search need not have computed itself.
TEST(TuneExamples, DeltaDebuggingFindsTheOneMinimalAssignmentThatAnExhaustiveSearchConfirms) {
    struct Example {
        const char *source, *minimal;
    };
    std::vector<Example> examples{{"trapezoid.c", "x=f fx=f acc=d"}};
    if (TUNE_HAVE_FORTRAN) examples.push_back({"basel.F90", "term=f acc=d root=f"});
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
        EXPECT_TRUE(has(dd.out, "1-minimal: " + std::string(ex.minimal))) << dd.out;

        // The second search gets a journal name of its own, while the build cache in cwd serves
        // both.
        args.insert(args.end(), {"--strategy", "exhaustive", "--journal", "exhaustive.jsonl"});
        Tuned all = run_tune(cwd, args);
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_FALSE(all.doc.contains("minimal"));
        std::map<std::string, bool> pass;
        for (const auto &e : all.doc.at("evaluations")) pass[e.at("compact")] = e.at("pass").get<bool>();
        // Three quantities with three precisions each make 3 x 3 x 3 = 27 assignments. The map is
        // keyed by assignment, so repeated evaluations cannot make up for a missing one.
        ASSERT_EQ(pass.size(), 27u);
        EXPECT_TRUE(pass.at(ex.minimal));
        // With the passing check above, this is what 1-minimal means: the assignment passes and
        // each single step down fails. at() throws if a lowered assignment was not evaluated or if
        // compact_of and covrun spell it differently.
        for (const auto &lower : lowered_once(dd.doc.at("minimal").at("assignment"), q)) {
            SCOPED_TRACE(lower);
            EXPECT_FALSE(pass.at(lower));
        }
        // The same verdicts where both searches evaluated an assignment.
        for (const auto &e : dd.doc.at("evaluations")) EXPECT_EQ(pass.at(e.at("compact")), e.at("pass").get<bool>());
    }
}

// The first run fills the cache in cwd and the second must be served from it. The second also
// starts a new journal, so its verdicts come from running cached builds and not from recorded
// results.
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
    // Pairs each assignment with its logged token in evaluation order. Comparing two such lists
    // checks that both searches took the same path and got the same values. The build origin is
    // checked just for the run that should be fully cached.
    auto verdicts = [](const json &doc, bool cached) {
        std::vector<std::string> v;
        for (const auto &e : doc.at("evaluations")) {
            if (cached) {
                EXPECT_EQ(e.at("build"), "cache");
            }
            v.push_back(e.at("compact").get<std::string>() + " " + e.at("token").get<std::string>());
        }
        return v;
    };
    EXPECT_EQ(verdicts(second.doc, true), verdicts(first.doc, false));
    EXPECT_EQ(second.doc.at("minimal").at("assignment"), first.doc.at("minimal").at("assignment"));
}

// What the timing measured and how it chose: every measure of every timed
// run, the race, the decision, and the chosen one's figure from its own
// confirmation rounds beside the race's. Cycles only where the kernel
// counts them; where it does not, --metric cycles is refused up front.
TEST(TuneTiming, TheRunsCarryEveryMeasureAndTheChosenOneIsConfirmed) {
    TempDir cwd;
    const std::vector<std::string> args{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "3",
                                        "--max-runs", "4", "--confirm", "3", "--warmup", "0"};
    std::vector<std::string> cpu = args;
    cpu.insert(cpu.end(), {"--metric", "cpu"});
    Tuned t = run_tune(cwd, cpu);
    ASSERT_EQ(t.status, 0) << t.err;
    // The expectations follow the machine: cycles must be null exactly when the counters are
    // unavailable, so the test holds on either kind of host.
    const bool counters = !covrun::counters_unavailable();
    for (const auto &row : t.doc.at("candidates")) {
        // A candidate that was not timed has no measures to compare with its rounds.
        if (!row.at("timed").get<bool>()) continue;
        const json &m = row.at("measures");
        ASSERT_EQ(m.at("cpu_ns").size(), row.at("rounds").get<std::size_t>());
        for (const auto &v : m.at("cpu_ns")) EXPECT_TRUE(v.is_number_integer()) << m;
        EXPECT_EQ(m.at("cycles").is_null(), !counters) << m;
        EXPECT_LE(row.at("rounds").get<int>(), 4);
    }
    const json &race = t.doc.at("race");
    EXPECT_EQ(race.at("metric"), "cpu");
    // The bounds are --runs 3 and --max-runs 4: the race may end after three rounds or go on to a
    // fourth.
    EXPECT_GE(race.at("rounds").get<int>(), 3);
    EXPECT_LE(race.at("rounds").get<int>(), 4);
    EXPECT_TRUE(t.doc.at("decision").at("resolved").is_boolean());
    const json &chosen = t.doc.at("chosen");
    ASSERT_TRUE(chosen.is_object());
    EXPECT_TRUE(chosen.at("selection").at("speedup").is_number());
    // Which assignment wins depends on the machine, so both outcomes are accepted. Another
    // assignment must carry the three rounds asked for with --confirm 3; the reference compared
    // with itself has a speedup of exactly 1.0.
    if (chosen.at("compact") != t.doc.at("reference").at("compact")) {
        EXPECT_EQ(chosen.at("confirmation").at("rounds"), 3);
        EXPECT_EQ(chosen.at("confirmation").at("chosen_kernel_ns").size(), 3u);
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
        // Nothing on standard output shows that the refusal came before any result was reported.
        EXPECT_TRUE(c.out.empty());
    }
}

// covrun tune started in the background, to be interrupted.
struct Background {
    pid_t pid = -1;
    // Blocks until the child ends and reaps it, so call it once. pid must have been set by
    // start_tune first, because waitpid takes -1 to mean any child. Exit codes follow the
    // convention of run_tune.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Spawns the program directly because the caller needs its pid while the search is still running.
// Output goes to files in cwd, so no pipe has to be drained and the test can read the messages
// afterwards.
Background start_tune(const TempDir &cwd, const std::vector<std::string> &args) {
    std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "--jobs", "4", "-q",
                                  "--cache-dir", cwd / "cache", "--work-dir", cwd.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    add_test_flags(argv);
    // posix_spawn wants a null-terminated array of mutable pointers. These point into the strings
    // of argv, so everything that changes argv, add_test_flags included, must come before this
    // loop.
    std::vector<char *> raw;
    for (auto &a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added. The directory change comes first so that the
    // relative names out.txt and err.txt are created in cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.path().c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Background b;
    // posix_spawn returns the error number itself, so 0 is success. It does not search PATH:
    // raw[0] has to be a usable path to the program.
    EXPECT_EQ(::posix_spawn(&b.pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return b;
}

// Counts newlines, so a last line still being written does not count, and a journal that does not
// exist yet has 0 lines. That makes it fit for polling a file another process is writing.
std::size_t lines_of(const std::string &path) {
    const std::string text = read_file(path);
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// Follows one journal through an interruption, a torn last line and a resumed search, which must
// reuse what was recorded and still reach the right answer.
TEST(TuneJournal, AnInterruptedSearchResumesAndAHangingAssignmentTimesOut) {
    TempDir cwd;
    // With b in float the fixture sleeps for a minute: the search is
    // interrupted while that run goes on.
    const std::vector<std::string> search{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1",
                                          "--journal", "j.jsonl", "--cflags", "-DHANG_IF_B_FLOAT"};
    Background tune = start_tune(cwd, search);
    // The header, the reference's value and the evaluations that do not hang.
    for (int i = 0; i < 600 && lines_of(cwd / "j.jsonl") < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait above gives up after 600 pauses of 100 ms, about a minute. Counting again tells the
    // awaited lines from a wait that ran out.
    ASSERT_GE(lines_of(cwd / "j.jsonl"), 4u) << read_file(cwd / "err.txt");
    ::kill(tune.pid, SIGINT);
    // 130 is 128 + 2, the number of SIGINT. Waiting here also ensures the search has ended before
    // its files are read.
    EXPECT_EQ(tune.wait(), 130);
    EXPECT_TRUE(has(read_file(cwd / "err.txt"), "--resume continues")) << read_file(cwd / "err.txt");
    const std::string journal = read_file(cwd / "j.jsonl");
    EXPECT_FALSE(has(journal, "interrupted")) << "an interrupted run is not an evaluation";

    // A kill in the middle of a write would leave part of a line.
    covtest::write_file(cwd / "j.jsonl", journal + "{\"phase\":\"scr");

    auto resumed_args = search;
    // --timeout 2 cuts off the sleeping run so that the search can finish. Source, threshold and
    // flags must stay those of the interrupted search, or the journal would be refused.
    resumed_args.insert(resumed_args.end(), {"--resume", "--timeout", "2"});
    Tuned resumed = run_tune(cwd, resumed_args);
    EXPECT_EQ(resumed.status, 3) << resumed.err;  // the hanging evaluations failed
    ASSERT_TRUE(resumed.doc.is_object()) << resumed.err;
    EXPECT_GT(resumed.doc.at("counts").at("from_journal").get<int>(), 0);
    // The same answer as in TuneCache: neither the interruption nor the hanging assignments may
    // change it.
    EXPECT_EQ(compact_of(resumed.doc.at("minimal").at("assignment"), resumed.doc.at("quantities")), "a=f b=d c=f");
    // The failure entry is not a string for every evaluation, and get<std::string>() throws on
    // another type, so the type is tested first. One timeout among all evaluations is enough.
    bool timed_out = false;
    for (const auto &e : resumed.doc.at("evaluations"))
        if (e.at("failure").is_string()) timed_out |= has(e.at("failure").get<std::string>(), "timeout");
    EXPECT_TRUE(timed_out);
    EXPECT_TRUE(has(resumed.err, "exceeded its timeout")) << resumed.err;
    EXPECT_TRUE(has(resumed.err, "its last line was cut short and is left out")) << resumed.err;
    const std::string after = read_file(cwd / "j.jsonl");
    // Parses each finished line on its own. Had the torn piece stayed and a new record been
    // appended to it, the joined line would not be valid JSON.
    for (std::size_t p = 0, nl; (nl = after.find('\n', p)) != std::string::npos; p = nl + 1)
        EXPECT_TRUE(json::accept(after.substr(p, nl - p))) << "the torn line is gone";
}

TEST(TuneFamily, SinquadAgainstItsLandmarks) {
    TempDir cwd;
    // Repetitions are cut to one and restarts to none because the test checks results, not the
    // quality of the timing. The run limit is raised from the default 300 to 600.
    Tuned t = run_tune(cwd, {"--family", "sinquad", "--runs", "1", "--max-runs", "1", "--confirm", "1",
                             "--restarts", "0", "--warmup", "0", "--candidates", "1"}, 600);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.doc.at("family"), "sinquad");
    // Tokens are compared as exact text, so a landmark must reproduce its value to the last bit.
    // All four end in 1A23E91440 and differ in the low-order bytes, which come first.
    const std::map<std::string, std::string> tokens{{"ref", "FCA2246D891A23E91440"},
                                                    {"a", "00C871E2261A23E91440"},
                                                    {"b", "0058B0F8891A23E91440"},
                                                    {"c", "00E8A8B9931A23E91440"}};
    // The loop below would not notice a missing landmark, so the count is checked first. An
    // unknown name makes tokens.at() throw.
    ASSERT_EQ(t.doc.at("landmarks").size(), 4u);
    for (const auto &l : t.doc.at("landmarks")) {
        SCOPED_TRACE(l.at("name").get<std::string>());
        EXPECT_EQ(l.at("token"), tokens.at(l.at("name")));  // full build, timed
        EXPECT_TRUE(l.at("pass").get<bool>());
        EXPECT_TRUE(l.at("speedup").is_number());
    }
    EXPECT_EQ(t.doc.at("reference").at("token"), tokens.at("ref"));
    EXPECT_TRUE(t.doc.at("chosen").at("pass").get<bool>());
    EXPECT_TRUE(has(t.out, "chosen")) << t.out;
}

// Each case adds arguments that spoil the search of quick.c in one way. In this table status 2
// comes without a result. Status 3 comes with one when the failure is confined to some
// assignments, and without one when the reference fails its check or the timed build disagrees
// with its screening build.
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
        {"no quantities", {"--cflags", "-DNO_QUANTITIES"}, 2, {"names no tunable quantity"}, false},
        {"an unknown quantity", {"--strategy", "exhaustive", "--over", "a,zz"}, 2, {"--over: the program has no quantity 'zz'"}, false},
        {"a reference that fails its own check", {"--cflags", "-DUNSTABLE"}, 3,
         {"the reference (a=d b=d c=e) fails its own check: it logged"}, false},
        {"a timed token other than the screening one", {"--cflags", "-DREPS_MATTER", "--screen-reps", "1"}, 3,
         {"the timed build logged", "but its screening build logged"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory per case keeps the cache and journal of one case from affecting the
        // next.
        TempDir cwd;
        std::vector<std::string> args{"--source", fixture("quick.c"), "--threshold", "1e-9", "--runs", "1", "--warmup", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Tuned t = run_tune(cwd, args);
        EXPECT_EQ(t.status, c.status) << t.err;
        // Each part is searched for separately, so the wording around it may differ between
        // compilers.
        for (const auto &part : c.err) EXPECT_TRUE(has(t.err, part)) << part << "\n" << t.err;
        // doc is an object when tune.json held a result, so this catches both a missing result and
        // an unexpected one.
        EXPECT_EQ(t.doc.is_object(), c.searched) << t.err;
        if (c.searched) {
            EXPECT_TRUE(t.doc.at("minimal").is_object());
        }
    }
}

// Recorded verdicts hold for the source, threshold and flags they were obtained with. Resuming
// under different ones would mix answers to different questions, so covrun must refuse and say
// which part differs.
TEST(TuneBadInput, AJournalOfAnotherSearchIsRefused) {
    TempDir cwd;
    // The threshold is left out because the first run and each case add their own.
    const std::vector<std::string> base{"--source", fixture("quick.c"), "--runs", "1", "--warmup", "0", "--journal", "j.jsonl"};
    auto first = base;
    first.insert(first.end(), {"--threshold", "1e-9"});
    // A complete search writes the journal that all the later runs try to resume from.
    ASSERT_EQ(run_tune(cwd, first).status, 0);
    const std::string journal = read_file(cwd / "j.jsonl");
    const struct {
        std::vector<std::string> args;
        const char *why;
    } cases[] = {
        {{"--threshold", "1e-6"}, "the journal of another threshold: 1e-9 (relative), not 1e-6 (relative)"},
        {{"--threshold", "1e-9", "--absolute"}, "another threshold"},
        {{"--threshold", "1e-9", "--cflags", "-DOTHER_FLAGS"}, "another compiler, other flags"},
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
        // The cases share this one journal, so a refusal that changed it would also spoil the
        // cases that follow.
        EXPECT_EQ(read_file(cwd / "j.jsonl"), journal);  // left as it was
    }
    // The threshold is that of the first run again, so it cannot be the reason given and the
    // different source has to be named.
    Tuned other = run_tune(cwd, {"--source", std::string(TUNE_EXAMPLES_DIR) + "/trapezoid.c", "--journal", "j.jsonl",
                                 "--threshold", "1e-9", "--resume"});
    EXPECT_EQ(other.status, 2);
    EXPECT_TRUE(has(other.err, "it is the journal of another source")) << other.err;
}

}  // namespace
