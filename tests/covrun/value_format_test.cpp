/*
 * Checks three conversions of extended-precision values: bits to readable text, tokens to and from
 * JSON, and decimal or hexadecimal text to the nearest value. Tokens tie the tests together:
 * twenty upper-case hex digits that spell the ten bytes of a value, lowest byte first. Expected
 * results are given as tokens where the bits matter, since comparing floating-point values would
 * hide the sign of zero.
 */
#include "values/token_json.h"
#include "values/value_format.h"
#include "values/value_parse.h"

#include <gtest/gtest.h>

namespace covrun {
namespace {

struct RenderCase {
    const char *token;
    const char *decimal;
    const char *class_name;
};

// Every class, including the encodings the x87 unit rejects, rendered from the bits.
TEST(ValueFormat, RendersEveryClassFromTheBits) {
    // Reading the first row: 0000000000000080 is the significand 0x8000000000000000 and FF3F the
    // sign and exponent 0x3FFF, which together make 1.0. The top bit of the last byte is the sign,
    // as in the row for -0.
    const RenderCase cases[] = {
        {"0000000000000080FF3F", "+1.00000000000000000000e+00", "normal"},
        {"00D0CCCCCCCCCCCCFB3F", "+1.00000000000000005551e-01", "normal"},
        {"00000000000000000080", "-0.00000000000000000000e+00", "zero"},
        {"01000000000000000000", "+3.64519953188247460253e-4951", "subnormal"},
        {"00000000000000800000", "+3.36210314311209350626e-4932", "pseudo-denormal"},
        {"0000000000000080FFFF", "-inf", "infinity"},
        {"05000000000000C0FF7F", "+nan", "quiet NaN, payload 0x5"},
        {"0100000000000080FF7F", "+nan", "signalling NaN, payload 0x1"},
        {"0000000000000000FF7F", "+inf", "pseudo-infinity (unsupported, computes as NaN)"},
        {"0100000000000040FFFF", "-nan", "quiet pseudo-NaN, payload 0x1 (unsupported)"},
        {"0000000000000040FF3F", "+5.00000000000000000000e-01", "unnormal (unsupported, computes as NaN)"},
        // An unnormal at the bottom of the range denotes the smallest subnormal.
        {"01000000000000000100", "+3.64519953188247460253e-4951", "unnormal (unsupported, computes as NaN)"},
    };
    for (const auto &c : cases) {
        const auto image = parse_token(c.token);
        ASSERT_TRUE(image) << c.token;
        EXPECT_EQ(token_of(*image), c.token);
        const Rendering r = render(*image);
        EXPECT_EQ(r.decimal, c.decimal) << c.token;
        EXPECT_EQ(r.class_name, c.class_name) << c.token;
    }
}

TEST(ValueFormat, TokensAreTwentyUpperCaseDigits) {
    // In turn: empty, lower case, one digit short, one too many, a letter beyond F, and a newline
    // in the twentieth place.
    for (const char *bad : {"", "0000000000000080ff3f", "0000000000000080FF3", "0000000000000080FF3F0",
                            "0000000000000080FF3G", "0000000000000080FF3\n"})
        EXPECT_FALSE(parse_token(bad)) << '"' << bad << '"';
}

// Tokens in JSON: an unset entry is null, and only a string holding exactly
// a token reads back as one.
TEST(TokenJson, ListsWithUnsetEntriesAndWhatIsNoToken) {
    const Image one = image_of(1.0L);
    const Entries entries{one, std::nullopt, image_of(-2.5L)};
    const nlohmann::json j = tokens_json(entries);
    EXPECT_EQ(j.dump(), R"(["0000000000000080FF3F",null,"00000000000000A000C0"])");
    EXPECT_EQ(entries_from(j).value(), entries);
    EXPECT_EQ(token_json(std::optional<Image>()), nullptr);
    EXPECT_EQ(tokens_json(std::vector<long double>{1.0L}), tokens_json(std::vector<Image>{one}));
    EXPECT_EQ(values_from(tokens_json(std::vector<Image>{one})).value(), std::vector<Image>{one});
    EXPECT_TRUE(values_from(nlohmann::json::array()).value().empty());

    const nlohmann::json not_tokens[] = {nullptr, 3, "0000000000000080ff3f", "0000000000000080FF3", true};
    for (const nlohmann::json &t : not_tokens) {
        SCOPED_TRACE(t.dump());
        EXPECT_FALSE(token_from(t));
        // null is no token, yet it is a valid entry of a list, so for null alone a one-element
        // list may be accepted.
        EXPECT_FALSE(entries_from(nlohmann::json::array({t})) && !t.is_null());
    }
    // The same list that entries_from accepts is refused here: values_from has no place for the
    // unset second entry.
    EXPECT_EQ(values_from(j).error().message(), "a value missing");
    EXPECT_EQ(entries_from("0000000000000080FF3F").error().message(), "no list of tokens");
}

TEST(ValueParse, NearestExtendedValue) {
    // 0.1 rounds to the extended value nearest it, not to a widened double.
    EXPECT_EQ(token_of(image_of(parse_extended("0.1")->value)), "CDCCCCCCCCCCCCCCFB3F");
    // 1.5 times 2 to the power 1 is 3: significand 0xC000000000000000, exponent field 0x4000.
    EXPECT_EQ(token_of(image_of(parse_extended("0x1.8p1")->value)), "00000000000000C00040");
    EXPECT_EQ(token_of(image_of(parse_extended("-0")->value)), "00000000000000000080");
    // Beyond the largest extended value, about 1.19e4932: the parse still succeeds, with infinity
    // and a note.
    const auto huge = parse_extended("1e5000");
    ASSERT_TRUE(huge);
    EXPECT_EQ(render(image_of(huge->value)).decimal, "+inf");
    EXPECT_FALSE(huge->note.empty());
    for (const char *bad : {"", "1.0x", " 1", "abc", "1,5"}) EXPECT_FALSE(parse_extended(bad)) << bad;
}

}  // namespace
}  // namespace covrun
