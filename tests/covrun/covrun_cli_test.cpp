// The file commands of the covrun executable: spec, check, decode, --help.
#include "child_process.h"
#include "covlog.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun_test {
namespace {

// Twenty hex digits spell the ten bytes of one logged value, lowest byte first. The decode test
// below shows this token printed as +1.0, and the relative delta test expects it for 0.5 * 2.
constexpr const char *kOne = "0000000000000080FF3F";
constexpr const char *kTwo = "00000000000000800040";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Both files get two blocks: the library writes lib.cov through cov_spec_log, the command writes
// tool.cov in two separate runs. Equal bytes therefore show that a second run appends instead of
// truncating, and that the tool parses decimals at long double precision: 0.1 read as a double
// would differ from 0.1L in its low bytes.
TEST(CovrunSpec, AppendsTheBytesOfCovSpecLog) {
    TempDir dir;
    cov_spec_log((dir / "lib.cov").c_str(), 2, 0.5L, 0.1L, -2.5L);
    cov_spec_log((dir / "lib.cov").c_str(), 1, 0.0L, 3.0L);
    // The "--" ends the options, so -2.5 is taken as a value and not as an option.
    auto a = run_covrun({"spec", "--out", "tool.cov", "--delta", "0.5", "--", "0.1", "-2.5"}, dir.path());
    // 0x1.8p1 is hexadecimal floating point for 1.5 * 2 = 3, so this block must match the 3.0L
    // written above.
    auto b = run_covrun({"spec", "--out", "tool.cov", "--delta", "0", "0x1.8p1"}, dir.path());
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_file(dir / "tool.cov"), read_file(dir / "lib.cov"));

    // Without --out the same bytes go to standard output.
    auto c = run_covrun({"spec", "--delta", "0", "3"}, dir.path());
    // The expected text pins the layout too: a token is followed by a space even at the end of its
    // line, before the newline.
    EXPECT_EQ(c.out, "#ideal\n00000000000000C00040 \n#delta\n00000000000000000000 \n");
}

// The values are chosen so that wrong rules give other results: the largest magnitude would give
// 0.5 * 8 = 4, and the signed minimum would give -1.
TEST(CovrunSpec, RelativeDeltaFromTheSmallestMagnitude) {
    TempDir dir;
    auto r = run_covrun({"spec", "--rel-delta", "0.5", "--", "8", "-2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // 0.5 * |-2| = 1.0
    EXPECT_TRUE(has(r.out, "#delta\n" + std::string(kOne) + " \n")) << r.out;
}

// The rows cover a number with trailing characters, text that is no number, a missing delta, two
// kinds of delta at once, and deltas that are negative, NaN or infinite. Refusal means status 2, a
// message on standard error and no partial block on standard output.
TEST(CovrunSpec, RejectsBadInput) {
    TempDir dir;
    // The first row names its type because the loop deduces the list's element type from it; the
    // bare braces that follow have no type of their own.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"spec", "--delta", "0.5", "1.0x"},
                                                 {"spec", "--delta", "abc", "1"},
                                                 {"spec", "1.0"},
                                                 {"spec", "--delta", "1", "--rel-delta", "1", "1"},
                                                 {"spec", "--rel-delta", "-1", "1"},
                                                 // a NaN delta passes everything, a negative one nothing
                                                 {"spec", "--delta", "nan", "--", "1"},
                                                 {"spec", "--delta", "-1", "--", "1"},
                                                 {"spec", "--delta", "-inf", "--", "1"},
                                                 {"spec", "--rel-delta", "nan", "--", "1"},
                                                 {"spec", "--rel-delta", "inf", "--", "0"}}) {
        auto r = run_covrun(args, dir.path());
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// With a delta of 0.5 the logged 1, 2, 2 against the ideal 1, 1, 2 differ by 0, 1 and 0, so entry
// 1 alone fails. The first call passes no paths, which makes it rely on log.cov and spec.cov in
// the working directory as the defaults.
TEST(CovrunCheck, ShowsEntriesAndTheFirstFailure) {
    TempDir dir;
    write_file(dir / "log.cov", "#result\n" + std::string(kOne) + " " + kTwo + " " + kTwo + " \n");
    write_file(dir / "spec.cov", "#ideal\n" + std::string(kOne) + " " + kOne + " " + kTwo +
                                     " \n#delta\n0000000000000080FE3F \n");
    auto fail = run_covrun({"check", "--count", "3"}, dir.path());
    EXPECT_EQ(fail.status, 1) << fail.err;
    EXPECT_TRUE(has(fail.out, "verdict: false"));
    const auto marked = fail.out.find("<== first failure");
    ASSERT_NE(marked, std::string::npos) << fail.out;
    // Searching backwards from the mark finds the newline before its line. Were the mark on the
    // very first line, rfind would return npos, and adding 1 wraps that to 0, the right start.
    const auto line_start = fail.out.rfind('\n', marked) + 1;
    // The entry index is right-aligned in five columns, so entry 1 reads as four spaces and a 1.
    EXPECT_EQ(fail.out.substr(line_start, 5), "    1") << fail.out;
    EXPECT_EQ(fail.out.find("<== first failure", marked + 1), std::string::npos);

    // Count 1 limits the check to entry 0, which matches, so the same two files now pass.
    auto pass = run_covrun({"check", "--log", dir / "log.cov", "--spec", dir / "spec.cov", "--count", "1"}, dir.path());
    EXPECT_EQ(pass.status, 0) << pass.err;
    EXPECT_TRUE(has(pass.out, "verdict: true"));
    // A count far beyond what the files hold fails without holding it in memory.
    auto huge = run_covrun({"check", "--count", "2000000000"}, dir.path());
    EXPECT_EQ(huge.status, 1) << huge.err;
    EXPECT_TRUE(has(huge.out, "lie beyond what the files can set")) << huge.out.substr(0, 2000);

    // The library's checker ran elsewhere: no sat.cov here.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"log.cov", "spec.cov"}));
}

// A file that cannot be read is a file error (status 2, one message each),
// not a verdict; a negative count is an argument error.
TEST(CovrunCheck, UnreadableFilesAndBadCountsAreErrors) {
    TempDir dir;
    write_file(dir / "spec.cov", "#ideal\n" + std::string(kOne) + " \n");
    // Opening a pipe that has no writer blocks a reader, so the command has to look at the file's
    // type before it opens it.
    ASSERT_EQ(::mkfifo((dir / "pipe.cov").c_str(), 0600), 0);
    // The second row shows that a count of 0, with nothing to compare, still does not excuse a
    // missing log. The third shows that a bad log does not hide a bad specification: both are
    // reported in one run.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"check", "--log", "missing.cov"}, "covrun: cannot read result log 'missing.cov': No such file or directory\n"},
        {{"check", "--log", "missing.cov", "--count", "0"},
         "covrun: cannot read result log 'missing.cov': No such file or directory\n"},
        {{"check", "--log", "pipe.cov", "--spec", "none.cov"},
         "covrun: cannot read result log 'pipe.cov': a pipe, not a file\n"
         "covrun: cannot read specification file 'none.cov': No such file or directory\n"},
        {{"check", "--count", "-3"}, "covrun: check: --count: '-3' is not a whole number from 0 to 2147483647\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = run_covrun(c.args, dir.path(), 10);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Only the beginning is compared, so text after the listed messages does not fail the
        // test.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
}

// Status 0 means all was decoded, 1 that a file held something malformed, 2 that a file could not
// be read. The last call has one file of each bad kind, and the unreadable one decides: 2 wins
// over 1.
TEST(CovrunDecode, StatusTellsCleanMalformedAndUnreadable) {
    TempDir dir;
    write_file(dir / "good.cov", "#result\n" + std::string(kOne) + " \n");
    write_file(dir / "bad.cov", "#result\nnot-a-token \n");
    auto good = run_covrun({"decode", "good.cov"}, dir.path());
    EXPECT_EQ(good.status, 0);
    EXPECT_TRUE(has(good.out, "+1.00000000000000000000e+00  normal"));
    auto bad = run_covrun({"decode", "good.cov", "bad.cov"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.err, "bad.cov:2:")) << bad.err;
    EXPECT_TRUE(has(bad.out, "good.cov:")) << bad.out;
    auto missing = run_covrun({"decode", "nothing.cov", "bad.cov"}, dir.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(has(missing.err, "cannot read 'nothing.cov'"));
}

// What is not a .cov file: refused unread (a device never ends, a pipe may
// never, a directory is no text, a file past the limit), or, for a program,
// one message after its first block. Each gets one message naming it.
TEST(CovrunDecode, FilesThatAreNoCovFiles) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.cov").c_str(), 0600), 0);
    write_file(dir / "huge.cov", "");
    // 1 << 30 is 1073741824, the limit named in the expected message, so this file is one byte too
    // long. The shift is done in off_t, the type truncate takes.
    ASSERT_EQ(::truncate((dir / "huge.cov").c_str(), (off_t(1) << 30) + 1), 0);  // sparse: no block written
    // The executable is a regular file within the limit, so unlike the others it is opened and
    // found not to be text. That counts as malformed content, status 1, and its name still appears
    // on standard output.
    const struct {
        std::string file;
        int status;
        std::string err;
    } cases[] = {
        {"/dev/zero", 2, "covrun: cannot read '/dev/zero': a device, not a file\n"},
        {"pipe.cov", 2, "covrun: cannot read 'pipe.cov': a named pipe, not a file\n"},
        {".", 2, "covrun: cannot read '.': a directory, not a file\n"},
        {"huge.cov", 2, "covrun: cannot read 'huge.cov': larger than 1073741824 bytes\n"},
        {COVRUN_EXE, 1, std::string("covrun: ") + COVRUN_EXE + ": not text ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = run_covrun({"decode", c.file}, dir.path(), 20);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // One newline on standard error means exactly one message, however many bad bytes the file
        // holds.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, c.status == 1 ? c.file + ":\n  (not decoded: not text)\n" : "");
    }
}

// Standard output on a full device: every command notices that its output
// was lost and ends with status 2 and a message, whatever else it did.
TEST(CovrunCli, FailedStandardOutputIsAnError) {
    TempDir dir, work;
    write_file(dir / "log.cov", "#result\n" + std::string(kOne) + " \n");
    write_file(dir / "spec.cov", "#ideal\n" + std::string(kOne) + " \n");
    // The commands print through different paths: decoded text, a verdict, a specification block,
    // a list, help and the table of a run. Each would succeed with a working standard output, so
    // status 2 can be put down to the lost output.
    const std::vector<std::vector<std::string>> commands = {
        {"decode", "log.cov"},
        {"check"},
        {"spec", "--delta", "0", "--", "1"},
        {"--list-suite"},
        {"check", "--help"},
        {"run", "--ref", fixture("fixture_ref"), "--runs", "1", "--warmup", "0", "--work-dir", work.path(), "-q"},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        // The shell receives the executable as $0 and the command's arguments as $@, which keeps
        // them intact without quoting. Because exec replaces the shell, the exit code seen below
        // is that of covrun itself. Writes to /dev/full fail with ENOSPC.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", COVRUN_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        const covtest::ChildResult r = covtest::run_program(dir.path(), argv, {}, 60);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(has(r.err, "covrun: cannot write standard output: No space left on device\n")) << r.err;
    }
}

// JSON nested 200,000 deep would take the parser's recursion past the end
// of the stack: refused with status 2 before it is parsed.
TEST(CovrunReport, DeeplyNestedJsonIsRefused) {
    TempDir dir;
    write_file(dir / "deep.json", std::string(200000, '[') + std::string(200000, ']'));
    write_file(dir / "strings.json", "[\"" + std::string(1000, '[') + "\\\"\"]");  // brackets in a string are text
    const auto deep = run_covrun({"report", "deep.json"}, dir.path());
    EXPECT_EQ(deep.status, 2);
    EXPECT_EQ(deep.err, "covrun: 'deep.json' nests JSON deeper than 64 levels; no record does\n");
    const auto strings = run_covrun({"report", "strings.json"}, dir.path());
    EXPECT_EQ(strings.status, 2);
    EXPECT_FALSE(has(strings.err, "nests JSON")) << strings.err;
}

TEST(CovrunCli, HelpForEveryCommandAndUsageErrors) {
    TempDir dir;
    // The empty name stands for covrun without a command: the loop then passes --help alone.
    for (const char *cmd : {"", "run", "decode", "spec", "check", "exec", "report"}) {
        std::vector<std::string> args;
        if (*cmd) args.push_back(cmd);
        args.push_back("--help");
        auto r = run_covrun(args, dir.path());
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_TRUE(has(r.out, "Usage")) << cmd;
    }
    EXPECT_EQ(run_covrun({"--no-such-option"}, dir.path()).status, 2);
    EXPECT_EQ(run_covrun({"run"}, dir.path()).status, 2);  // --ref is required
    EXPECT_EQ(run_covrun({"--runs", "0"}, dir.path()).status, 2);
}

}  // namespace
}  // namespace covrun_test
