// The checker against damaged or unusual input files, through all three
// entry points. Each case has one defined verdict per kind of entry point and
// a defined standard error; standard output holds the verdict line alone,
// the verdict file the same line, and the input files are not changed.
#include "check_entries.h"
#include "sandbox.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <sys/stat.h>

namespace robustness {
namespace {

struct Case {
    const char *name;
    std::optional<std::string> log, spec;  // nullopt: the file does not exist
    int32_t count;
    bool strict_verdict;   // cov_check, cov_check_
    bool lenient_verdict;  // cov_check_par
    const char *err;       // regular expression for all of standard error; "" for none
};

const std::string kDir = "<directory>";
const std::string kGoodLog = "#result\n" + kOne + " \n";
const std::string kGoodSpec = spec_file(kOne + " ", kHalf);

// 0x80 to 0xFF and a few control bytes: no space, no line feed.
std::string garbage() {
    std::string g;
    for (int c = 0x80; c <= 0xFF; ++c) g += char(c);
    return g + std::string("\x01\x02\x7F\x00\x1B", 5);
}

// A line of several megabytes: the checker reads it in pieces of 999,999
// characters, each taken as a line of its own that restarts at entry 0.
std::string long_line(const std::string &first, std::size_t spaces_to, const std::string &last) {
    return first + std::string(spaces_to - first.size(), ' ') + last + " \n";
}
constexpr std::size_t kPiece = 999999;

const std::vector<Case> &cases() {
    static const std::vector<Case> c = {
        {"missing result log", std::nullopt, kGoodSpec, 1, false, false,
         "covlog: cannot open result log 'log.cov': No such file or directory\n"},
        {"missing specification", kGoodLog, std::nullopt, 1, false, false,
         "covlog: cannot open specification file 'spec.cov': No such file or directory\n"},
        {"both missing with count 0", std::nullopt, std::nullopt, 0, true, true,
         "covlog: cannot open result log 'log.cov'.*\ncovlog: cannot open specification file 'spec.cov'.*\n"},
        {"result log is a directory", kDir, kGoodSpec, 1, false, false,
         "covlog: cannot read 'log.cov': Is a directory\n"},
        // Endless zeros: read to its end, it would never end.
        {"result log on a full device", "</dev/full>", kGoodSpec, 1, false, false,
         "covlog: cannot open result log 'log.cov': a device, not a file\n"},
        {"specification on a device", kGoodLog, "</dev/zero>", 1, false, false,
         "covlog: cannot open specification file 'spec.cov': a device, not a file\n"},
        // A pipe reaches its end only when its writer leaves, which one that
        // stays silent never does; no pipe is read.
        {"result log is a named pipe", "<fifo>", kGoodSpec, 1, false, false,
         "covlog: cannot open result log 'log.cov': a pipe, not a file\n"},
        {"specification is a named pipe", kGoodLog, "<fifo>", 1, false, false,
         "covlog: cannot open specification file 'spec.cov': a pipe, not a file\n"},
        {"empty result log", "", kGoodSpec, 1, false, false, "covlog: no logged value for entry 0 in 'log.cov'\n"},
        {"empty specification", kGoodLog, "", 1, false, false,
         "covlog: no ideal value for entry 0 in 'spec.cov'\n"},
        {"CRLF line endings, terminated spacing", "#result\r\n" + kOne + " " + kMinus2_5 + " \r\n",
         "#ideal\r\n" + kOne + " " + kMinus2_5 + " \r\n#delta\r\n" + kHalf + " \r\n", 2, true, true, ""},
        {"CRLF line endings, separated spacing", "#result\r\n" + kOne + " " + kMinus2_5 + "\r\n",
         "#ideal\r\n" + kOne + " " + kMinus2_5 + "\r\n#delta\r\n" + kHalf + "\r\n", 2, true, true, ""},
        {"the CRLF line end is no value", "#result\r\n" + kOne + " \r\n", kGoodSpec, 2, false, false,
         "covlog: no logged value for entry 1 in 'log.cov'\n"},
        {"last lines without line feed", "#result\n" + kOne, "#ideal\n" + kOne + " \n#delta\n" + kHalf, 1, true,
         true, ""},
        // Entry 0 comes from the second line; the token after its NUL is not
        // read, so entry 1 keeps -2.5 from the first line.
        {"a NUL byte ends the value line", "#result\n" + kMinus2_5 + " " + kMinus2_5 + "\n" + kOne +
         std::string(1, '\0') + " " + kOne + " \n", spec_file(kOne + " " + kMinus2_5, kZero), 2, true, true, ""},
        {"a NUL byte inside a token", "#result\n" + kOne.substr(0, 16) + std::string(1, '\0') + "FF3F \n",
         spec_file(kZero + " ", kHalf), 1, true, true, ""},  // the significand alone: a subnormal, near 0
        {"binary garbage in both files", garbage(), garbage(), 1, false, false,
         "covlog: no ideal value for entry 0 in 'spec.cov'\n"},
        {"a result line of several megabytes", "#result\n" + long_line(kMinus2_5, 3 * kPiece, kOne),
         spec_file(kOne + " ", kZero), 1, true, true, ""},
        {"an ideal line of several megabytes", kGoodLog + kOne + " " + kMinus2_5 + " \n",
         "#ideal\n" + long_line(kOne, 2 * kPiece + 5, kMinus2_5) + "#delta\n" + kZero + " \n", 2, false, false,
         "covlog: no ideal value for entry 1 in 'spec.cov'\n"},
        {"count 0 with files that set nothing", "", "", 0, true, true, ""},
        {"negative count", "", "", -1, true, true, ""},
        {"most negative count", "", "", INT32_MIN, true, true, ""},
        // 32 GiB of entries: either the allocation fails, or it succeeds and
        // only the pages of the entries compared are touched.
        {"count too large to allocate", kGoodLog, kGoodSpec, INT32_MAX, false, false,
         "covlog: (no memory to compare 2147483647 entries|no logged value for entry 1 in 'log.cov')\n"},
        // 3.2 GB that can be had: only the pages touched cost anything.
        {"count large but allocatable", kGoodLog, kGoodSpec, 100000000, false, false,
         "covlog: (no memory to compare 100000000 entries|no logged value for entry 1 in 'log.cov')\n"},
        {"token with extra digits", "#result\n" + kOne + "0A \n", spec_file(kOne + " ", kZero), 1, true, true, ""},
        {"token one digit short", "#result\n" + kOne.substr(0, 19) + " \n", spec_file(kOne + " ", kHalf), 1, false,
         false, ""},  // the exponent word becomes 0x0003: a tiny value
        {"token with a non-hexadecimal digit", "#result\n0000000000000080FG3F \n", spec_file(kOne + " ", kHalf), 1,
         false, false, ""},  // "FG" is read as 0x0F
        // Found by fuzzing: the 21st character is a space, but the token
        // ends at the earlier one; it is +0.0, not the +1.0 the 20
        // characters "00000000000 0080FF3F" would spell.
        {"short token, then another ending at column 20", "#result\n00000000000 0080FF3F \n",
         spec_file(kOne + " ", kHalf), 1, false, false, ""},
        {"lower-case token", "#result\n0000000000000080ff3f \n", spec_file(kOne + " ", kZero), 1, true, true, ""},
    };
    return c;
}

void create(const Sandbox &box, const char *name, const std::optional<std::string> &body) {
    if (!body) return;
    if (*body == kDir) fs::create_directory(box.path(name));
    else if (*body == "<fifo>") ASSERT_EQ(mkfifo(box.path(name).c_str(), 0600), 0);
    else if (body->front() == '<' && body->back() == '>') fs::create_symlink(body->substr(1, body->size() - 2), box.path(name));
    else box.write(name, *body);
}

TEST(CheckerInputFaults, DefinedVerdictMessageAndUnchangedInputs) {
    for (const Case &c : cases()) {
        for (const CheckEntry &e : kCheckEntries) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.name);
            Sandbox box;
            create(box, "log.cov", c.log);
            create(box, "spec.cov", c.spec);
            const Snapshot before = snapshot(box.dir());
            const int32_t count = c.count;
            const auto call = e.call;
            const Outcome o = run_in(box.dir(), [&] { call(count); });
            ASSERT_TRUE(o.exit_code == 0) << o.describe();
            const char *line = (e.rejects_nan_inf ? c.strict_verdict : c.lenient_verdict) ? "true\n" : "false\n";
            EXPECT_EQ(o.out, line);
            EXPECT_EQ(box.read(e.verdict_file), line);
            if (*c.err == '\0') EXPECT_EQ(o.err, "");
            else EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << "standard error: " << o.err;
            Snapshot after = snapshot(box.dir());
            after.erase(e.verdict_file);
            EXPECT_EQ(after, before);
        }
    }
}

// A named pipe whose writer is there and stays silent: the check must not
// wait for it (the child holds the pipe open for writing itself).
TEST(CheckerInputFaults, PipeWithASilentWriterIsNotWaitedFor) {
    for (const CheckEntry &e : kCheckEntries) {
        SCOPED_TRACE(e.name);
        Sandbox box;
        ASSERT_EQ(mkfifo(box.path("log.cov").c_str(), 0600), 0);
        box.write("spec.cov", kGoodSpec);
        const auto call = e.call;
        const Outcome o = covtest::run_in_child(box.dir().string(), [&] {
            if (open("log.cov", O_RDWR) < 0) _exit(3);
            call(1);
        }, 10);
        ASSERT_EQ(o.exit_code, 0) << o.describe();
        EXPECT_EQ(o.out, "false\n");
        EXPECT_EQ(o.err, "covlog: cannot open result log 'log.cov': a pipe, not a file\n");
    }
}

}  // namespace
}  // namespace robustness

// The too-large count must reach the checker's own allocation failure path
// under AddressSanitizer too, rather than end the process.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
