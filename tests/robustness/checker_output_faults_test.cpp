// The checker with a verdict file it cannot write: the verdict still reaches
// standard output, one message names the file, and nothing on disk changes.
#include "check_entries.h"
#include "sandbox.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace
}  // namespace robustness
