/*
 * Checks decode_cov, which turns the bytes of a log into a table on one stream and complaints on
 * another, and returns whether the log was clean or malformed. The round trip writes a real file
 * with the logging functions, decodes it, splits the table with rows_of and compares tokens, so
 * writer and decoder are held to the same format. The other tests pass bytes directly, to reach
 * malformed and empty input.
 */
#include "covlog.h"
#include "test_support.h"
#include "values/decode.h"
#include "values/value_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace covrun {
namespace {

using covrun_test::read_file;
using covrun_test::TempDir;

struct Row {
    std::string line, section, entry, token, value;
};

// Drops the two heading lines and splits the others at white space. An empty cell would shift the
// later columns, so this relies on placeholders such as "(none)" for a section without a name.
std::vector<Row> rows_of(const std::string &out) {
    std::vector<Row> rows;
    std::istringstream in(out);
    std::string text;
    std::getline(in, text);  // file name
    std::getline(in, text);  // header
    while (std::getline(in, text)) {
        std::istringstream f(text);
        Row r;
        f >> r.line >> r.section >> r.entry >> r.token >> r.value;
        rows.push_back(r);
    }
    return rows;
}

// What the writers put in a file comes back entry by entry, and each 21-digit
// decimal reads back as the same extended value.
TEST(Decode, RoundTripsWhatTheWritersWrite) {
    TempDir dir;
    const std::string path = dir / "mixed.cov";
    // One third has no exact binary form and denorm_min is the smallest positive value, so both
    // strain the decimal output.
    const long double third = 1.0L / 3.0L, tiny = std::numeric_limits<long double>::denorm_min();
    const long double inf = std::numeric_limits<long double>::infinity();
    const long double values[3] = {-0.0L, inf, 6.02214076e23L};
    cov_log("result", path.c_str(), 2, third, tiny);
    cov_arr_log(values, 3, "", path.c_str());
    // The delta is passed before the ideal value, but the ideal section comes first in the file.
    cov_spec_log(path.c_str(), 1, 0.25L, -2.5L);

    std::ostringstream out, err;
    EXPECT_EQ(decode_cov(read_file(path), "mixed.cov", out, err), decode_clean);
    EXPECT_EQ(err.str(), "");
    const std::vector<Row> rows = rows_of(out.str());
    const std::vector<std::pair<const char *, long double>> expected = {
        {"result", third}, {"result", tiny}, {"(none)", -0.0L}, {"(none)", inf},
        {"(none)", 6.02214076e23L}, {"ideal", -2.5L}, {"delta", 0.25L}};
    ASSERT_EQ(rows.size(), expected.size()) << out.str();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].section, expected[i].first);
        // Tokens are compared rather than numbers because -0.0 == 0.0 would hide a lost sign.
        EXPECT_EQ(rows[i].token, token_of(image_of(expected[i].second)));
        EXPECT_EQ(token_of(image_of(std::strtold(rows[i].value.c_str(), nullptr))), rows[i].token) << rows[i].value;
    }
    EXPECT_EQ(rows[1].entry, "1");
    EXPECT_EQ(rows[2].line, "3");
    EXPECT_EQ(rows[5].line, "5");
}

TEST(Decode, ReportsMalformedLinesWithTheirNumbers) {
    const std::string tok = "0000000000000080FF3F";
    // Lines count from 1 and entries from 0. A header without values is reported at its own line,
    // not where the next header shows it. The NUL case gives its length, 8 + 4 bytes, because a
    // plain literal would end at the NUL.
    const struct {
        std::string bytes;
        const char *message;
    } cases[] = {
        {"#result\n" + tok + "\r\n", "f.cov:2: ends in a carriage return"},
        {"#result\nABC \n", "f.cov:2: entry 0: 'ABC' is not a value token"},
        {"#result\n" + tok + " 0000000000000080ff3f \n", "f.cov:2: entry 1: '0000000000000080ff3f'"},
        {"#result\n" + tok + " ", "f.cov:2: the last line has no line feed"},
        {"#a\n#b\n" + tok + " \n", "f.cov:1: header '#a' has no value line"},
        {"#result\n" + tok + "  " + tok + "\n", "f.cov:2: irregular spacing"},
        {"#result\n" + tok + " \n#x\n", "f.cov:3: header '#x' has no value line"},
        {std::string("#result\n\x01\x00 \n", 12), "f.cov:2: holds a NUL byte"},
    };
    for (const auto &c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(decode_cov(c.bytes, "f.cov", out, err), decode_malformed) << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
}

TEST(Decode, EmptyFileAndEmptyValueLine) {
    std::ostringstream out, err;
    EXPECT_EQ(decode_cov("", "e.cov", out, err), decode_clean);
    EXPECT_EQ(out.str(), "e.cov:\n  (no sections)\n");
    std::ostringstream out2, err2;
    // An empty line after a header is a valid section with no values, unlike a header followed
    // directly by another header.
    EXPECT_EQ(decode_cov("#ideal\n\n#delta\n0000000000000080FE3F \n", "z.cov", out2, err2), decode_clean);
    EXPECT_NE(out2.str().find("no values"), std::string::npos);
    EXPECT_EQ(err2.str(), "");
}

}  // namespace
}  // namespace covrun
