// The checker's semantics, as a table of small result logs and specification
// files, each judged by all three entry points in a child process.
#include "covlog.h"
#include "test_support.h"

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

const long double kInf = std::numeric_limits<long double>::infinity();
const long double kNaN = std::numeric_limits<long double>::quiet_NaN();
const long double kUnnormal = covtest::from_image(covtest::image_from_token("0000000000000000FF3F"));
const long double kPseudoNaN = covtest::from_image(covtest::image_from_token("0100000000000000FF7F"));

std::string spec(std::initializer_list<long double> ideal, long double delta) {
    return "#ideal\n" + terminated(ideal) + "#delta\n" + terminated({delta});
}
std::string result(std::initializer_list<long double> values) { return "#result\n" + terminated(values); }

enum class Entry { check, check_twin, check_par };

struct Verdict {
    std::string out, file, err;
    int exit_code;
};

// Judges log.cov and spec.cov in dir through one entry point.
Verdict judge(const TempDir &dir, Entry entry, int32_t count) {
    const ChildResult r = covtest::run_in_child(dir.path(), [&] {
        switch (entry) {
            case Entry::check: cov_check("log.cov", "spec.cov", count); break;
            case Entry::check_twin: cov_check_(&count); break;
            case Entry::check_par: cov_check_par("log.cov", "spec.cov", count, "p"); break;
        }
    });
    const std::string verdict_file = entry == Entry::check_par ? "sat_p.cov" : "sat.cov";
    return {r.out, read_file(dir.file(verdict_file)), r.err, r.exit_code};
}

// A separated line too long for one read: 47,619 tokens (999,999 characters)
// come in the first piece, the rest start again at entry 0.
std::string long_line(long double head, long double tail0, long double tail1) {
    std::string line;
    line.reserve(47621 * 21);
    const std::string head_token = token(head), filler = token(7.0L);
    for (int i = 0; i < 47619; ++i) line += (i < 2 ? head_token : filler) + " ";
    return line + token(tail0) + " " + token(tail1) + "\n";
}

// A terminated line of n copies of one value: 21 n characters before its line feed.
std::string terminated_line(int n, long double value) {
    std::string line;
    line.reserve(std::size_t(n) * 21 + 1);
    const std::string t = token(value) + " ";
    for (int i = 0; i < n; ++i) line += t;
    return line + "\n";
}

struct Case {
    const char *what;
    std::string log, spec;
    int32_t count;
    bool check;  // cov_check and cov_check_
    bool par;    // cov_check_par
};

const long double kAfterOnePointFive = std::nextafter(1.5L, 2.0L);

TEST(Checker, Semantics) {
    const Case cases[] = {
        {"count 0 compares nothing", "garbage\n", "", 0, true, true},
        {"negative count behaves as 0", "", "", -5, true, true},
        {"exact match", result({1.0L}), spec({1.0L}, 0.0L), 1, true, true},
        {"newest of three sections decides", result({5.0L}) + result({6.0L}) + result({1.0L}), spec({1.0L}, 0.0L), 1,
         true, true},
        {"an older matching section does not help", result({1.0L}) + result({5.0L}), spec({1.0L}, 0.0L), 1, false,
         false},
        {"sections of any name count, headers are never decoded",
         result({5.0L}) + "#other\n" + separated({1.0L}) + "#" + token(5.0L) + "\n", spec({1.0L}, 0.0L), 1, true,
         true},
        {"a shorter later line keeps the entries it does not reach",
         result({1.0L, 2.0L}) + separated({1.0L}), spec({1.0L, 2.0L}, 0.0L), 2, true, true},
        {"surplus tokens are ignored", separated({1.0L, 2.0L, 9.0L}), spec({1.0L, 2.0L}, 0.0L), 2, true, true},
        {"runs of spaces are one separator", "  " + token(1.0L) + "    " + token(2.0L) + "\n",
         spec({1.0L, 2.0L}, 0.0L), 2, true, true},
        // Text without digits would decode to +0.0: these entries must fail, not compare as +0.0.
        {"an entry no line set fails", separated({1.0L}), spec({1.0L, 0.0L}, 0.5L), 2, false, false},
        {"the lone line feed of a terminated line is no value", result({1.0L}), spec({1.0L, 0.0L}, 0.5L), 2, false,
         false},
        {"a CRLF line end is no value", token(1.0L) + " \r\n", spec({1.0L, 0.0L}, 0.5L), 2, false, false},
        {"nor in the specification", result({1.0L, 0.0L}), "#ideal\n" + terminated({1.0L}), 2, false, false},
        {"a long line is read in pieces that restart at entry 0", long_line(5.0L, 1.0L, 2.0L),
         spec({1.0L, 2.0L}, 0.0L), 2, true, true},
        {"47,618 terminated tokens come in one read", terminated_line(47618, 1.0L), spec({1.0L}, 0.0L), 1, true,
         true},
        {"of 47,619 the line feed is a piece of its own and unsets entry 0", terminated_line(47619, 1.0L),
         spec({1.0L}, 0.0L), 1, false, false},
        {"of a long ideal line only the first piece is the ideal line", result({5.0L, 5.0L}),
         "#ideal\n" + long_line(5.0L, 1.0L, 2.0L), 2, true, true},
        {"later ideal and delta sections win", result({1.25L}), spec({5.0L}, 0.0L) + spec({1.0L}, 0.5L), 1, true,
         true},
        {"earlier ones do not", result({1.25L}), spec({1.0L}, 0.5L) + spec({5.0L}, 0.0L), 1, false, false},
        {"without a delta section agreement must be exact", result({1.0L}), "#ideal\n" + terminated({1.0L}), 1, true,
         true},
        {"without a delta section one step off fails", result({std::nextafter(1.0L, 2.0L)}),
         "#ideal\n" + terminated({1.0L}), 1, false, false},
        {"an #ideal header may go on with more characters", result({1.0L}), "#idealistic\n" + terminated({1.0L}), 1,
         true, true},
        {"a #delta header may too", result({1.25L}), "#ideal\n" + terminated({1.0L}) + "#deltas\n" + terminated({0.5L}),
         1, true, true},
        {"a header in another letter case opens nothing", result({1.0L}), "#Ideal\n" + terminated({1.0L}), 1, false,
         false},
        // "#0" is the pair of byte 0 (value 0); the 18 digits behind it make the rest of +1.0.
        {"the line after #ideal is taken even if it starts with #", result({1.0L}),
         "#ideal\n#000000000000080FF3F\n", 1, true, true},
        {"the rest of a delta line beyond 79 characters is a line of its own", result({1.0L}),
         spec({3.0L}, 0.0L) + "#delta\n" + token(0.5L) + std::string(59, ' ') + "#ideal\n" + terminated({1.0L}), 1,
         true, true},
        {"an #ideal header as the last line sets nothing", result({1.0L}), "#ideal\n", 1, false, false},
        {"a #delta header as the last line leaves delta", result({1.25L}), spec({1.0L}, 0.5L) + "#delta\n", 1, true,
         true},
        {"a #delta header before an empty line leaves delta", result({1.25L}),
         spec({1.0L}, 0.5L) + "#delta\n\n", 1, true, true},
        {"a difference equal to delta passes (logged above)", result({1.5L}), spec({1.0L}, 0.5L), 1, true, true},
        {"a difference equal to delta passes (logged below)", result({0.5L}), spec({1.0L}, 0.5L), 1, true, true},
        {"one extended step more fails", result({kAfterOnePointFive}), spec({1.0L}, 0.5L), 1, false, false},
        {"the first failing entry decides", result({1.0L, 9.0L, 1.0L}), spec({1.0L, 1.0L, 1.0L}, 0.0L), 3, false,
         false},
        {"a logged NaN fails the check, not the par check", result({1.0L, kNaN}), spec({1.0L, 1.0L}, 0.0L), 2, false,
         true},
        {"a logged -NaN likewise", result({-kNaN}), spec({1.0L}, 0.0L), 1, false, true},
        {"logged +inf against +inf", result({kInf}), spec({kInf}, 0.0L), 1, false, true},
        {"logged -inf against -inf", result({-kInf}), spec({-kInf}, 0.0L), 1, false, true},
        {"logged +inf against a finite ideal", result({kInf}), spec({1.0L}, 1e30L), 1, false, false},
        {"logged +inf against a finite ideal, delta +inf", result({kInf}), spec({1.0L}, kInf), 1, false, true},
        {"a NaN ideal passes everywhere", result({1.0L}), spec({kNaN}, 0.0L), 1, true, true},
        {"a NaN delta passes every entry", result({1.0L, -7.0L}), spec({2.0L, 100.0L}, kNaN), 2, true, true},
        {"an unnormal is logged as a NaN", result({kUnnormal}), spec({1.0L}, 0.0L), 1, false, true},
        {"a pseudo-NaN is logged as a NaN", result({kPseudoNaN}), spec({1.0L}, 0.0L), 1, false, true},
        {"a malformed token compares as its decoded value", "8\n",
         "#ideal\n08000000000000000000\n", 1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (Entry entry : {Entry::check, Entry::check_twin, Entry::check_par}) {
            SCOPED_TRACE(entry == Entry::check ? "cov_check" : entry == Entry::check_twin ? "cov_check_" : "cov_check_par");
            TempDir dir;
            write_file(dir.file("log.cov"), c.log);
            write_file(dir.file("spec.cov"), c.spec);
            const bool want = entry == Entry::check_par ? c.par : c.check;
            const Verdict v = judge(dir, entry, c.count);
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
    write_file(dir.file("sat.cov"), "an old and much longer verdict file\n");
    EXPECT_EQ(judge(dir, Entry::check, 1).file, "false\n");
    write_file(dir.file("log.cov"), result({1.0L}));
    EXPECT_EQ(judge(dir, Entry::check, 1).file, "true\n");
}

TEST(Checker, ParWritesOnlyItsOwnVerdictFile) {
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
        std::sort(want.begin(), want.end());
        EXPECT_EQ(dir.entries(), want);
    }
}

TEST(Checker, PathsArePassedThrough) {
    TempDir dir, elsewhere;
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
    const Verdict v = judge(dir, Entry::check, 1);
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, "true\n");
    EXPECT_EQ(v.err, std::string("covlog: cannot write verdict file 'sat.cov': ") + std::strerror(EISDIR) + "\n");
}

#ifndef COVLOG_TEST_SANITIZE
// Storage for the entries that cannot be had: a message and "false". The
// sanitizers' allocator cannot run under an address-space limit.
TEST(Checker, CountBeyondMemoryGivesFalse) {
    TempDir dir;
    write_file(dir.file("log.cov"), result({1.0L}));
    write_file(dir.file("spec.cov"), spec({1.0L}, 0.0L));
    const ChildResult r = covtest::run_in_child(dir.path(), [] {
        const rlimit lim{1u << 30, 1u << 30};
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
