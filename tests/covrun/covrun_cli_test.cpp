// The file commands of the covrun executable: spec, check, decode, --help.
#include "covlog.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace covrun_test {
namespace {

constexpr const char *kOne = "0000000000000080FF3F";
constexpr const char *kTwo = "00000000000000800040";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(CovrunSpec, AppendsTheBytesOfCovSpecLog) {
    TempDir dir;
    cov_spec_log((dir / "lib.cov").c_str(), 2, 0.5L, 0.1L, -2.5L);
    cov_spec_log((dir / "lib.cov").c_str(), 1, 0.0L, 3.0L);
    auto a = run_covrun({"spec", "--out", "tool.cov", "--delta", "0.5", "--", "0.1", "-2.5"}, dir.path());
    auto b = run_covrun({"spec", "--out", "tool.cov", "--delta", "0", "0x1.8p1"}, dir.path());
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_file(dir / "tool.cov"), read_file(dir / "lib.cov"));

    // Without --out the same bytes go to standard output.
    auto c = run_covrun({"spec", "--delta", "0", "3"}, dir.path());
    EXPECT_EQ(c.out, "#ideal\n00000000000000C00040 \n#delta\n00000000000000000000 \n");
}

TEST(CovrunSpec, RelativeDeltaFromTheSmallestMagnitude) {
    TempDir dir;
    auto r = run_covrun({"spec", "--rel-delta", "0.5", "--", "8", "-2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // 0.5 * |-2| = 1.0
    EXPECT_TRUE(has(r.out, "#delta\n" + std::string(kOne) + " \n")) << r.out;
}

TEST(CovrunSpec, RejectsBadInput) {
    TempDir dir;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"spec", "--delta", "0.5", "1.0x"},
                                                 {"spec", "--delta", "abc", "1"},
                                                 {"spec", "1.0"},
                                                 {"spec", "--delta", "1", "--rel-delta", "1", "1"},
                                                 {"spec", "--rel-delta", "-1", "1"}}) {
        auto r = run_covrun(args, dir.path());
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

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
    const auto line_start = fail.out.rfind('\n', marked) + 1;
    EXPECT_EQ(fail.out.substr(line_start, 5), "    1") << fail.out;
    EXPECT_EQ(fail.out.find("<== first failure", marked + 1), std::string::npos);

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

TEST(CovrunCheck, UnreadableFileGivesFalseWithAMessage) {
    TempDir dir;
    write_file(dir / "spec.cov", "#ideal\n" + std::string(kOne) + " \n");
    auto r = run_covrun({"check", "--log", "missing.cov"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "missing.cov")) << r.err;
    EXPECT_TRUE(has(r.out, "verdict: false"));
    auto zero = run_covrun({"check", "--log", "missing.cov", "--count", "0"}, dir.path());
    EXPECT_EQ(zero.status, 0);
    EXPECT_TRUE(has(zero.out, "verdict: true"));
}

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

TEST(CovrunCli, HelpForEveryCommandAndUsageErrors) {
    TempDir dir;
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
