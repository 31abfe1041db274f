// Several processes appending to one file at once: every section stays
// whole, and a writer whose append fails takes back its own bytes only.
#include "covlog.h"
#include "file_appender.h"
#include "sandbox.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace robustness {
namespace {

std::string token_of(long double v) {
    unsigned char image[16] = {};
    std::memcpy(image, &v, 10);
    char t[21];
    for (int i = 0; i < 10; ++i) std::snprintf(t + 2 * i, 3, "%02X", image[i]);
    return std::string(t, 20);
}

// Runs body in a child process; the child exits 0 when body returns.
pid_t spawn(const std::function<void()> &body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(kChildSeconds);
        body();
        _exit(0);
    }
    return pid;
}

std::string wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The case: one process appends 20,000 one-value sections while
// another, under a file size limit, fails part-way through one large
// section. The failed writer must take back nothing but its own bytes.
TEST(ConcurrentAppends, FailedAppendTakesBackOnlyItsOwnBytes) {
    constexpr int kSmall = 20000;
    constexpr std::size_t kLargeValues = 40000;
    constexpr rlim_t kLimit = 300000;
    Sandbox box;
    const std::string log = box.path("log.cov").string(), err = box.path("large.err").string();

    const pid_t small = spawn([&] {
        for (int i = 0; i < kSmall; ++i) cov_log("result", log.c_str(), 1, static_cast<long double>(i));
    });
    const pid_t large = spawn([&] {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(121);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{kLimit, kLimit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(122);
        const std::vector<long double> values(kLargeValues, -1.0L);
        // Start once the other writer is well under way, long before the
        // file reaches the limit: the write goes out part-way, then fails.
        struct stat st {};
        while (stat(log.c_str(), &st) != 0 || st.st_size < 3000) {
        }
        cov_arr_log(values.data(), int32_t(kLargeValues), "result", log.c_str());
    });
    EXPECT_EQ(wait_for(small), "exit 0");
    EXPECT_EQ(wait_for(large), "exit 0");
    EXPECT_EQ(box.read("large.err"), "covlog: cannot write '" + log + "': File too large\n");

    // All 20,000 sections, whole and in order, and nothing else.
    const std::vector<std::string> lines = lines_of(box.read("log.cov"));
    int whole = 0;
    std::size_t stray = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (whole < kSmall && lines[i] == "#result" && i + 1 < lines.size() &&
            lines[i + 1] == token_of(static_cast<long double>(whole)) + " ") {
            ++whole;
            ++i;
        } else {
            ++stray;
        }
    }
    EXPECT_EQ(whole, kSmall);
    EXPECT_EQ(stray, 0u);
}

// Sections far larger than a pipe or page-cache chunk (84,001 bytes each),
// half of them results and half specifications, from 16 processes at once.
TEST(ConcurrentAppends, LargeSectionsFromManyProcessesStayWhole) {
    constexpr int kWriters = 16, kSections = 10;
    constexpr std::size_t kValues = 4000;
    Sandbox box;
    const std::string path = box.path("mixed.cov").string();
    const auto value = [](int writer, int section) { return static_cast<long double>(1000 * writer + section); };

    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        pids.push_back(spawn([&, w] {
            for (int s = 0; s < kSections; ++s) {
                const std::vector<long double> values(kValues, value(w, s));
                if (w % 2 == 0) cov_arr_log(values.data(), int32_t(kValues), "result", path.c_str());
                else cov_arr_spec_log(path.c_str(), int32_t(kValues), values.data(), value(w, s));
            }
        }));
    }
    for (const pid_t pid : pids) EXPECT_EQ(wait_for(pid), "exit 0");

    std::map<std::string, std::pair<int, int>> owner;  // token -> writer, section
    for (int w = 0; w < kWriters; ++w)
        for (int s = 0; s < kSections; ++s) owner[token_of(value(w, s))] = {w, s};
    const auto whole_line = [&](const std::string &line) -> const std::pair<int, int> * {
        const auto it = owner.find(line.substr(0, 20));
        if (it == owner.end()) return nullptr;
        std::string expected = it->first;
        for (std::size_t i = 1; i < kValues; ++i) expected += " " + it->first;
        return line == expected ? &it->second : nullptr;
    };

    const std::vector<std::string> lines = lines_of(box.read("mixed.cov"));
    std::vector<int> next(kWriters, 0);  // each writer's sections arrive in its own order
    int whole = 0;
    std::size_t i = 0;
    while (i + 1 < lines.size()) {
        const std::pair<int, int> *who = whole_line(lines[i + 1]);
        if (who == nullptr || next[who->first] != who->second) break;
        const std::string t = token_of(value(who->first, who->second));
        if (who->first % 2 == 0) {
            if (lines[i] != "#result") break;
            i += 2;
        } else {
            if (lines[i] != "#ideal" || i + 3 >= lines.size() || lines[i + 2] != "#delta" || lines[i + 3] != t + " ")
                break;
            i += 4;
        }
        ++next[who->first];
        ++whole;
    }
    EXPECT_EQ(whole, kWriters * kSections) << "first broken line: " << i + 1;
    EXPECT_EQ(i, lines.size());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A record for which no buffer of its size can be had (here: an address
// space limit just above what the process holds) goes out in pieces as it
// is formatted, and still arrives whole, byte for byte.
TEST(ConcurrentAppends, RecordWithoutABufferOfItsSizeArrivesWhole) {
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
    constexpr std::size_t kValues = 200000;  // 4,200,008 bytes
    Sandbox box;
    const Outcome o = run_in(box.dir(), [] {
        std::vector<long double> values(kValues);
        for (std::size_t i = 0; i < kValues; ++i) values[i] = static_cast<long double>(i);
        unsigned long pages = 0;
        FILE *statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(124);
        std::fclose(statm);
        std::vector<void *> held;
        held.reserve(64);
        const rlim_t room = pages * rlim_t(sysconf(_SC_PAGESIZE)) + (1u << 20);
        const rlimit lim{room, room};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(125);
        // Free heap space that earlier tests left behind could still hold
        // the record: take it first.
        while (held.size() < held.capacity()) {
            void *p = std::malloc(21 * kValues + 8);
            if (p == nullptr) break;
            held.push_back(p);
        }
        std::printf("%s\n", held.size() < held.capacity() ? "no buffer" : "a buffer");
        cov_arr_log(values.data(), int32_t(kValues), "result", "log.cov");
        for (void *p : held) std::free(p);
    });
    ASSERT_EQ(o.exit_code, 0) << o.describe();
    EXPECT_EQ(o.out, "no buffer\n");
    EXPECT_EQ(o.err, "");
    std::string expected = "#result\n";
    for (std::size_t i = 0; i < kValues; ++i) {
        if (i > 0) expected += ' ';
        expected += token_of(static_cast<long double>(i));
    }
    expected += "\n";
    const std::string got = box.read("log.cov");
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// Large records one after another in one process, each a different size
// (the buffer of one is kept for the next, which may be smaller or larger),
// each arriving whole after the one before.
TEST(ConcurrentAppends, LargeRecordsOneAfterAnotherArriveWhole) {
    const std::size_t sizes[] = {110000, 100000, 205000};  // 2.3, 2.1 and 4.3 MB
    Sandbox box;
    const Outcome o = run_in(box.dir(), [&] {
        for (const std::size_t n : sizes) {
            std::vector<long double> values(n);
            for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<long double>(n + i);
            cov_arr_log(values.data(), int32_t(n), "result", "log.cov");
        }
    });
    ASSERT_EQ(o.exit_code, 0) << o.describe();
    EXPECT_EQ(o.err, "");
    std::string expected;
    for (const std::size_t n : sizes) {
        expected += "#result\n";
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) expected += ' ';
            expected += token_of(static_cast<long double>(n + i));
        }
        expected += "\n";
    }
    const std::string got = box.read("log.cov");
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A lock that another holder never lets go of (flock(1) left running, a
// writer stopped with SIGSTOP) is waited for a bounded time: then the append
// fails with a message naming the file, nothing is written, and the check
// that follows is false. Once the lock is free, appends go through again.
// The wait is shortened here; it is kLockWaitSeconds otherwise.
TEST(ConcurrentAppends, AForeignLockHolderIsWaitedForABoundedTime) {
    Sandbox box;
    const std::string old_section = "#result\n" + kOne + " \n";
    box.write("log.cov", old_section);
    box.write("spec.cov", spec_file(kOne + " ", kZero));
    const Outcome o = run_in(box.dir(), [] {
        covlog::set_lock_wait(200);
        const int holder = open("log.cov", O_RDONLY);  // a description of its own: its lock excludes ours
        if (holder < 0 || flock(holder, LOCK_EX) != 0) _exit(3);
        cov_log("result", "log.cov", 1, 1.0L);
        cov_check("log.cov", "spec.cov", 1);
        close(holder);
        cov_log("result", "log.cov", 1, 1.0L);
        cov_check("log.cov", "spec.cov", 1);
    });
    ASSERT_EQ(o.exit_code, 0) << o.describe();
    EXPECT_EQ(o.out, "false\ntrue\n");
    EXPECT_EQ(o.err, "covlog: cannot write 'log.cov': another process held its lock (flock) for 0.2 seconds\n"
                     "covlog: result log 'log.cov' not judged: the latest append to it from this process failed "
                     "(Resource temporarily unavailable)\n");
    EXPECT_EQ(box.read("log.cov"), old_section + old_section);
}

}  // namespace
}  // namespace robustness
