// A record (a section, or a specification's ideal and delta sections) whose
// write fails part-way: with nothing behind it, every byte of it is taken
// back, wherever the cut falls; with another appender's bytes behind it, it
// stays as header lines that no reader takes for values, and what follows
// is read as if it were alone.
#include "check_entries.h"
#include "covlog.h"
#include "sandbox.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace robustness {
namespace {

const long double kValues[2] = {1.0L, -2.5L};
const long double *const kArray = kValues;
const int32_t kTwo = 2;
const long double kDelta = 0.5L;

struct Writer {
    const char *name;
    const char *file;
    std::size_t record_size;
    void (*call)();
};

const Writer kWriters[] = {
    {"cov_log", "log.cov", 8 + 43, [] { cov_log("result", "log.cov", 2, 1.0L, -2.5L); }},
    {"cov_log_", "log.cov", 8 + 43, [] { cov_log_(&kTwo, &kValues[0], &kValues[1]); }},
    {"cov_arr_log", "log.cov", 8 + 42, [] { cov_arr_log(kValues, 2, "result", "log.cov"); }},
    {"cov_arr_log_", "log.cov", 8 + 42, [] { cov_arr_log_(&kArray, &kTwo); }},
    {"cov_spec_log", "spec.cov", 79, [] { cov_spec_log("spec.cov", 2, 0.5L, 1.0L, -2.5L); }},
    {"cov_spec_log_", "spec.cov", 79, [] { cov_spec_log_(&kDelta, &kTwo, &kValues[0], &kValues[1]); }},
    {"cov_arr_spec_log", "spec.cov", 78, [] { cov_arr_spec_log("spec.cov", 2, kValues, 0.5L); }},
    {"cov_arr_spec_log_", "spec.cov", 78, [] { cov_arr_spec_log_(&kDelta, &kTwo, &kArray); }},
};

// Larger than all the messages a child prints, which the file size limit
// would otherwise cut off.
std::string old_bytes() {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "#result\n" + kHalf + " \n";
    return s;
}
const std::string kOldBytes = old_bytes();

void set_file_size_limit(rlim_t soft) {
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = soft;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(122);
}

// Every cut inside every writer's record: the file keeps its old bytes and
// nothing else, so a specification's ideal section never outlives its delta.
TEST(TornRecords, EveryCutIsTakenBackWhole) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        Sandbox box;
        const auto call = w.call;
        const char *file = w.file;
        const std::size_t size = w.record_size;
        const Outcome o = run_in(box.dir(), [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            for (std::size_t cut = 1; cut < size; ++cut) {
                covtest::write_file(file, kOldBytes);
                set_file_size_limit(kOldBytes.size() + cut);
                call();
                set_file_size_limit(RLIM_INFINITY);
                if (covtest::read_file(file) != kOldBytes) std::printf("cut after %zu bytes: file changed\n", cut);
            }
            // The limit just met: the record fits exactly.
            covtest::write_file(file, kOldBytes);
            set_file_size_limit(kOldBytes.size() + size);
            call();
            set_file_size_limit(RLIM_INFINITY);
            std::printf("whole record: %zu bytes\n", covtest::read_file(file).size() - kOldBytes.size());
        });
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.out, "whole record: " + std::to_string(size) + " bytes\n");
        std::string messages;
        for (std::size_t cut = 1; cut < size; ++cut)
            messages += "covlog: cannot write '" + std::string(file) + "': File too large\n";
        EXPECT_EQ(o.err, messages);
    }
}

// SIGXFSZ with its default action, as under `ulimit -f`: a write at the
// limit would end the writer before its roll-back. The writer lives, says
// why, and takes its bytes back, whether the limit falls inside the record
// or the file is at the limit already.
TEST(TornRecords, TheFileSizeSignalDoesNotEndTheWriter) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        Sandbox box;
        const auto call = w.call;
        const char *file = w.file;
        const std::size_t size = w.record_size;
        const Outcome o = run_in(box.dir(), [&] {
            for (const std::size_t cut : {size / 2, std::size_t(0)}) {
                covtest::write_file(file, kOldBytes);
                set_file_size_limit(kOldBytes.size() + cut);
                call();
                set_file_size_limit(RLIM_INFINITY);
                if (covtest::read_file(file) != kOldBytes) std::printf("cut after %zu bytes: file changed\n", cut);
            }
        });
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.out, "");
        const std::string message = "covlog: cannot write '" + std::string(file) + "': File too large\n";
        EXPECT_EQ(o.err, message + message);
    }
}

// A specification's delta counts only for the ideal section it follows. A
// tail with a newer ideal section and no delta (a writer killed part-way)
// is judged with delta +0.0, never with the older, looser delta.
TEST(TornRecords, AnOlderDeltaNeverServesANewerIdealSection) {
    // 95.0, 100.0 and 10.0: a result of 95 is within 10 of 100.
    const std::string k95 = "00000000000000BE0540", k100 = "00000000000000C80540", k10 = "00000000000000A00240";
    const std::string no_delta =
        "the newest ideal section of 'spec.cov' has no delta section after it: delta is +0.0 (exact agreement)";
    struct Case {
        const char *what;
        std::string spec;
        const char *verdict;
        std::string message;  // after "covlog: ", or ""
    } cases[] = {
        {"a newer ideal section without its delta", spec_file(k95 + " ", k10) + "#ideal\n" + k100 + " \n", "false",
         no_delta},
        {"a delta section before the only ideal section", "#delta\n" + k10 + " \n#ideal\n" + k100 + " \n", "false",
         no_delta},
        {"two ideal sections, then the delta", "#ideal\n" + k95 + " \n" + spec_file(k100 + " ", k10), "true", ""},
        {"two specifications, the newer one exact", spec_file(k100 + " ", k10) + spec_file(k95 + " ", kZero), "true",
         ""},
    };
    for (const Case &c : cases) {
        for (const CheckEntry &e : kCheckEntries) {
            SCOPED_TRACE(std::string(c.what) + ", " + e.name);
            Sandbox box;
            box.write("log.cov", "#result\n" + k95 + " \n");
            box.write("spec.cov", c.spec);
            const auto call = e.call;
            const Outcome o = run_in(box.dir(), [&] { call(1); });
            ASSERT_EQ(o.exit_code, 0) << o.describe();
            EXPECT_EQ(o.out, std::string(c.verdict) + "\n");
            EXPECT_EQ(o.err, c.message.empty() ? "" : "covlog: " + c.message + "\n");
        }
    }
}

// Another appender, one that takes no lock, gets in between the failed write
// and the roll-back: the SIGXFSZ that the failing write raises runs its
// append. Async-signal-safe calls only.
const char *g_other_path;
const char *g_other_bytes;
std::size_t g_other_size;

void other_appender(int) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    const int fd = open(g_other_path, O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, g_other_bytes, g_other_size) != ssize_t(g_other_size)) _exit(123);
    close(fd);
}

struct FollowedCase {
    const char *what;
    const char *file;
    std::size_t cut;  // bytes of the record that land
    void (*call)();
};

// Logged 1.0 and a specification of 1.0 with delta 0: only the other
// appender's section decides the verdict, "true".
const FollowedCase kFollowed[] = {
    {"one byte of a result section", "log.cov", 1, [] { cov_log("result", "log.cov", 1, 5.0L); }},
    {"result header line", "log.cov", 8, [] { cov_log("result", "log.cov", 1, 5.0L); }},
    {"result value line but its line feed", "log.cov", 29, [] { cov_log("result", "log.cov", 1, 5.0L); }},
    {"one byte of a specification", "spec.cov", 1, [] { cov_spec_log("spec.cov", 1, 0.0L, 5.0L); }},
    {"ideal header line", "spec.cov", 7, [] { cov_spec_log("spec.cov", 1, 0.0L, 5.0L); }},
    {"ideal section", "spec.cov", 29, [] { cov_spec_log("spec.cov", 1, 0.0L, 5.0L); }},
    {"ideal section and delta header line", "spec.cov", 36, [] { cov_spec_log("spec.cov", 1, 0.0L, 5.0L); }},
    {"all but the last line feed", "spec.cov", 57, [] { cov_spec_log("spec.cov", 1, 0.0L, 5.0L); }},
    {"three header lines", "log.cov", 150, [] { cov_log("result", "log.cov", 8, 5.0L, 5.0L, 5.0L, 5.0L, 5.0L,
                                                          5.0L, 5.0L, 5.0L); }},
    {"a last line of 65 bytes", "log.cov", 129, [] { cov_log("result", "log.cov", 8, 5.0L, 5.0L, 5.0L, 5.0L, 5.0L,
                                                               5.0L, 5.0L, 5.0L); }},
};

TEST(TornRecords, FollowedByAnotherAppenderTheyBecomeHeaderLines) {
    const std::string log = "#result\n" + kOne + " \n", spec = spec_file(kOne + " ", kZero);
    for (const FollowedCase &c : kFollowed) {
        SCOPED_TRACE(c.what);
        const bool is_log = std::strcmp(c.file, "log.cov") == 0;
        const std::string &other = is_log ? log : spec;
        Sandbox box;
        box.write("log.cov", log);
        box.write("spec.cov", spec);
        const auto call = c.call;
        const char *file = c.file;
        const std::size_t cut = c.cut;
        const Outcome o = run_in(box.dir(), [&] {
            g_other_path = file;
            g_other_bytes = other.data();
            g_other_size = other.size();
            struct sigaction sa {};
            sa.sa_handler = other_appender;
            sigaction(SIGXFSZ, &sa, nullptr);
            set_file_size_limit(other.size() + cut);
            call();
        });
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.err, "covlog: cannot write '" + std::string(file) + "': File too large\ncovlog: another writer "
                         "appended after the failed section in '" + file + "': its " + std::to_string(cut) +
                         " bytes stay, rewritten as header lines\n");

        // Old bytes, then the torn record's bytes as header lines ("#...\n"),
        // then the other appender's bytes, untouched.
        const std::string now = box.read(file);
        ASSERT_EQ(now.size(), 2 * other.size() + cut);
        EXPECT_EQ(now.substr(0, other.size()), other);
        EXPECT_EQ(now.substr(other.size() + cut), other);
        const std::string torn = now.substr(other.size(), cut);
        if (cut == 1) {
            EXPECT_EQ(torn, "\n");
        } else {
            EXPECT_EQ(torn.back(), '\n');
            for (std::size_t at = 0; at < torn.size();) {
                const std::size_t end = torn.find('\n', at);
                EXPECT_EQ(torn[at], '#') << "line at " << at;
                EXPECT_LE(end - at + 1, 65u);
                EXPECT_NE(torn.compare(at, 6, "#ideal"), 0);
                EXPECT_NE(torn.compare(at, 6, "#delta"), 0);
                at = end + 1;
            }
        }
        for (const CheckEntry &e : kCheckEntries) {
            const Outcome check = run_in(box.dir(), [&] { e.call(1); });
            EXPECT_EQ(check.out, "true\n") << e.name << "\n" << check.err;
        }
    }
}

}  // namespace
}  // namespace robustness
