// The check core on its own: the verdicts of the entry points on the checker
// table, a per-entry view that agrees with them, and faults returned rather
// than printed.
#include "check_core.h"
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
#include <sys/stat.h>

namespace {

using covlog::CheckResult;
using covlog::CheckRule;
using covlog::EntryWhy;
using covlog::ReadFault;
using covtest::TempDir;
using covtest::terminated;
using covtest::write_file;

// Every table case runs under both rules. They can disagree on the same files, as when a logged
// value is NaN, so each rule has its own expected verdict.
constexpr CheckRule kRules[] = {CheckRule::reject_nan_inf, CheckRule::delta_only};

// The two path strings are temporaries that die when the return statement ends. Callers of this
// helper therefore read the verdict, counts and entries but not the paths in the result;
// ReturnsFileFaults, which does compare a path, calls check_files itself with strings it keeps
// alive.
CheckResult check_in(const TempDir &dir, int32_t count, CheckRule rule) {
    return covlog::check_files(dir.file("log.cov").c_str(), dir.file("spec.cov").c_str(), count, rule);
}

TEST(CheckCore, VerdictsAndEntriesAgreeWithTheEntryPoints) {
    for (const covtest::CheckerCase &c : covtest::checker_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("log.cov"), c.log);
        write_file(dir.file("spec.cov"), c.spec);
        for (CheckRule rule : kRules) {
            SCOPED_TRACE(rule == CheckRule::delta_only ? "delta only" : "rejecting NaN and infinity");
            const CheckResult r = check_in(dir, c.count, rule);
            // The delta-only rule must match the cov_check_par column of the table, the other rule
            // the cov_check column.
            EXPECT_EQ(r.verdict, rule == CheckRule::delta_only ? c.par : c.check);
            EXPECT_TRUE(r.log.ok() && r.spec.ok());
            // A negative count comes back as 0, so the loop below then has no entry to judge.
            EXPECT_EQ(r.count, c.count < 0 ? 0 : c.count);
            // The per-entry view tells the same story: every entry before
            // the first failure passes, that one does not, and a true
            // verdict has no failing entry at all.
            const int32_t judged = r.first_failure < 0 ? r.count : r.first_failure;
            // With a first failure at index 2 this covers entries 0 and 1; with none (a negative
            // index) it covers the whole count.
            for (int32_t i = 0; i < judged; ++i) EXPECT_TRUE(covlog::judge_entry(r, i).pass) << "entry " << i;
            if (r.first_failure >= 0) {
                const covlog::EntryResult e = covlog::judge_entry(r, r.first_failure);
                EXPECT_FALSE(e.pass);
                EXPECT_NE(e.why, EntryWhy::pass);
                EXPECT_FALSE(r.verdict);
            }
        }
    }
}

// The inputs live in one directory and the child runs in another, so anything found in the working
// directory afterwards was written by the check itself.
TEST(CheckCore, PrintsNothing) {
    TempDir files, cwd;
    const covtest::ChildResult run = covtest::run_in_child(cwd.path(), [&] {
        for (const covtest::CheckerCase &c : covtest::checker_cases()) {
            write_file(files.file("log.cov"), c.log);
            write_file(files.file("spec.cov"), c.spec);
            for (CheckRule rule : kRules) check_in(files, c.count, rule);
        }
        // A file that does not exist and a null path, since faults must stay as silent as ordinary
        // verdicts.
        covlog::check_files("missing.cov", nullptr, 1, CheckRule::reject_nan_inf);
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(cwd.entries(), std::vector<std::string>{});  // no verdict file either
}

// Every entry can be judged, also those behind the first failure.
TEST(CheckCore, JudgesEveryEntry) {
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    TempDir dir;
    // Four logged values, three ideal ones and a count of 5 give each outcome a place: entry 3 has
    // a logged value but no ideal one, and entry 4 has neither and is reported as lacking the
    // logged value.
    write_file(dir.file("log.cov"), "#result\n" + terminated({9.0L, 1.25L, nan, 2.0L}));
    write_file(dir.file("spec.cov"), "#ideal\n" + terminated({1.0L, 1.0L, 1.0L}) + "#delta\n" + terminated({0.5L}));
    // The expected outcome per entry under each rule. Only entry 2, the logged NaN, differs
    // between them. Entry 0 is off by 9 - 1 = 8, beyond the delta of 0.5, while entry 1 is off by
    // 0.25 and passes.
    struct Want {
        EntryWhy strict, lenient;
        bool has_difference;
        long double difference;
    } want[] = {
        {EntryWhy::exceeds_delta, EntryWhy::exceeds_delta, true, 8.0L},
        {EntryWhy::pass, EntryWhy::pass, true, 0.25L},
        {EntryWhy::logged_nan_inf, EntryWhy::pass, true, nan},
        {EntryWhy::no_ideal_value, EntryWhy::no_ideal_value, false, 0.0L},
        {EntryWhy::no_logged_value, EntryWhy::no_logged_value, false, 0.0L},
    };
    for (CheckRule rule : kRules) {
        const CheckResult r = check_in(dir, 5, rule);
        EXPECT_FALSE(r.verdict);
        // The first failure is entry 0, yet the loop below still expects entry 1 to pass:
        // judge_entry does not stop at the failure.
        EXPECT_EQ(r.first_failure, 0);
        EXPECT_TRUE(r.delta_set);
        EXPECT_EQ(r.delta, 0.5L);
        EXPECT_EQ(std::memcmp(r.delta_image, covtest::image_from_token("0000000000000080FE3F").data(), 10), 0);
        for (int32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const covlog::EntryResult e = covlog::judge_entry(r, i);
            const Want &w = want[i];
            EXPECT_EQ(e.index, i);
            EXPECT_EQ(e.why, rule == CheckRule::delta_only ? w.lenient : w.strict);
            EXPECT_EQ(e.pass, e.why == EntryWhy::pass);
            EXPECT_EQ(e.has_difference, w.has_difference);
            // NaN compares unequal even to itself, so an equality check could not succeed here.
            if (std::isnan(w.difference)) {
                // The difference is still reported as present, and is NaN, even where the lenient
                // rule lets the entry pass.
                EXPECT_TRUE(std::isnan(e.difference));
            } else if (w.has_difference) {
                // Exact comparison is fine because 8 and 0.25 have exact binary representations.
                // Where no difference exists, the 0 in the table is a filler and is not compared.
                EXPECT_EQ(e.difference, w.difference);
            }
            EXPECT_EQ(e.delta, 0.5L);
        }
    }
    // The same rule for values of the caller's choosing, as a threshold applies it.
    const covtest::Image nine = covtest::image_of(9.0L), one = covtest::image_of(1.0L);
    // The bound is inclusive: a difference of exactly 8 passes with a delta of 8, and fails once
    // the delta drops to 7.5.
    EXPECT_EQ(covlog::judge_values(nine.data(), one.data(), 8.0L, CheckRule::reject_nan_inf), EntryWhy::pass);
    EXPECT_EQ(covlog::judge_values(nine.data(), one.data(), 7.5L, CheckRule::reject_nan_inf), EntryWhy::exceeds_delta);
}

TEST(CheckCore, NoDeltaSectionMeansExactAgreement) {
    TempDir dir;
    write_file(dir.file("log.cov"), "#result\n" + terminated({1.0L}));
    write_file(dir.file("spec.cov"), "#ideal\n" + terminated({1.0L}));
    const CheckResult r = check_in(dir, 1, CheckRule::reject_nan_inf);
    EXPECT_TRUE(r.verdict);
    // The flag is what tells an absent delta section from one that holds zero, as the value is 0
    // in both cases.
    EXPECT_FALSE(r.delta_set);
    EXPECT_EQ(r.delta, 0.0L);
    const unsigned char zero[10] = {};
    EXPECT_EQ(std::memcmp(r.delta_image, zero, 10), 0);
}

// What went wrong with a file comes back with the file's path and errno; the
// verdict is false unless the count is 0.
TEST(CheckCore, ReturnsFileFaults) {
    TempDir dir;
    write_file(dir.file("spec.cov"), "#ideal\n" + terminated({1.0L}));
    ::mkdir(dir.file("a directory").c_str(), 0755);
    ::mkfifo(dir.file("a pipe").c_str(), 0600);
    // These strings must outlive the table below, which stores only their character pointers.
    const std::string missing = dir.file("missing.cov"), directory = dir.file("a directory"),
                      fifo = dir.file("a pipe");
    // The error is 0 where the file is turned down for its kind or there is no path. A directory
    // can be opened for reading and fails only at the read, hence cannot_read with EISDIR. The
    // named pipe has no writer, so an ordinary blocking open would hang the test.
    struct Case {
        const char *what;
        const char *log;
        ReadFault fault;
        int error;
    } cases[] = {
        {"missing", missing.c_str(), ReadFault::cannot_open, ENOENT},
        {"a directory", directory.c_str(), ReadFault::cannot_read, EISDIR},
        {"a device", "/dev/zero", ReadFault::device, 0},
        {"a named pipe", fifo.c_str(), ReadFault::pipe, 0},
        {"no path", nullptr, ReadFault::no_path, 0},
    };
    const std::string spec = dir.file("spec.cov");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fault must be reported for a count of 0 too, although the verdict is then true.
        for (int32_t count : {1, 0}) {
            const CheckResult r = covlog::check_files(c.log, spec.c_str(), count, CheckRule::reject_nan_inf);
            EXPECT_EQ(r.log.fault, c.fault);
            EXPECT_EQ(r.log.error, c.error);
            EXPECT_EQ(r.log.path, c.log);
            // A fault in the log must not be charged to the specification, which is sound in every
            // case here.
            EXPECT_TRUE(r.spec.ok());
            EXPECT_EQ(r.verdict, count == 0);
            EXPECT_EQ(r.first_failure, -1);  // nothing is judged on a file that was not read
        }
    }
}

}  // namespace
