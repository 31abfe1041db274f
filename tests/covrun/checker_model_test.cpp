// The entry-by-entry model must reach the library's verdict on every file
// the checker's rules treat specially.
#include "values/checker_model.h"
#include "run/library_verdict.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace covrun {
namespace {

using covrun_test::TempDir;
using covrun_test::write_file;

// A token is the ten bytes of an x87 extended value in hex, lowest byte first: eight of
// significand, then two of sign and exponent. The last bytes FF3F of +1.0 read 3FFF, the exponent
// bias, and +2.0 has 4000, one more. Hence a leading 01 changes the value by the smallest step.
constexpr const char *kOne = "0000000000000080FF3F";      // +1.0
constexpr const char *kTwo = "00000000000000800040";      // +2.0
constexpr const char *kHalf = "0000000000000080FE3F";     // +0.5
constexpr const char *kOneUp = "0100000000000080FF3F";    // +1.0 plus one extended step
constexpr const char *kOneHalf = "00000000000000C0FF3F";  // +1.5
constexpr const char *kNaN = "00000000000000C0FF7F";
constexpr const char *kInf = "0000000000000080FF7F";
// The exponent is all ones as in a NaN, but the top bit of the significand, which the format
// stores explicitly, is clear (40 where the NaN has C0).
constexpr const char *kPseudoNaN = "0100000000000040FF7F";

// Makes a std::string, because two character pointers cannot be joined with +.
std::string s(const char *t) { return std::string(t); }
// The line feed follows the argument directly, so the caller decides whether a space ends the last
// token. The cases depend on that: the table holds both forms.
std::string result(const std::string &line) { return "#result\n" + line + "\n"; }
std::string spec(const std::string &ideal, const std::string &delta) {
    return "#ideal\n" + ideal + "\n#delta\n" + delta + "\n";
}

// Both files are given as raw text, so malformed ones can be written too. The verdict is the one
// expected of the model and of the library alike.
struct CheckCase {
    const char *what;
    std::string log, spec;
    int32_t count;
    bool verdict;
};

std::string long_line() {
    // 47,619 tokens fill one 999,999-character read exactly; the 47,620th
    // starts the next piece, which restarts at entry 0.
    std::string line;
    // A token and its space take 21 characters, and 47,619 times 21 is 999,999.
    for (int i = 0; i < 47619; ++i) line += s(kOne) + " ";
    // The last token lands on entry 0 again and replaces 1.0 by 2.0, which fails against 1.0 with
    // delta 0.5. A reader that took the line whole would see 1.0 first and pass.
    return line + kTwo + " ";
}

std::vector<CheckCase> cases() {
    // Ideal 1.0 with delta 0.5, so despite the name 1.5 still passes and 2.0 fails.
    const std::string exact = spec(s(kOne) + " ", s(kHalf) + " ");
    // Rows are built so that breaking the rule flips the verdict. With three sections only the
    // last holds 1.0; the 2.0 of the others would fail. In the cut delta line, 20 digits and 59
    // spaces make 79 characters, so "#ideal" starts a new line and the ideal becomes 2.0, equal to
    // the logged value; uncut, it would stay 1.0 and fail.
    return {
        {"count 0 passes whatever the files hold", "garbage", "", 0, true},
        {"negative count behaves as 0", "garbage", "", -3, true},
        {"newest of three sections decides", result(s(kTwo) + " ") + result(s(kTwo) + " ") + result(s(kOne) + " "),
         exact, 1, true},
        {"newest section fails", result(s(kOne) + " ") + result(s(kTwo) + " "), exact, 1, false},
        {"any section name counts", result(s(kTwo) + " ") + "#other\n" + kOne + " \n", exact, 1, true},
        {"surplus tokens ignored", result(s(kOne) + " " + kNaN + " "), exact, 1, true},
        {"later ideal and delta sections win", result(s(kTwo) + " "),
         spec(s(kOne) + " ", s(kHalf) + " ") + spec(s(kOneHalf) + " ", s(kHalf) + " "), 1, true},
        {"no delta section: exact only, equal", result(s(kOne) + " "), "#ideal\n" + s(kOne) + " \n", 1, true},
        {"no delta section: exact only, one step off", result(s(kOneUp) + " "), "#ideal\n" + s(kOne) + " \n", 1,
         false},
        {"#ideal with more letters opens an ideal section", result(s(kTwo) + " "),
         "#idealX\n" + s(kTwo) + " \n", 1, true},
        {"#IDEAL is no ideal header", result(s(kTwo) + " "), "#IDEAL\n" + s(kTwo) + " \n", 1, false},
        {"difference equal to delta passes", result(s(kOneHalf) + " "), exact, 1, true},
        {"one step beyond delta fails", result("01000000000000C0FF3F "), exact, 1, false},
        {"logged NaN fails", result(s(kNaN) + " "), exact, 1, false},
        {"logged pseudo-NaN fails", result(s(kPseudoNaN) + " "), exact, 1, false},
        {"NaN ideal passes", result(s(kTwo) + " "), spec(s(kNaN) + " ", s(kHalf) + " "), 1, true},
        {"pseudo-NaN ideal passes", result(s(kTwo) + " "), spec(s(kPseudoNaN) + " ", s(kHalf) + " "), 1, true},
        {"NaN delta passes", result(s(kTwo) + " "), spec(s(kOne) + " ", s(kNaN) + " "), 1, true},
        {"+inf against +inf fails", result(s(kInf) + " "), spec(s(kInf) + " ", s(kHalf) + " "), 1, false},
        {"fewer tokens than count", result(s(kOne)), spec(s(kOne) + " " + kOne + " ", s(kHalf) + " "), 2, false},
        {"lone line feed of a terminated line is no value", result(s(kOne) + " "),
         spec(s(kOne) + " " + kOne + " ", s(kHalf) + " "), 2, false},
        {"separated spacing fills both entries", result(s(kOne) + " " + kOne),
         spec(s(kOne) + " " + kOne, s(kHalf) + " "), 2, true},
        {"CRLF after a separated line is harmless", "#result\r\n" + s(kOne) + "\r\n", exact, 1, true},
        {"#ideal as the last line sets nothing", result(s(kOne) + " "), "#ideal\n", 1, false},
        {"#delta without a value line leaves delta +0", result(s(kOneHalf) + " "), "#ideal\n" + s(kOne) + " \n#delta\n",
         1, false},
        // The rest of a delta line beyond 79 characters is a line of its own,
        // here an ideal header.
        {"delta line cut at 79 characters", result(s(kTwo) + " "),
         "#ideal\n" + s(kOne) + " \n#delta\n" + kHalf + std::string(59, ' ') + "#ideal\n" + kTwo + " \n", 1, true},
        {"lower-case tokens read as upper case", result("0000000000000080ff3f "), exact, 1, true},
        {"a NUL ends the line for the tokens", result(s(kOne) + std::string(1, '\0') + " " + kTwo + " "),
         spec(s(kOne) + " " + kTwo + " ", s(kHalf) + " "), 2, false},
        {"long line read in pieces", "#result\n" + long_line() + "\n", exact, 1, false},
    };
}

// The model works on the texts in memory, the library on files with the same content. Each is
// compared with the table and not with the other, so a failure tells which of them departs from
// the rule.
TEST(CheckerModel, AgreesWithTheLibraryOnEveryRule) {
    TempDir dir;
    for (const auto &c : cases()) {
        write_file(dir / "log.cov", c.log);
        write_file(dir / "spec.cov", c.spec);
        const ModelVerdict model = compare_entries(read_logged(c.log, c.count), read_specification(c.spec, c.count));
        EXPECT_EQ(model.verdict, c.verdict) << "model: " << c.what;
        const auto library = library_verdict(dir / "log.cov", dir / "spec.cov", c.count);
        // Having no verdict is different from a false one, and the value may be read only after
        // this check.
        ASSERT_TRUE(library) << c.what << ": " << library.error().message();
        EXPECT_EQ(*library, c.verdict) << "library: " << c.what;
    }
}

// Logs 1.0, 2.0 and NaN against ideals of 1.0. Entries 1 and 2 both fail, so the test shows that
// the later failure does not replace the first.
TEST(CheckerModel, MarksTheFirstFailingEntry) {
    const std::string log = result(s(kOne) + " " + kTwo + " " + kNaN + " ");
    const std::string sp = spec(s(kOne) + " " + kOne + " " + kOne + " ", s(kHalf) + " ");
    const ModelVerdict v = compare_entries(read_logged(log, 3), read_specification(sp, 3));
    ASSERT_EQ(v.entries.size(), 3u);
    EXPECT_TRUE(v.entries[0].pass);
    EXPECT_FALSE(v.entries[1].pass);
    EXPECT_FALSE(v.entries[2].pass);
    EXPECT_EQ(v.first_failure, 1);
    // 2.0 against 1.0 differs by 1.0, compared here as a token and so bit for bit.
    EXPECT_EQ(token_of(v.entries[1].difference), s(kOne));
}

}  // namespace
}  // namespace covrun
