// How covrun answers a command line it cannot use: one message with its
// prefix, naming the first mistake as the user wrote it, and the version.
#include "base/spelling.h"
#include "covlog.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace covrun_test {
namespace {

TEST(CovrunUsage, FirstMistakeNamedWithAHint) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    const Case cases[] = {
        {{"--rnus", "3"}, "covrun: unknown option '--rnus'; did you mean '--runs'?"},
        // The unknown option comes first, before the missing --ref.
        {{"run", "--rnus", "3"}, "covrun: run: unknown option '--rnus'; did you mean '--runs'?"},
        {{"run", "--ref", "a", "--variant", "b", "c", "--varaint", "d"},
         "covrun: run: unknown option '--varaint'; did you mean '--variant'?"},
        {{"--runs", "3", "--bogus", "--rnus", "4"}, "covrun: unknown option '--bogus'"},
        {{"check", "--cuont=3"}, "covrun: check: unknown option '--cuont'; did you mean '--count'?"},
        {{"--ref", "x"}, "covrun: unknown option '--ref'; it is an option of 'covrun run'"},
        {{"decod", "log.cov"}, "covrun: unknown command 'decod'; did you mean 'decode'?"},
        {{"run", "--ref", "a", "extra", "more"}, "covrun: run: unexpected argument 'extra'"},
        {{"run"}, "covrun: run: --ref is required"},
        {{"--runs"}, "covrun: --runs needs a value"},
        // Bounds as people write them, the text that was refused quoted.
        {{"--runs", "0"}, "covrun: --runs: '0' is not a whole number from 1 to 100000"},
        {{"--warmup", "1.5"}, "covrun: --warmup: '1.5' is not a whole number from 0 to 100000"},
        {{"-j0"}, "covrun: --jobs: '0' is not a whole number from 1 to 1024"},
        {{"--timeout", "-1"}, "covrun: --timeout: '-1' is not a number of at least 0"},
        {{"--timeout", "1e400"}, "covrun: --timeout: '1e400' is not a number of at least 0"},
        {{"--pin", "-1"}, "covrun: --pin: '-1' is not a whole number of at least 0"},
        // tune's options of the same names are checked alike.
        {{"tune", "--runs", "0"}, "covrun: tune: --runs: '0' is not a whole number from 1 to 100000"},
        {{"tune", "--warmup", "1.5"}, "covrun: tune: --warmup: '1.5' is not a whole number from 0 to 100000"},
        {{"tune", "-j0"}, "covrun: tune: --jobs: '0' is not a whole number from 1 to 1024"},
        {{"tune", "--timeout", "-1"}, "covrun: tune: --timeout: '-1' is not a number of at least 0"},
        // A value with blanks is a value, however it starts.
        {{"tune", "--runs", "3", "--runs", "4", "--cflags", "-DX=1 -DY=2"}, "covrun: tune: --runs is given more than once"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const auto r = run_covrun(c.args, dir.path());
        const std::string where = c.args.front() + " ...";
        EXPECT_EQ(r.status, 2) << where;
        EXPECT_EQ(r.out, "") << where;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
        EXPECT_NE(r.err.find("--help'"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("e+"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// The project's version has to agree in three places: what covrun prints, the header's version
// string, and the header's three numbers joined by dots.
TEST(CovrunUsage, VersionFromTheProject) {
    TempDir dir;
    const auto r = run_covrun({"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "covrun " COVRUN_PROJECT_VERSION "\ncovlog " COVRUN_PROJECT_VERSION "\n");
    EXPECT_STREQ(COVLOG_VERSION, COVRUN_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(COVLOG_VERSION_MAJOR) + "." + std::to_string(COVLOG_VERSION_MINOR) + "." +
                  std::to_string(COVLOG_VERSION_PATCH),
              COVLOG_VERSION);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Mistakes the commands find in what the options say, each named as the
// user wrote it, before anything runs.
TEST(CovrunUsage, ValuesNamedAsGiven) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--thresholds", "1e-3,,1e-6"}, "covrun: --thresholds '1e-3,,1e-6': an empty element; give one value"},
        {{"--thresholds", "1e-3,"}, "covrun: --thresholds '1e-3,': an empty element at the end"},
        {{"report", "--thresholds", ",1e-3", "r.json"}, "covrun: --thresholds ',1e-3': an empty element at the start"},
        // The project is named, not the source tree it stands for.
        {{"tune", "--cmake", "/nonexistent", "--target", "app"}, "covrun: --cmake '/nonexistent' is not a directory"},
        // -q is taken as the other commands take it; the record is what is missing.
        {{"report", "-q", "missing.json"}, "covrun: cannot read 'missing.json'"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        const auto r = run_covrun(c.args, dir.path());
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// The help fits the width it is written for (COLUMNS, on a terminal or off
// one), tune's options stand under their headings, and every option names
// what it takes.
TEST(CovrunHelp, WrappedGroupedAndNamed) {
    TempDir dir;
    for (const char *columns : {"60", "80", "132", ""}) {
        const std::size_t width = *columns ? std::stoul(columns) : 100;
        const std::vector<std::string> env{std::string("COLUMNS=") + columns};
        for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"tune", "--help"}}) {
            const auto r = run_covrun(args, dir.path(), 60, env);
            ASSERT_EQ(r.status, 0) << r.err;
            for (const std::string &line : lines_of(r.out)) {
                if (line == "Examples:") break;  // command lines, never cut
                EXPECT_LE(line.size(), width) << columns << ": " << line;
            }
        }
    }
    const auto tune = run_covrun({"tune", "--help"}, dir.path());
    std::vector<std::string> headings;
    for (const std::string &line : lines_of(tune.out))
        if (!line.empty() && line[0] != ' ' && line.back() == ':') headings.push_back(line);
    EXPECT_EQ(headings, (std::vector<std::string>{"Options:", "What to tune:", "Tolerance:", "Search:", "Timing:",
                                                   "Outputs:", "Builds:", "Executors:", "Examples:"}));
    const auto all = run_covrun({"--help-all"}, dir.path());
    EXPECT_EQ(all.status, 0);
    for (const char *tag : {"  --source FILE ...", "  --cache-dir DIR", "  --runs N", "  --time-budget SECONDS",
                            "  --reference ASSIGNMENT", "  --metric {auto,kernel,cpu,cycles}", "  FILE ..."})
        EXPECT_NE(all.out.find(tag), std::string::npos) << tag;
    EXPECT_EQ(all.out.find("TEXT"), std::string::npos) << "an option takes a value it does not name";
}

// `covrun help CMD` is `covrun CMD --help`, as git's help is.
TEST(CovrunHelp, HelpCommand) {
    TempDir dir;
    EXPECT_EQ(run_covrun({"help", "tune"}, dir.path()).out, run_covrun({"tune", "--help"}, dir.path()).out);
    EXPECT_EQ(run_covrun({"help"}, dir.path()).out, run_covrun({"--help"}, dir.path()).out);
    const auto wrong = run_covrun({"help", "tnue"}, dir.path());
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "covrun: help: unknown command 'tnue'; did you mean 'tune'?\n");
}

TEST(Spelling, NearestNameIsASlipNotAnotherWord) {
    // Two swapped neighbours count as one edit; with only insertions, deletions and substitutions
    // this would be 2.
    EXPECT_EQ(covrun::edit_distance("rnus", "runs"), 1u);
    EXPECT_EQ(covrun::edit_distance("", "abc"), 3u);
    // Two substitutions, k to s and e to i, and an added g.
    EXPECT_EQ(covrun::edit_distance("kitten", "sitting"), 3u);
    const std::vector<std::string> names{"--runs", "--warmup", "--tolerance", "-j", "-q"};
    EXPECT_EQ(covrun::nearest_name("--rnus", names), "--runs");
    EXPECT_EQ(covrun::nearest_name("--tolerence", names), "--tolerance");
    // Two slips, a swap and a doubled letter, are still near enough for a name of this length.
    EXPECT_EQ(covrun::nearest_name("--wramupp", names), "--warmup");
    // Four edits from '--runs', which replaces the whole word, so no name is suggested.
    EXPECT_EQ(covrun::nearest_name("--fast", names), std::nullopt);
    EXPECT_EQ(covrun::nearest_name("-x", names), std::nullopt);  // one letter: any other is as near
}

}  // namespace
}  // namespace covrun_test
