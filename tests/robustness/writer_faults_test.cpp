// Every writer, against files it cannot append to: each call prints one
// clear message on standard error, nothing on standard output, does not
// crash, and leaves every byte already on disk as it was.
#include "check_entries.h"
#include "covlog.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace robustness {
namespace {

struct Writer {
    const char *name;
    const char *file;  // the file it appends to, given or fixed
    void (*call)();
};

const long double kValues[2] = {1.0L, -2.5L};
const long double *const kArray = kValues;
const int32_t kTwo = 2;
const long double kDelta = 0.5L;

const Writer kWriters[] = {
    {"cov_log", "log.cov", [] { cov_log("result", "log.cov", 2, 1.0L, -2.5L); }},
    {"cov_log_", "log.cov", [] { cov_log_(&kTwo, &kValues[0], &kValues[1]); }},
    {"cov_arr_log", "log.cov", [] { cov_arr_log(kValues, 2, "result", "log.cov"); }},
    {"cov_arr_log_", "log.cov", [] { cov_arr_log_(&kArray, &kTwo); }},
    {"cov_spec_log", "spec.cov", [] { cov_spec_log("spec.cov", 2, 0.5L, 1.0L, -2.5L); }},
    {"cov_spec_log_", "spec.cov", [] { cov_spec_log_(&kDelta, &kTwo, &kValues[0], &kValues[1]); }},
    {"cov_arr_spec_log", "spec.cov", [] { cov_arr_spec_log("spec.cov", 2, kValues, 0.5L); }},
    {"cov_arr_spec_log_", "spec.cov", [] { cov_arr_spec_log_(&kDelta, &kTwo, &kArray); }},
};

// Long enough that the file size limit below, set just above it, leaves the
// captured standard error alone.
std::string old_bytes() {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "#result\n0000000000000080FF3F \n";
    return s;
}
const std::string kOldBytes = old_bytes();

struct Fault {
    const char *name;
    void (*prepare)(const Sandbox &, const char *file);
    void (*in_child)(const fs::path &dir);  // may be null
    const char *message;                     // after "covlog: ", with %s for the file
};

const Fault kFaults[] = {
    {"full device",
     [](const Sandbox &s, const char *f) { fs::create_symlink("/dev/full", s.path(f)); }, nullptr,
     "cannot write '%s': No space left on device"},
    {"directory that does not exist",
     [](const Sandbox &s, const char *f) { fs::create_symlink("no-such-dir/file.cov", s.path(f)); }, nullptr,
     "cannot open for appending '%s': No such file or directory"},
    // Opening a pipe nobody reads would wait for a reader for ever.
    {"named pipe without a reader",
     [](const Sandbox &s, const char *f) { ASSERT_EQ(mkfifo(s.path(f).c_str(), 0600), 0); }, nullptr,
     "cannot open for appending '%s': No such device or address"},
    {"path that is a directory", [](const Sandbox &s, const char *f) { fs::create_directory(s.path(f)); },
     nullptr, "cannot open for appending '%s': Is a directory"},
    {"read-only file system", [](const Sandbox &s, const char *f) { s.write(f, kOldBytes); }, enter_read_only_view,
     "cannot open for appending '%s': Read-only file system"},
    // The write fails after part of the section went out: the file must be
    // cut back to what it held before the call.
    {"file size limit reached mid-section", [](const Sandbox &s, const char *f) { s.write(f, kOldBytes); },
     [](const fs::path &) {
         std::signal(SIGXFSZ, SIG_IGN);
         const rlimit lim{kOldBytes.size() + 10, kOldBytes.size() + 10};
         if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(121);
     },
     "cannot write '%s': File too large"},
};

class WriterFaults : public testing::TestWithParam<Fault> {};

TEST_P(WriterFaults, OneMessageNoOutputAndNoByteChanged) {
    const Fault &fault = GetParam();
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(std::string(w.name) + " on a " + fault.name);
        Sandbox box;
        box.write(w.file[0] == 'l' ? "spec.cov" : "log.cov", "bystander\n");
        fault.prepare(box, w.file);
        const Snapshot before = snapshot(box.dir());
        const fs::path dir = box.dir();
        const auto in_child = fault.in_child;
        const auto call = w.call;
        const Outcome o = run_in(dir, [&] {
            if (in_child) in_child(dir);
            call();
        });
        if (o.exit_code == kCannotMount) GTEST_SKIP() << "cannot mount here: " << o.err;
        ASSERT_TRUE(o.exit_code == 0) << o.describe();
        char expected[256];
        std::snprintf(expected, sizeof expected, fault.message, w.file);
        // Exactly one line: a specification writer whose ideal section
        // failed does not go on to the delta section.
        EXPECT_EQ(o.err, "covlog: " + std::string(expected) + "\n");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(snapshot(box.dir()), before);
    }
}

// A caller that passes no path at all (a null pointer) gets the same
// treatment as one whose file cannot be opened.
TEST(NullPaths, MessageAndNothingWritten) {
    struct Call {
        const char *name;
        void (*call)();
        const char *err;
    };
    const Call calls[] = {
        {"cov_log", [] { cov_log("result", nullptr, 1, 1.0L); }, "covlog: no file name given to a writer\n"},
        {"cov_arr_log", [] { cov_arr_log(kValues, 2, "result", nullptr); }, "covlog: no file name given to a writer\n"},
        {"cov_spec_log", [] { cov_spec_log(nullptr, 1, 0.5L, 1.0L); }, "covlog: no file name given to a writer\n"},
        {"cov_arr_spec_log", [] { cov_arr_spec_log(nullptr, 2, kValues, 0.5L); },
         "covlog: no file name given to a writer\n"},
        {"cov_check", [] { cov_check(nullptr, nullptr, 1); },
         "covlog: no file name given to the checker\ncovlog: no file name given to the checker\n"},
    };
    for (const Call &c : calls) {
        Sandbox box;
        const auto call = c.call;
        const Outcome o = run_in(box.dir(), [&] { call(); });
        ASSERT_TRUE(o.exit_code == 0) << c.name << ": " << o.describe();
        EXPECT_EQ(o.err, c.err) << c.name;
        const Snapshot left = snapshot(box.dir());
        // Only the checker writes anything: its verdict.
        EXPECT_EQ(left.size(), std::string(c.name) == "cov_check" ? 1u : 0u) << c.name;
        EXPECT_EQ(o.out, std::string(c.name) == "cov_check" ? "false\n" : "") << c.name;
    }
}

std::string fault_name(const testing::TestParamInfo<Fault> &info) {
    std::string n;
    for (const char *c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, WriterFaults, testing::ValuesIn(kFaults), fault_name);

}  // namespace
}  // namespace robustness

namespace robustness {
namespace {

// What every benchmark program does after its kernel, with the result log on
// a full device: the result is lost, with a message; the check that follows
// must not read the device's endless zeros, and gives "false".
TEST(FullDevice, LogThenCheckAsAProgramDoes) {
    Sandbox box;
    fs::create_symlink("/dev/full", box.path("log.cov"));
    box.write("spec.cov", "#ideal\n0000000000000080FF3F \n#delta\n0000000000000080FE3F \n");
    const Snapshot before = snapshot(box.dir());
    const Outcome o = run_in(box.dir(), [] {
        cov_log("result", "log.cov", 1, 1.0L);
        cov_check("log.cov", "spec.cov", 1);
    });
    ASSERT_TRUE(o.exit_code == 0) << o.describe();
    EXPECT_EQ(o.out, "false\n");
    EXPECT_EQ(o.err,
              "covlog: cannot write 'log.cov': No space left on device\n"
              "covlog: cannot open result log 'log.cov': a device, not a file\n");
    EXPECT_EQ(box.read("sat.cov"), "false\n");
    Snapshot after = snapshot(box.dir());
    after.erase("sat.cov");
    EXPECT_EQ(after, before);
}

// A result that never reached its log must not be judged on the section an
// earlier run left there: the check that follows in the same process gives
// "false" and says why, in every entry point, until an append succeeds.
TEST(FailedAppend, TheCheckThatFollowsIsFalse) {
    struct Fault {
        const char *name;
        void (*log)();
        const char *reason;
    };
    const Fault faults[] = {
        {"file size limit",
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit lim{40, RLIM_INFINITY};  // the old section's 30 bytes and 10 more
             if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
             cov_log("result", "log.cov", 1, 2.0L);
             const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
             if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(3);
         },
         "File too large"},
        {"refused section name", [] { cov_log("result\n", "log.cov", 1, 2.0L); }, "Invalid argument"},
    };
    const std::string old_section = "#result\n0000000000000080FF3F \n";  // +1.0, as the ideal
    for (const Fault &f : faults) {
        for (const CheckEntry &e : kCheckEntries) {
            SCOPED_TRACE(std::string(f.name) + ", " + e.name);
            Sandbox box;
            box.write("log.cov", old_section);
            box.write("spec.cov", "#ideal\n0000000000000080FF3F \n#delta\n00000000000000000000 \n");
            const auto log = f.log;
            const auto call = e.call;
            const Outcome o = run_in(box.dir(), [&] {
                log();
                call(1);
                cov_log("result", "log.cov", 1, 1.0L);  // a success clears it
                call(1);
            });
            ASSERT_EQ(o.exit_code, 0) << o.describe();
            EXPECT_EQ(o.out, "false\ntrue\n");
            EXPECT_NE(o.err.find("covlog: result log 'log.cov' not judged: the latest append to it from this process "
                                 "failed (" + std::string(f.reason) + ")\n"),
                      std::string::npos)
                << o.err;
            EXPECT_EQ(box.read("log.cov"), old_section + old_section);
        }
    }
}

// The same for a specification: a check that follows this process's failed
// specification append must not judge against the older specification
// still in the file, in every entry point, until an append succeeds.
TEST(FailedAppend, TheCheckAfterAFailedSpecificationIsFalse) {
    const std::string old_spec = "#ideal\n0000000000000080FF3F \n#delta\n00000000000000000000 \n";  // +1.0 exactly
    for (const CheckEntry &e : kCheckEntries) {
        SCOPED_TRACE(e.name);
        Sandbox box;
        box.write("log.cov", "#result\n0000000000000080FF3F \n");
        box.write("spec.cov", old_spec);
        const auto call = e.call;
        const Outcome o = run_in(box.dir(), [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{old_spec.size() + 10, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
            cov_spec_log("spec.cov", 1, 0.0L, 2.0L);  // the new ideal value, 2.0, never lands
            const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(3);
            call(1);
            cov_spec_log("spec.cov", 1, 0.0L, 1.0L);  // a success clears it
            call(1);
        });
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.out, "false\ntrue\n");
        EXPECT_EQ(o.err, "covlog: cannot write 'spec.cov': File too large\n"
                         "covlog: specification file 'spec.cov' not judged: the latest append to it from this process "
                         "failed (File too large)\n");
    }
}

}  // namespace
}  // namespace robustness
