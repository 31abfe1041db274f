// The checker with a verdict file it cannot write: the verdict still reaches
// standard output, one message names the file, and nothing on disk changes
// but that no older verdict stays. A reader of the verdict file only ever
// finds a whole verdict, and the checker never writes over its inputs.
#include "check_entries.h"
#include "sandbox.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace robustness {
namespace {

struct Fault {
    const char *name;
    void (*prepare)(const Sandbox &, const char *verdict_file);
    bool read_only_view;
    const char *reason;
};

const Fault kFaults[] = {
    {"full device", [](const Sandbox &s, const char *f) { fs::create_symlink("/dev/full", s.path(f)); }, false,
     "No space left on device"},
    {"directory", [](const Sandbox &s, const char *f) { fs::create_directory(s.path(f)); }, false,
     "Is a directory"},
    {"named pipe without a reader",
     [](const Sandbox &s, const char *f) { ASSERT_EQ(mkfifo(s.path(f).c_str(), 0600), 0); }, false,
     "No such device or address"},
    {"read-only file system", [](const Sandbox &, const char *) {}, true, "Read-only file system"},
};

TEST(CheckerOutputFaults, VerdictOnStandardOutputAndOneMessage) {
    for (const Fault &fault : kFaults) {
        for (const CheckEntry &e : kCheckEntries) {
            SCOPED_TRACE(std::string(e.name) + " with a verdict file on a " + fault.name);
            Sandbox box;
            box.write("log.cov", "#result\n" + kOne + " \n");
            box.write("spec.cov", spec_file(kOne + " ", kZero));
            fault.prepare(box, e.verdict_file);
            const Snapshot before = snapshot(box.dir());
            const fs::path dir = box.dir();
            const bool ro = fault.read_only_view;
            const auto call = e.call;
            const Outcome o = run_in(dir, [&] {
                if (ro) enter_read_only_view(dir);
                call(1);
            });
            if (o.exit_code == kCannotMount) {
                std::printf("[  SKIPPED ] %s: cannot mount here\n", fault.name);
                continue;
            }
            ASSERT_TRUE(o.exit_code == 0) << o.describe();
            EXPECT_EQ(o.out, "true\n");
            EXPECT_EQ(o.err, "covlog: cannot write verdict file '" + std::string(e.verdict_file) + "': " +
                                 fault.reason + "\n");
            EXPECT_EQ(snapshot(box.dir()), before);
        }
    }
}

TEST(CheckerOutputFaults, NamedVerdictFileInAMissingDirectory) {
    Sandbox box;
    box.write("log.cov", "#result\n" + kOne + " \n");
    box.write("spec.cov", spec_file(kOne + " ", kZero));
    const Snapshot before = snapshot(box.dir());
    const Outcome o = run_in(box.dir(), [] { cov_check_par("log.cov", "spec.cov", 1, "no-dir/x"); });
    ASSERT_TRUE(o.exit_code == 0) << o.describe();
    EXPECT_EQ(o.out, "true\n");
    EXPECT_EQ(o.err, "covlog: cannot write verdict file 'sat_no-dir/x.cov': No such file or directory\n");
    EXPECT_EQ(snapshot(box.dir()), before);
}

// Runs the check with a file size limit of 0, which no byte of a verdict
// file gets past. Standard output and error go through pipes meanwhile (the
// limit would stop their capture files too) and are passed on afterwards.
// SIGXFSZ ignored, or with its default action, which must not end the check.
template <bool ignore_signal>
void check_without_room() {
    int out[2], err[2];
    const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    if (pipe(out) != 0 || pipe(err) != 0 || saved_out < 0 || saved_err < 0) _exit(3);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[1]);
    close(err[1]);
    if (ignore_signal) std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{0, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(kCannotMount);
    cov_check("log.cov", "spec.cov", 1);
    std::fflush(stdout);
    lim.rlim_cur = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    for (const auto &[from, to] : {std::pair{out[0], STDOUT_FILENO}, std::pair{err[0], STDERR_FILENO}}) {
        char buf[4096];
        for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;)
            if (write(to, buf, std::size_t(n)) != n) _exit(3);
    }
}

// A verdict file that cannot be written must not leave an older verdict for
// a driver to read: a read-only file is replaced (its directory allows it),
// and one that no byte can reach is removed, with a message.
TEST(CheckerOutputFaults, NoOlderVerdictStays) {
    struct Fault {
        const char *name;
        void (*check)();
        const char *err;
        const char *left;  // what sat.cov holds afterwards; null: gone
    };
    const Fault faults[] = {
        {"a read-only verdict file",
         [] {
             // Permission bits do not stop root: check as nobody.
             if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotMount);
             cov_check("log.cov", "spec.cov", 1);
         },
         "", "false\n"},
        {"a file size limit of 0", check_without_room<true>,
         "covlog: cannot write verdict file 'sat.cov': File too large\n"
         "covlog: removed the older verdict file 'sat.cov'\n",
         nullptr},
        {"a file size limit of 0, SIGXFSZ left as it is", check_without_room<false>,
         "covlog: cannot write verdict file 'sat.cov': File too large\n"
         "covlog: removed the older verdict file 'sat.cov'\n",
         nullptr},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        Sandbox box;
        box.write("log.cov", "#result\n" + kHalf + " \n");
        box.write("spec.cov", spec_file(kOne + " ", kZero));
        box.write("sat.cov", "true\n");
        ASSERT_EQ(chmod(box.path("sat.cov").c_str(), 0444), 0);
        ASSERT_EQ(chmod(box.dir().c_str(), 0777), 0);
        const Outcome o = run_in(box.dir(), f.check);
        if (o.exit_code == kCannotMount) {
            std::printf("[  SKIPPED ] %s: cannot be set up here\n", f.name);
            continue;
        }
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.out, "false\n");
        EXPECT_EQ(o.err, f.err);
        if (f.left) EXPECT_EQ(box.read("sat.cov"), f.left);
        else EXPECT_FALSE(fs::exists(box.path("sat.cov")));
        EXPECT_EQ(covtest::list_dir(box.dir().string()).size(), f.left ? 3u : 2u) << "a temporary file stayed";
    }
}

// Checks side by side in one directory, one passing and one failing, while
// a reader reads sat.cov again and again: every read finds "true\n" or
// "false\n" whole, never a mixture or an empty file.
TEST(CheckerOutputFaults, ChecksSideBySideNeverTearTheVerdict) {
    Sandbox box;
    box.write("pass.cov", "#result\n" + kOne + " \n");
    box.write("fail.cov", "#result\n" + kHalf + " \n");
    box.write("spec.cov", spec_file(kOne + " ", kZero));
    box.write("sat.cov", "false\n");
    constexpr int kChecks = 400;
    std::fflush(nullptr);
    pid_t checkers[2];
    for (int k = 0; k < 2; ++k) {
        checkers[k] = fork();
        if (checkers[k] == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (chdir(box.dir().c_str()) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(1);
            for (int i = 0; i < kChecks; ++i) cov_check(k == 0 ? "pass.cov" : "fail.cov", "spec.cov", 1);
            _exit(0);
        }
    }
    const std::string sat = box.path("sat.cov").string();
    int reads = 0, torn = 0;
    std::string example;
    for (int running = 2; running > 0;) {
        for (pid_t &c : checkers)
            if (c > 0 && waitpid(c, nullptr, WNOHANG) == c) {
                c = 0;
                --running;
            }
        const std::string got = covtest::read_file(sat);
        ++reads;
        if (got != "true\n" && got != "false\n") {
            ++torn;
            example = got;
        }
    }
    EXPECT_EQ(torn, 0) << torn << " of " << reads << " reads, e.g. " << testing::PrintToString(example);
    EXPECT_EQ(covtest::list_dir(box.dir().string()),
              (std::vector<std::string>{"fail.cov", "pass.cov", "sat.cov", "spec.cov"}));
}

// A verdict file that is a named pipe with a reader is written, not
// replaced: the reader gets the verdict, and the pipe stays a pipe.
TEST(CheckerOutputFaults, NamedPipeWithAReaderGetsTheVerdict) {
    for (const CheckEntry &e : kCheckEntries) {
        SCOPED_TRACE(e.name);
        Sandbox box;
        box.write("log.cov", "#result\n" + kOne + " \n");
        box.write("spec.cov", spec_file(kOne + " ", kZero));
        const std::string fifo = box.path(e.verdict_file).string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int got[2];
        ASSERT_EQ(pipe(got), 0);
        std::fflush(nullptr);
        const pid_t reader = fork();
        if (reader == 0) {
            const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0 || write(got[1], "r", 1) != 1) _exit(1);
            pollfd p{fd, POLLIN, 0};
            char buf[16];
            if (poll(&p, 1, 30000) != 1) _exit(2);
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0 || write(got[1], buf, std::size_t(n)) != n) _exit(3);
            _exit(0);
        }
        close(got[1]);
        char c;
        ASSERT_EQ(read(got[0], &c, 1), 1);  // the reader is there
        const auto call = e.call;
        const Outcome o = run_in(box.dir(), [&] { call(1); });
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.out, "true\n");
        EXPECT_EQ(o.err, "");
        std::string received;
        char buf[16];
        for (ssize_t n; (n = read(got[0], buf, sizeof buf)) > 0;) received.append(buf, std::size_t(n));
        close(got[0]);
        int status = 0;
        waitpid(reader, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(received, "true\n");
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// A verdict file that is one of the check's inputs, by a link of either
// kind: writing it would destroy what was judged. "false", a message, and
// no file changes.
TEST(CheckerOutputFaults, VerdictFileThatIsAnInput) {
    struct Case {
        const char *name;
        void (*prepare)(const Sandbox &, const char *verdict_file);
        const char *what;
    };
    const Case cases[] = {
        {"symbolic link to the result log",
         [](const Sandbox &s, const char *f) { fs::create_symlink("log.cov", s.path(f)); }, "result log 'log.cov'"},
        {"hard link to the specification",
         [](const Sandbox &s, const char *f) { fs::create_hard_link(s.path("spec.cov"), s.path(f)); },
         "specification file 'spec.cov'"},
    };
    for (const Case &c : cases) {
        for (const CheckEntry &e : kCheckEntries) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.name);
            Sandbox box;
            box.write("log.cov", "#result\n" + kOne + " \n");
            box.write("spec.cov", spec_file(kOne + " ", kZero));
            c.prepare(box, e.verdict_file);
            const Snapshot before = snapshot(box.dir());
            const auto call = e.call;
            const Outcome o = run_in(box.dir(), [&] { call(1); });
            ASSERT_EQ(o.exit_code, 0) << o.describe();
            EXPECT_EQ(o.out, "false\n");
            EXPECT_EQ(o.err, "covlog: not writing verdict file '" + std::string(e.verdict_file) + "': it is the " +
                                 c.what + "\n");
            EXPECT_EQ(snapshot(box.dir()), before);
        }
    }
}

// A check killed before it renamed its temporary verdict file (SIGKILL)
// leaves ".sat.cov.<pid>.<n>.tmp" behind. A later check removes those that
// are plainly abandoned: of a process that is gone, unlocked and older than
// a minute. A live process's file, a locked one, a fresh one and files of
// other names stay.
TEST(CheckerOutputFaults, AbandonedTemporaryVerdictFilesAreRemoved) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    int status;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    const std::string dead = std::to_string(gone), live = std::to_string(getpid());
    Sandbox box;
    box.write("log.cov", "#result\n" + kOne + " \n");
    box.write("spec.cov", spec_file(kOne + " ", kZero));
    struct Leftover {
        std::string name;
        bool old, locked, removed;
    } leftovers[] = {
        {".sat.cov." + dead + ".0.tmp", true, false, true},
        {".sat.cov." + dead + ".17.tmp", true, false, true},
        {".sat_t.cov." + dead + ".0.tmp", true, false, true},  // cov_check_par's verdict file
        {".sat.cov." + live + ".0.tmp", true, false, false},   // its process lives
        {".sat.cov." + dead + ".1.tmp", false, false, false},  // fresh
        {".sat.cov." + dead + ".2.tmp", true, true, false},    // locked
        {".sat.cov." + dead + ".tmp", true, false, false},     // not a name the checker gives
        {".log.cov." + dead + ".0.tmp", true, false, false},   // another file's
    };
    int lock_fd = -1;
    for (const Leftover &l : leftovers) {
        box.write(l.name, "true\n");
        if (l.old) {
            const timeval an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimes(box.path(l.name).c_str(), an_hour_ago), 0);
        }
        if (l.locked) {
            lock_fd = open(box.path(l.name).c_str(), O_RDONLY);
            ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
        }
    }
    for (const CheckEntry &e : kCheckEntries) {
        const auto call = e.call;
        const Outcome o = run_in(box.dir(), [&] { call(1); });
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.out, "true\n") << e.name;
    }
    close(lock_fd);
    for (const Leftover &l : leftovers) EXPECT_EQ(fs::exists(box.path(l.name)), !l.removed) << l.name;
}

}  // namespace
}  // namespace robustness
