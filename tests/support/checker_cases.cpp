/*
 * Turns short lists of values into the exact text of result logs and specification files, and
 * pairs each text with the verdicts expected of it. result() and spec() write whole sections,
 * which the cases join with + to imitate files that grew by appending; cases about odd headers,
 * line ends or missing parts spell that text out. long_line() and terminated_line() make lines
 * around the length that one read can take. The table is built on the first call of
 * checker_cases() and shared after that.
 */
#include "checker_cases.h"

#include "test_values.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace covtest {

namespace {

const long double kInf = std::numeric_limits<long double>::infinity();
const long double kNaN = std::numeric_limits<long double>::quiet_NaN();
// This constant and the next come from function calls, and the table takes their tokens when it is
// built. checker_cases() must therefore not be called before the statics of this file are
// initialised, or both could still be zero.
const long double kUnnormal = from_image(image_from_token("0000000000000000FF3F"));
const long double kPseudoNaN = from_image(image_from_token("0100000000000000FF7F"));

// One ideal section and one delta section, with a delta value even when it is 0.0. Cases about a
// missing or empty delta therefore write the ideal section by hand or append a bare #delta header.
std::string spec(std::initializer_list<long double> ideal, long double delta) {
    return "#ideal\n" + terminated(ideal) + "#delta\n" + terminated({delta});
}
std::string result(std::initializer_list<long double> values) { return "#result\n" + terminated(values); }

// A separated line too long for one read: 47,619 tokens (999,999 characters)
// come in the first piece, the rest start again at entry 0.
std::string long_line(long double head, long double tail0, long double tail1) {
    std::string line;
    // 47,619 tokens from the loop and 2 from the tail, each with a space or the line feed behind
    // it, make exactly this length: 1,000,041 characters.
    line.reserve(47621 * 21);
    const std::string head_token = token(head), filler = token(7.0L);
    // Entries 0 and 1 hold the head value, and the filler 7.0 is expected by neither case that
    // calls this, so the verdict shows which piece was compared. With head 5.0 and tail 1.0, 2.0 a
    // log passes against 1.0, 2.0 only if the second piece replaced the first.
    for (int i = 0; i < 47619; ++i) line += (i < 2 ? head_token : filler) + " ";
    return line + token(tail0) + " " + token(tail1) + "\n";
}

// A terminated line of n copies of one value: 21 n characters before its line feed.
std::string terminated_line(int n, long double value) {
    std::string line;
    // One token decides between the two cases: 47,618 tokens and the line feed make 999,979
    // characters, while 47,619 tokens alone make 999,999 and push the line feed into a read of its
    // own.
    line.reserve(std::size_t(n) * 21 + 1);
    const std::string t = token(value) + " ";
    for (int i = 0; i < n; ++i) line += t;
    return line + "\n";
}

}  // namespace

const std::vector<CheckerCase> &checker_cases() {
    // The next long double above 1.5, so its distance from 1.0 is just over the delta 0.5. The row
    // with 1.5 itself must pass and this one fail, which a comparison rounded to double could not
    // tell apart.
    const long double kAfterOnePointFive = std::nextafter(1.5L, 2.0L);
    // The last three columns are count, check and par. Where the verdicts differ, check is false
    // and par true: the logged value is a NaN or an infinity, yet no difference greater than delta
    // is found, as +inf minus +inf is a NaN and compares false. A logged +inf against 1.0 with
    // delta 1e30 does differ by more than delta, so both are false.
    static const std::vector<CheckerCase> cases = {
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
         spec({3.0L}, 0.0L) + "#delta\n" + token(0.5L) + std::string(59, ' ') + "#ideal\n" + terminated({1.0L}) +
             "#delta\n" + terminated({0.0L}),
         1, true, true},
        {"an #ideal header as the last line sets nothing", result({1.0L}), "#ideal\n", 1, false, false},
        // A delta section without a value asks for no tolerance: the older
        // delta 0.5 is not kept, the agreement must be exact.
        {"a #delta header as the last line demands exact agreement", result({1.25L}),
         spec({1.0L}, 0.5L) + "#delta\n", 1, false, false},
        {"a #delta header before an empty line demands exact agreement", result({1.25L}),
         spec({1.0L}, 0.5L) + "#delta\n\n", 1, false, false},
        {"a #delta header before a CRLF line end demands exact agreement", result({1.25L}),
         spec({1.0L}, 0.5L) + "#delta\r\n\r\n", 1, false, false},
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
    // The reference stays valid until the program ends; four of the texts run to about a million
    // characters, so copying the table is costly.
    return cases;
}

}  // namespace covtest
