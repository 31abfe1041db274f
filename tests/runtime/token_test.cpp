// Value tokens: the reference table, exact round trips of every value class,
// tolerant decoding, and the bounds of both conversions.
#include "covlog.h"
#include "test_values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using covtest::Image;
using covtest::image_from_token;
using covtest::image_of;

Image serialized(long double v) {
    Image out;
    out.fill(0xEE);
    cov_serialize(out.data(), 10, v);
    return out;
}

struct TableRow {
    const char *what;
    long double value;
    const char *token;
};

TEST(ValueToken, ReferenceTableBothWays) {
    const TableRow rows[] = {
        {"+1.0", 1.0L, "0000000000000080FF3F"},
        {"+0.5", 0.5L, "0000000000000080FE3F"},
        {"-2.5", -2.5L, "00000000000000A000C0"},
        {"+0.0", 0.0L, "00000000000000000000"},
        {"-0.0", -0.0L, "00000000000000000080"},
        {"double 0.1 widened", static_cast<long double>(0.1), "00D0CCCCCCCCCCCCFB3F"},
    };
    for (const TableRow &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(serialized(row.value), image_from_token(row.token));
        const long double back = cov_deserialize(row.token, 10);
        EXPECT_EQ(image_of(back), image_of(row.value));  // bits, so -0.0 stays negative
    }
}

// Images of every class, including encodings the x87 unit does not support:
// they must pass through unchanged whatever arithmetic would make of them.
TEST(ValueToken, EveryClassRoundTripsBitForBit) {
    const char *tokens[] = {
        "00000000000000000000",  // +0
        "00000000000000000080",  // -0
        "01000000000000000000",  // smallest subnormal
        "FFFFFFFFFFFFFF7F0080",  // largest negative subnormal
        "00000000000000800000",  // pseudo-denormal
        "0000000000000080FF7F",  // +infinity
        "0000000000000080FFFF",  // -infinity
        "EFBEADDE000000C0FF7F",  // quiet NaN with a payload
        "EFBEADDE00000080FFFF",  // negative signalling NaN with a payload
        "FFFFFFFFFFFFFFFFFE7F",  // largest finite
        "0000000000000000FF3F",  // unnormal (integer bit clear)
        "0100000000000000FF7F",  // pseudo-NaN
        "0000000000000000FF7F",  // pseudo-infinity
    };
    for (const char *t : tokens) {
        SCOPED_TRACE(t);
        const Image want = image_from_token(t);
        const long double v = cov_deserialize(t, 10);
        EXPECT_EQ(image_of(v), want);
        EXPECT_EQ(serialized(v), want);
        EXPECT_EQ(covtest::token(v), t);
    }
}

TEST(ValueToken, LowerCaseAndTrailingTextReadAlike) {
    const char *texts[] = {"0000000000000080ff3f", "0000000000000080FF3F\n", "0000000000000080FF3F 00D0CCCC",
                           "0000000000000080FF3FZZ"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(image_of(cov_deserialize(t, 10)), image_of(1.0L));
    }
}

TEST(ValueToken, NonPositiveLengthCopiesNothingAndReadsZero) {
    for (int32_t len : {0, -1, INT32_MIN}) {
        Image dest;
        dest.fill(0xEE);
        cov_serialize(dest.data(), len, 1.0L);
        Image untouched;
        untouched.fill(0xEE);
        EXPECT_EQ(dest, untouched);
        EXPECT_EQ(image_of(cov_deserialize("0000000000000080FF3F", len)), image_of(0.0L));
    }
    EXPECT_EQ(image_of(cov_deserialize(nullptr, 10)), image_of(0.0L));
}

TEST(ValueToken, SerializeWritesOnlyTheImageBytes) {
    for (int32_t len : {10, 11, 16, INT32_MAX}) {
        SCOPED_TRACE(len);
        unsigned char dest[16];
        std::memset(dest, 0xEE, sizeof dest);
        cov_serialize(dest, len, -2.5L);
        EXPECT_EQ(0, std::memcmp(dest, image_from_token("00000000000000A000C0").data(), 10));
        for (int i = 10; i < 16; ++i) EXPECT_EQ(dest[i], 0xEE) << "byte " << i;
    }
}

// Text that is not a well-formed token: each byte is the value of the digits
// leading its pair, reading ends at the NUL, and the rest of the image is 0.
TEST(ValueToken, MalformedTextDecodesDeterministically) {
    struct Case {
        const char *text;
        const char *image;
    } cases[] = {
        {"", "00000000000000000000"},
        {"8", "08000000000000000000"},
        {"0000000000000080FF", "0000000000000080FF00"},       // two digits short
        {"0000000000000080FF3", "0000000000000080FF03"},      // odd length
        {"G1000000000000800000", "00000000000000800000"},     // pair with no leading digit
        {"1G000000000000800000", "01000000000000800000"},     // one leading digit
        {"00 0000000000000080FF3F", "0000000000000000080F"},  // pairs stay aligned on the text
        {"0x00000000000080FF3F00", "0000000000000080FF3F"},  // "0x" is the pair 0, not a prefix
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Heap copies of exactly the text's size: the sanitizers catch any read past the NUL.
        const std::size_t n = std::strlen(c.text) + 1;
        std::unique_ptr<char[]> text(new char[n]);
        std::memcpy(text.get(), c.text, n);
        EXPECT_EQ(image_of(cov_deserialize(text.get(), 10)), image_from_token(c.image));
        EXPECT_EQ(image_of(cov_deserialize(text.get(), 1000)), image_from_token(c.image));
    }
}

TEST(ValueToken, ReadingStopsAtTheNul) {
    const char text[] = "8000\0FFFFFFFFFFFFFFFFFFFF";
    EXPECT_EQ(image_of(cov_deserialize(text, 10)), image_from_token("80000000000000000000"));
}

}  // namespace
