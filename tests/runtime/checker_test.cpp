// The checker's semantics, as a table of small result logs and specification
// files, each judged by all three entry points in a child process.
#include "covlog.h"
#include "checker_cases.h"
#include "child_process.h"
#include "test_files.h"
#include "test_values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using covtest::ChildResult;
using covtest::read_file;
using covtest::separated;
using covtest::TempDir;
using covtest::terminated;
using covtest::token;
using covtest::write_file;

// Four lines: spec({1.0L}, 0.5L) gives "#ideal", the token of 1.0 and a space, "#delta", the token
// of 0.5 and a space. It ends in a newline, so a further section can be appended as plain text.
std::string spec(std::initializer_list<long double> ideal, long double delta) {
    return "#ideal\n" + terminated(ideal) + "#delta\n" + terminated({delta});
}
std::string result(std::initializer_list<long double> values) { return "#result\n" + terminated(values); }

enum class Entry { check, check_twin, check_par };

// What one child left behind. The verdict is seen twice, on standard output and in the verdict
// file, and exit_code stays -1 if a signal ended the child.
struct Verdict {
    std::string out, file, err;
    int exit_code;
};

// Judges log.cov and spec.cov in dir through one entry point.
Verdict judge(const TempDir &dir, Entry entry, int32_t count) {
    // The verdict file lands in the working directory, so the call runs in a child that changes to
    // dir. The test process keeps its own directory, and a crash shows as exit code -1 instead of
    // ending the test run.
    const ChildResult r = covtest::run_in_child(dir.path(), [&] {
        switch (entry) {
            case Entry::check: cov_check("log.cov", "spec.cov", count); break;
            // The twin gets no paths, only a pointer to the count, so the inputs must be named
            // log.cov and spec.cov for all three entries to judge the same data.
            case Entry::check_twin: cov_check_(&count); break;
            case Entry::check_par: cov_check_par("log.cov", "spec.cov", count, "p"); break;
        }
    });
    const std::string verdict_file = entry == Entry::check_par ? "sat_p.cov" : "sat.cov";
    return {r.out, read_file(dir.file(verdict_file)), r.err, r.exit_code};
}

TEST(Checker, Semantics) {
    for (const covtest::CheckerCase &c : covtest::checker_cases()) {
        SCOPED_TRACE(c.what);
        // A new directory for each entry point: a verdict file left by one cannot be taken for the
        // output of the next.
        for (Entry entry : {Entry::check, Entry::check_twin, Entry::check_par}) {
            SCOPED_TRACE(entry == Entry::check ? "cov_check" : entry == Entry::check_twin ? "cov_check_" : "cov_check_par");
            TempDir dir;
            write_file(dir.file("log.cov"), c.log);
            write_file(dir.file("spec.cov"), c.spec);
            const bool want = entry == Entry::check_par ? c.par : c.check;
            const Verdict v = judge(dir, entry, c.count);
            // A verdict of false is no failure of the call: the child exits with 0 either way.
            EXPECT_EQ(v.exit_code, 0);
            EXPECT_EQ(v.out, want ? "true\n" : "false\n");
            EXPECT_EQ(v.file, want ? "true\n" : "false\n");
            if (want) {
                EXPECT_EQ(v.err, "");  // a failing entry may be explained on standard error
            }
            // The inputs are read, never changed.
            EXPECT_EQ(read_file(dir.file("log.cov")), c.log);
            EXPECT_EQ(read_file(dir.file("spec.cov")), c.spec);
        }
    }
}

TEST(Checker, VerdictFileIsOverwrittenNotAppended) {
    TempDir dir;
    write_file(dir.file("log.cov"), result({2.0L}));
    write_file(dir.file("spec.cov"), spec({1.0L}, 0.0L));
    // 36 bytes, against 6 for "false\n": old text would remain behind the verdict if the file were
    // not cut to length.
    write_file(dir.file("sat.cov"), "an old and much longer verdict file\n");
    EXPECT_EQ(judge(dir, Entry::check, 1).file, "false\n");
    // The second verdict is one byte shorter than the first, so writing over "false\n" without
    // truncation would leave "true\n\n".
    write_file(dir.file("log.cov"), result({1.0L}));
    EXPECT_EQ(judge(dir, Entry::check, 1).file, "true\n");
}

TEST(Checker, ParWritesOnlyItsOwnVerdictFile) {
    // An empty name gives sat_.cov, which is still distinct from the sat.cov of cov_check.
    for (const char *name : {"run7", ""}) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_file(dir.file("log.cov"), result({1.0L}));
        write_file(dir.file("spec.cov"), spec({1.0L}, 0.0L));
        write_file(dir.file("sat.cov"), "untouched");
        const ChildResult r = covtest::run_in_child(dir.path(), [&] { cov_check_par("log.cov", "spec.cov", 1, name); });
        EXPECT_EQ(r.out, "true\n");
        const std::string own = std::string("sat_") + name + ".cov";
        EXPECT_EQ(read_file(dir.file(own)), "true\n");
        EXPECT_EQ(read_file(dir.file("sat.cov")), "untouched");
        std::vector<std::string> want{"log.cov", own, "sat.cov", "spec.cov"};
        // The comparison is ordered, and '.' sorts before '_', which puts sat.cov ahead of both
        // sat_run7.cov and sat_.cov.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(dir.entries(), want);
    }
}

TEST(Checker, PathsArePassedThrough) {
    TempDir dir, elsewhere;
    // Names with a space, in a directory other than the child's: the inputs follow the given
    // paths, while the verdict file still goes to the working directory.
    const std::string log = elsewhere.file("my results"), sp = elsewhere.file("my spec");
    write_file(log, result({1.0L}));
    write_file(sp, spec({1.0L}, 0.0L));
    const ChildResult r = covtest::run_in_child(dir.path(), [&] { cov_check(log.c_str(), sp.c_str(), 1); });
    EXPECT_EQ(r.out, "true\n");
    EXPECT_EQ(read_file(dir.file("sat.cov")), "true\n");
}

// Inputs that cannot be read: a message naming the file and the reason, and
// "false" unless the count is 0.
TEST(Checker, UnreadableInputsGiveFalseWithAMessage) {
    struct Case {
        const char *what;
        bool log_exists, spec_exists;
        int32_t count;
        const char *out;
        std::string err;
    } cases[] = {
        {"no result log", false, true, 1, "false\n",
         std::string("covlog: cannot open result log 'log.cov': ") + std::strerror(ENOENT) + "\n"},
        {"no specification file", true, false, 1, "false\n",
         std::string("covlog: cannot open specification file 'spec.cov': ") + std::strerror(ENOENT) + "\n"},
        {"neither, count 0", false, false, 0, "true\n",
         std::string("covlog: cannot open result log 'log.cov': ") + std::strerror(ENOENT) +
             "\ncovlog: cannot open specification file 'spec.cov': " + std::strerror(ENOENT) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (Entry entry : {Entry::check, Entry::check_twin, Entry::check_par}) {
            TempDir dir;
            if (c.log_exists) write_file(dir.file("log.cov"), result({1.0L}));
            if (c.spec_exists) write_file(dir.file("spec.cov"), spec({1.0L}, 0.0L));
            // With count 0 there is nothing to compare, so the verdict is true although both files
            // are missing; both messages are still demanded, the log's first.
            const Verdict v = judge(dir, entry, c.count);
            EXPECT_EQ(v.out, c.out);
            EXPECT_EQ(v.file, c.out);
            EXPECT_EQ(v.err, c.err);
        }
    }
    // A directory opens but cannot be read.
    TempDir dir;
    ::mkdir(dir.file("log.cov").c_str(), 0755);
    write_file(dir.file("spec.cov"), spec({1.0L}, 0.0L));
    const Verdict v = judge(dir, Entry::check, 1);
    EXPECT_EQ(v.out, "false\n");
    EXPECT_EQ(v.err, std::string("covlog: cannot read 'log.cov': ") + std::strerror(EISDIR) + "\n");
}

TEST(Checker, VerdictFileThatCannotBeWrittenIsReported) {
    TempDir dir;
    write_file(dir.file("log.cov"), result({1.0L}));
    write_file(dir.file("spec.cov"), spec({1.0L}, 0.0L));
    ::mkdir(dir.file("sat.cov").c_str(), 0755);
    // sat.cov is a directory, so it cannot be opened for writing. The verdict still reaches
    // standard output and the exit code stays 0; standard error alone tells of the lost file.
    const Verdict v = judge(dir, Entry::check, 1);
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, "true\n");
    EXPECT_EQ(v.err, std::string("covlog: cannot write verdict file 'sat.cov': ") + std::strerror(EISDIR) + "\n");
}

// A delta section without a value, after one with 0.5: exact agreement, and
// a message whatever the verdict, so that a damaged specification is seen.
TEST(Checker, DeltaSectionWithoutAValueDemandsExactAgreement) {
    const std::string message =
        "covlog: the latest delta section of 'spec.cov' holds no value: delta is +0.0 (exact agreement)\n";
    // The section may end with the file, with a blank line or with a blank line in CR LF form;
    // each counts as holding no value.
    for (const char *tail : {"#delta\n", "#delta\n\n", "#delta\r\n\r\n"}) {
        // 1.25 lies 0.25 from the ideal 1.0, which the earlier delta of 0.5 would accept, so a
        // false verdict shows that the empty section replaces that delta with 0. 1.0 differs by 0
        // and must still pass.
        for (const long double logged : {1.0L, 1.25L}) {
            SCOPED_TRACE(testing::PrintToString(std::string(tail)) + (logged == 1.0L ? ", exact" : ", 0.25 off"));
            for (Entry entry : {Entry::check, Entry::check_twin, Entry::check_par}) {
                TempDir dir;
                write_file(dir.file("log.cov"), result({logged}));
                write_file(dir.file("spec.cov"), spec({1.0L}, 0.5L) + tail);
                const Verdict v = judge(dir, entry, 1);
                EXPECT_EQ(v.out, logged == 1.0L ? "true\n" : "false\n");
                EXPECT_EQ(v.err, message);
            }
        }
    }
}

#ifndef COVLOG_TEST_SANITIZE
// Storage for the entries that cannot be had: a message and "false". The
// sanitizers' allocator cannot run under an address-space limit.
TEST(Checker, CountBeyondMemoryGivesFalse) {
    TempDir dir;
    write_file(dir.file("log.cov"), result({1.0L}));
    write_file(dir.file("spec.cov"), spec({1.0L}, 0.0L));
    const ChildResult r = covtest::run_in_child(dir.path(), [] {
        // The limit is 1 GiB of address space. INT32_MAX is 2147483647 entries, so even one byte
        // for each would need almost 2 GiB. It is set inside the child and does not touch the test
        // process.
        const rlimit lim{1u << 30, 1u << 30};
        // Status 3 keeps a failure to set the limit apart from the 0 expected below.
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        cov_check("log.cov", "spec.cov", INT32_MAX);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "false\n");
    EXPECT_NE(r.err.find("covlog: "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("sat.cov")), "false\n");
}
#endif

}  // namespace
