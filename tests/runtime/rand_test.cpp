// The random operand generators against the platform's rand, seeded here:
// every expected value is recomputed from the same two draws.
#include "covlog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// 2^e * (1 + r / 2^31) with r drawn first and s second, e = lo + s mod (hi - lo).
double expected_draw(int64_t lo, int64_t hi) {
    const int r = std::rand();
    const int s = std::rand();
    const int64_t span = hi - lo;
    int64_t e = span == 0 ? lo : lo + s % span;
    // Beyond int, ldexp would give 0 or infinity all the same.
    if (e > INT_MAX) e = INT_MAX;
    if (e < INT_MIN) e = INT_MIN;
    return std::ldexp(1.0, int(e)) * (1.0 + double(r) / 2147483648.0);
}

struct Class {
    int32_t lo, hi;
    bool negative;
};

// Classes 4 and 5 are the zeros; the others are bands of exponents.
const Class kClasses[10] = {{64, 127, true},  {0, 64, true},    {-63, 0, true},  {-126, -63, true}, {0, 0, false},
                            {0, 0, true},     {-126, -63, false}, {-63, 0, false}, {0, 64, false},  {64, 127, false}};

double expected_class(int k) {
    if (k == 4) return 0.0;
    if (k == 5) return -0.0;
    const double v = expected_draw(kClasses[k].lo, kClasses[k].hi);
    return kClasses[k].negative ? -v : v;
}

TEST(Rand, DrawsFollowTheSeededSequence) {
    const struct {
        int32_t lo, hi;
    } ranges[] = {{0, 1}, {0, 64}, {-126, -63}, {64, 127}, {-1074, 1024}, {3, 3}, {5, 2}, {INT32_MIN, INT32_MAX},
                  {INT32_MAX, INT32_MIN}};
    for (const auto &range : ranges) {
        SCOPED_TRACE(testing::Message() << "lo " << range.lo << " hi " << range.hi);
        for (unsigned seed : {1u, 12345u}) {
            std::srand(seed);
            double want[200];
            for (double &w : want) w = expected_draw(range.lo, range.hi);
            std::srand(seed);
            for (double w : want) ASSERT_EQ(bits(cov_rand(range.lo, range.hi)), bits(w));
        }
    }
}

TEST(Rand, LowZeroHighOneStaysInOneToTwo) {
    std::srand(7);
    for (int i = 0; i < 1000; ++i) {
        const double v = cov_rand(0, 1);
        ASSERT_GE(v, 1.0);
        ASSERT_LT(v, 2.0);
    }
}

TEST(Rand, ClassesFollowTheSeededSequence) {
    // Kinds 10 and above fold onto their remainder; negative ones by the
    // Euclidean remainder (-1 is class 9).
    const int32_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 19, 20, 1000, INT32_MAX, -1, -10, -13, INT32_MIN};
    std::srand(99);
    double want[sizeof kinds / sizeof kinds[0]][20];
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const int k = ((kinds[i] % 10) + 10) % 10;
        for (double &w : want[i]) w = expected_class(k);
    }
    std::srand(99);
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(testing::Message() << "kind " << kinds[i]);
        for (double w : want[i]) ASSERT_EQ(bits(cov_rand_sp(kinds[i])), bits(w));
    }
}

// The zero classes draw nothing, so they do not shift the sequence.
TEST(Rand, ZeroClassesDoNotDraw) {
    std::srand(5);
    const double a = expected_draw(0, 64), b = expected_draw(0, 64);
    std::srand(5);
    EXPECT_EQ(bits(cov_rand_sp(8)), bits(a));
    EXPECT_EQ(bits(cov_rand_sp(4)), bits(0.0));
    EXPECT_EQ(bits(cov_rand_sp(5)), bits(-0.0));
    EXPECT_EQ(bits(cov_rand_sp(8)), bits(b));
}

TEST(Rand, EveryBandConvertsToANormalFloat) {
    std::srand(2024);
    for (int k : {0, 1, 2, 3, 6, 7, 8, 9}) {
        SCOPED_TRACE(k);
        for (int i = 0; i < 2000; ++i) {
            const float f = static_cast<float>(cov_rand_sp(k));
            ASSERT_TRUE(std::isnormal(f)) << f;
            ASSERT_EQ(std::signbit(f), kClasses[k].negative);
        }
    }
}

}  // namespace
