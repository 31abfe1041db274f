// covrun against programs that misbehave on purpose (shell scripts that
// follow the protocol up to one fault): files left as pipes, directories or
// devices, floods of output, descendants that leave their session, and
// covrun itself interrupted by a signal. Each such run is a failed run with
// a message; the other programs are measured, and nothing is left running.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace covrun_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// What a well-behaved program leaves: the result +1.0, its verdict, a time.
const std::string kResult = "printf '#result\\n0000000000000080FF3F \\n' >> log.cov\n";
const std::string kVerdict = "echo true\nprintf 'true\\n' > sat.cov\n";
const std::string kScore = "printf '1000\\n' > score.cov\n";

std::string script(const TempDir &dir, const std::string &name, const std::string &body) {
    const std::string path = dir / name;
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// The pid a script wrote to `file`, once it is there (at most 30 s).
pid_t wait_for_pid(const std::string &file) {
    for (int i = 0; i < 3000; ++i) {
        const std::string text = read_file(file);
        if (!text.empty() && text.back() == '\n') return pid_t(std::atol(text.c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Whether a process is still there; one that is, is killed so that a
// failing test leaves nothing behind.
bool still_running(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    ::kill(pid, SIGKILL);
    return true;
}

std::vector<std::string> run_args(const std::vector<std::string> &variants, const std::string &work,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"run", "--ref", fixture("fixture_ref")};
    for (const auto &v : variants) a.insert(a.end(), {"--variant", v});
    a.insert(a.end(), {"--runs", "1", "--warmup", "0", "--work-dir", work});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Files a program leaves that covrun must not open for reading (a pipe would
// block it, a device never ends) nor read as text (a directory).
TEST(CovrunHostile, FilesThatAreNotRegularFilesFailTheirRun) {
    TempDir bin;
    const struct {
        const char *name;
        std::string body;
        const char *message;
    } cases[] = {
        {"sat_fifo", kResult + kVerdict + kScore + "rm sat.cov; mkfifo sat.cov\n",
         "left a sat.cov that cannot be read: a named pipe, not a file"},
        {"sat_dir", kResult + kVerdict + kScore + "rm sat.cov; mkdir sat.cov\n",
         "left a sat.cov that cannot be read: a directory, not a file"},
        {"log_dir", "mkdir log.cov\n" + kVerdict + kScore, "left a log.cov that cannot be read: a directory, not a file"},
        {"log_fifo", "mkfifo log.cov\n" + kVerdict + kScore,
         "left a log.cov that cannot be read: a named pipe, not a file"},
        {"log_zero", "ln -s /dev/zero log.cov\n" + kVerdict + kScore,
         "left a log.cov that cannot be read: a device, not a file"},
        {"score_zero", kResult + kVerdict + "ln -s /dev/zero score.cov\n",
         "left a score.cov that cannot be read: a device, not a file"},
        {"score_large", kResult + kVerdict + "head -c 100000 /dev/zero > score.cov\n",
         "left a score.cov that cannot be read: larger than 4096 bytes"},
    };
    std::vector<std::string> variants;
    for (const auto &c : cases) variants.push_back(script(bin, c.name, c.body));
    variants.push_back(fixture("fixture_close"));
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        TempDir cwd, work;
        const auto r = run_covrun(run_args(variants, work.path(), {"--jobs", jobs, "--json", "r.json"}), cwd.path(), 60);
        EXPECT_EQ(r.status, 3) << r.err;
        for (const auto &c : cases) EXPECT_TRUE(has(r.err, std::string(c.name) + " (") && has(r.err, c.message)) << c.message << "\n" << r.err;
        const json programs = json::parse(read_file(cwd / "r.json")).at("families").at(0).at("programs");
        ASSERT_EQ(programs.size(), std::size(cases) + 2);
        const json &close = programs.back();
        EXPECT_EQ(close.at("program"), "fixture_close");
        EXPECT_TRUE(close.at("failure").is_null());
        EXPECT_TRUE(close.at("own_verdict").get<bool>());
        EXPECT_EQ(list_dir(work.path()), std::vector<std::string>{});
    }
}

// Records to report on that are a device or a named pipe: refused at once,
// never read into memory nor waited for.
TEST(CovrunHostile, ReportRefusesRecordsThatAreNotRegularFiles) {
    TempDir cwd;
    ASSERT_EQ(::mkfifo((cwd / "fifo").c_str(), 0644), 0);
    const struct {
        std::string record, message;
    } cases[] = {
        {"/dev/zero", "cannot read '/dev/zero': a device, not a file"},
        {cwd / "fifo", "cannot read '" + (cwd / "fifo") + "': a named pipe, not a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        const auto r = run_covrun({"report", c.record}, cwd.path(), 30);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, "covrun: " + c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Runs covrun as a child of its own, waited for with its resource usage: the
// largest resident set of covrun and the processes it reaped.
struct Measured {
    int status = -1;
    long max_rss_kib = 0;
    std::string out, err;
};

Measured run_measured(const std::vector<std::string> &args, const std::string &cwd, int signal_when_ready = 0,
                      const std::string &ready_file = "", bool discard_output = false) {
    TempDir capture;
    const std::string out = discard_output ? "/dev/null" : capture / "out", err = capture / "err";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(COVRUN_EXE)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::alarm(60);  // survives the exec: a covrun that hangs ends as a failure
        // Under AddressSanitizer freed memory waits in a quarantine of up to
        // 256 MB, which would count as covrun's own.
        const char *asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + ":quarantine_size_mb=1";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execv(COVRUN_EXE, argv.data());
        ::_exit(127);
    }
    if (signal_when_ready != 0) {
        if (wait_for_pid(ready_file) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, signal_when_ready);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Measured m;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.max_rss_kib = usage.ru_maxrss;
    m.out = read_file(out);
    m.err = read_file(err);
    return m;
}

// 200 MB on standard output: covrun keeps only its end (where the verdict
// line is), not the whole of it, in memory or on disk.
TEST(CovrunHostile, AFloodOfOutputIsCutToItsTail) {
    TempDir bin, cwd, work;
    const std::string flood =
        script(bin, "flood", "yes 'a line of output that nobody reads' | head -c 200000000\n" + kResult + kVerdict + kScore);
    const std::string quiet = script(bin, "quiet", kResult + kVerdict + kScore);
    const Measured m = run_measured(run_args({flood}, work.path(), {"--json", "r.json"}), cwd.path());
    ASSERT_EQ(m.status, 0) << m.err;
    const json p = json::parse(read_file(cwd / "r.json")).at("families").at(0).at("programs").at(1);
    EXPECT_TRUE(p.at("own_verdict").get<bool>());  // "true", the last line, was read from the tail
    // Against the same run of a program that prints nothing: under
    // AddressSanitizer covrun's own resident size is some 190 MiB before it
    // reads a byte. Holding the output would add its 195,313 KiB.
    const Measured base = run_measured(run_args({quiet}, work.path(), {}), cwd.path());
    ASSERT_EQ(base.status, 0) << base.err;
    constexpr long kMostMoreKiB = 64 * 1024;
    EXPECT_LT(m.max_rss_kib - base.max_rss_kib, kMostMoreKiB)
        << "covrun held " << m.max_rss_kib << " KiB, " << base.max_rss_kib << " KiB for a program that prints nothing";
}

// decode streams: a 6 MB value line (300,000 tokens) is not held in memory,
// let alone as rows of text.
TEST(CovrunHostile, DecodeStreamsItsInput) {
    TempDir cwd;
    std::string line = "#result\n";
    for (int i = 0; i < 300000; ++i) line += "0000000000000080FF3F ";
    write_file(cwd / "big.cov", line + "\n");
    write_file(cwd / "small.cov", "#result\n0000000000000080FF3F \n");
    const Measured small = run_measured({"decode", "small.cov"}, cwd.path(), 0, "", true);
    const Measured big = run_measured({"decode", "big.cov"}, cwd.path(), 0, "", true);
    EXPECT_EQ(big.status, 0) << big.err;
    // Against the same command on a one-token file, which a sanitizer's
    // overhead inflates alike.
    EXPECT_LT(big.max_rss_kib - small.max_rss_kib, 24 * 1024)
        << "covrun decode held " << big.max_rss_kib << " KiB, " << small.max_rss_kib << " KiB for one token";
}

// Descendants that call setsid leave the run's process group: they are
// killed all the same, when the run times out and when the program ends.
TEST(CovrunHostile, DescendantsThatLeaveTheSessionAreKilled) {
    TempDir bin, cwd, work;
    const std::string timed_pid = bin / "timed.pid", ended_pid = bin / "ended.pid";
    const std::string escape = "setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' ";
    const std::string timed = script(bin, "timed", escape + timed_pid + " >/dev/null 2>&1 &\nexec sleep 300\n");
    const std::string ended = script(bin, "ended", escape + ended_pid + " >/dev/null 2>&1 &\n" + kResult + kVerdict +
                                                       kScore + "while [ ! -s " + ended_pid + " ]; do sleep 0.01; done\n");
    const auto r = run_covrun(run_args({timed, ended}, work.path(), {"--timeout", "2"}), cwd.path(), 60);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err, "timed (")) << r.err;
    EXPECT_TRUE(has(r.err, "exceeded its timeout of 2 s")) << r.err;
    const pid_t a = wait_for_pid(timed_pid), b = wait_for_pid(ended_pid);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_FALSE(still_running(a)) << "the descendant of the run that timed out";
    EXPECT_FALSE(still_running(b)) << "the descendant of the run that ended";
}

// Whether a process is there and not a zombie waiting for a reaper.
bool alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Gone within a minute (the kills are at once; the bound is for a loaded
// machine); one still there is killed.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 6000 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !still_running(alive(pid) ? pid : 0);
}

// SIGKILL leaves no handler to clean up: to covrun's whole process group
// (timeout -s KILL, kill -9 -PGID), and to the watcher of the run alone.
// Either way the program and what it started end with it.
TEST(CovrunHostile, ASigkillLeavesNothingRunning) {
    for (const bool whole_group : {true, false}) {
        SCOPED_TRACE(whole_group ? "covrun's process group" : "the watcher");
        TempDir bin, cwd, work;
        const std::string child = bin / "child.pid", program = bin / "program.pid", watcher = bin / "watcher.pid",
                          errors = bin / "err.txt";
        const std::string stuck = script(bin, "stuck", "sleep 300 &\necho $! > " + child + "\necho $PPID > " + watcher +
                                                           "\necho $$ > " + program + "\nwait\n");
        const auto args = run_args({stuck}, work.path());
        std::fflush(nullptr);
        const pid_t covrun = ::fork();
        if (covrun == 0) {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR), err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (null < 0 || err < 0 || ::dup2(null, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.path().c_str()) != 0)
                ::_exit(126);
            std::vector<char *> argv{const_cast<char *>(COVRUN_EXE)};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::alarm(60);
            ::execv(COVRUN_EXE, argv.data());
            ::_exit(127);
        }
        ::setpgid(covrun, covrun);
        const pid_t p = wait_for_pid(program), c = wait_for_pid(child), w = wait_for_pid(watcher);
        ASSERT_GT(p, 0);
        ASSERT_GT(c, 0);
        ASSERT_GT(w, 0);
        if (whole_group) ::kill(-covrun, SIGKILL);
        else ::kill(w, SIGKILL);
        int status = 0;
        while (::waitpid(covrun, &status, 0) < 0 && errno == EINTR) {
        }
        if (whole_group) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;  // the run failed, the rest went on
            EXPECT_TRUE(has(read_file(errors), "stuck (" + stuck + "): run 1: crashed: killed by signal SIGKILL"))
                << read_file(errors);
        }
        EXPECT_TRUE(ends_soon(p)) << "the program";
        EXPECT_TRUE(ends_soon(c)) << "the program's child";
    }
}

// SIGINT, SIGTERM and SIGHUP during a run: the program is killed, the
// working directories are removed, and covrun ends with 130 after the table.
TEST(CovrunHostile, SignalsDuringARunStopItCleanly) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::sigabbrev_np(sig));
        TempDir bin, cwd, work;
        const std::string pid_file = bin / "hang.pid";
        const std::string hang = script(bin, "hang", "echo $$ > " + pid_file + "\nexec sleep 300\n");
        const Measured m = run_measured(run_args({hang}, work.path()), cwd.path(), sig, pid_file);
        EXPECT_EQ(m.status, 130) << m.err;
        EXPECT_TRUE(has(m.err, "interrupted")) << m.err;
        EXPECT_FALSE(still_running(wait_for_pid(pid_file)));
        EXPECT_EQ(list_dir(work.path()), std::vector<std::string>{});
    }
}

// Interrupted in the first round, while the third program runs: the two
// before it are measured once, it is "interrupted" and the last "not run",
// in the table, the JSON, the progress and the last line, never FAILED; the
// notes count the one run that completed, and nobody who asked for 3 runs
// is told to ask for 3.
TEST(CovrunHostile, InterruptedIsNotFailed) {
    TempDir bin, cwd, work;
    const std::string pid_file = bin / "hang.pid";
    const std::string hang = script(bin, "hang", "echo $$ > " + pid_file + "\nexec sleep 300\n");
    const std::string after = bin / "after";
    fs::copy_file(fixture("fixture_close"), after);
    const Measured m = run_measured({"run", "--ref", fixture("fixture_ref"), "--variant", fixture("fixture_close"),
                                     "--variant", hang, "--variant", after, "--runs", "3", "--warmup", "0",
                                     "--work-dir", work.path(), "--json", "r.json"},
                                    cwd.path(), SIGINT, pid_file);
    EXPECT_EQ(m.status, 130) << m.err;
    EXPECT_FALSE(has(m.out, "FAILED")) << m.out;
    EXPECT_TRUE(has(m.out, "median of 1 run (of 3 asked for; interrupted)")) << m.out;
    EXPECT_TRUE(has(m.err, "hang run 1/3: interrupted")) << m.err;
    EXPECT_TRUE(has(m.err, "after: not run")) << m.err;
    EXPECT_TRUE(has(m.err, "1 run of each program completed before covrun was interrupted, of the 3 asked for"))
        << m.err;
    EXPECT_FALSE(has(m.err, "--runs 3 or more")) << m.err;
    EXPECT_TRUE(has(m.err, "covrun: interrupted: 2 measured, 1 interrupted, 1 not run of 4 programs")) << m.err;
    std::vector<std::pair<std::string, std::string>> statuses;
    const json report = json::parse(read_file(cwd / "r.json"));
    for (const json &p : report.at("families").at(0).at("programs")) {
        EXPECT_TRUE(p.at("failure").is_null()) << p.dump();
        statuses.emplace_back(p.at("program"), p.at("status"));
    }
    EXPECT_EQ(statuses, (std::vector<std::pair<std::string, std::string>>{{"fixture_ref", "measured"},
                                                                           {"fixture_close", "measured"},
                                                                           {"hang", "interrupted"},
                                                                           {"after", "not run"}}));
    EXPECT_FALSE(still_running(wait_for_pid(pid_file)));
}

// Interrupted while --print-plan runs the reference: no plan (it would lack
// the ideal value), status 130.
TEST(CovrunHostile, InterruptedPlanPrintsNothing) {
    TempDir bin, cwd, work;
    const std::string pid_file = bin / "hang.pid";
    const std::string hang = script(bin, "hang_ref", "echo $$ > " + pid_file + "\nexec sleep 300\n");
    const Measured m = run_measured({"run", "--ref", hang, "--variant", fixture("fixture_close"), "--work-dir",
                                     work.path(), "--print-plan"},
                                    cwd.path(), SIGINT, pid_file);
    EXPECT_EQ(m.status, 130) << m.err;
    EXPECT_EQ(m.out, "");
    EXPECT_TRUE(has(m.err, "interrupted: no plan printed")) << m.err;
    EXPECT_FALSE(still_running(wait_for_pid(pid_file)));
}

// A line feed in a program path would split its plan line: refused before
// anything runs.
TEST(CovrunHostile, PlanRefusesControlCharactersInItsWords) {
    TempDir bin, cwd, work;
    const std::string odd = bin / "odd\nname";
    fs::copy_file(fixture("fixture_close"), odd);
    const auto r = run_covrun(run_args({odd}, work.path(), {"--print-plan"}), cwd.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "odd\\nname' holds a line feed or another control character")) << r.err;
    EXPECT_FALSE(has(r.err, "finding the ideal values")) << r.err;
}

}  // namespace
}  // namespace covrun_test
