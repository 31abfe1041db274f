// The interval and outlier rules on their own, with samples whose answers
// are known.
#include "report/confidence.h"
#include "report/median_bounds.h"
#include "report/statistics.h"
#include "report/warnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace covrun {
namespace {

TEST(MedianInterval, KnownSamples) {
    EXPECT_FALSE(median_ci95({}));
    EXPECT_FALSE(median_ci95({1, 2}));  // too few for an interval
    const auto same = median_ci95({4, 4, 4, 4});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->low, 4);
    EXPECT_EQ(same->high, 4);
    // With three samples a resample's median is its smallest value about a
    // quarter of the time, so the interval is the whole range.
    const auto three = median_ci95({3, 1.5, 2});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->low, 1.5);
    EXPECT_EQ(three->high, 3);
    // Reproducible: the seed is fixed.
    const std::vector<double> varied{9.1, 8.7, 9.4, 10.2, 9.0, 8.8, 9.6, 12.5, 9.3};
    const auto a = median_ci95(varied), b = median_ci95(varied);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->low, b->low);
    EXPECT_EQ(a->high, b->high);
    EXPECT_LE(a->low, 9.3);
    EXPECT_GE(a->high, 9.3);
}

TEST(MedianInterval, CoversTheMedianOfALargeSample) {
    // 0 .. 100 in a shuffled order: the median is 50, its standard error
    // about 3.7, so the interval spans roughly 50 -+ 7.
    std::vector<double> v(101);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = double(i);
    std::shuffle(v.begin(), v.end(), std::mt19937(7));
    const auto ci = median_ci95(v);
    ASSERT_TRUE(ci);
    EXPECT_GE(ci->low, 40);
    EXPECT_LE(ci->low, 48);
    EXPECT_GE(ci->high, 52);
    EXPECT_LE(ci->high, 60);
}

// The sign test's intervals: the k-th smallest to the k-th largest, k from
// the binomial; one look needs 6 samples (2 / 2^6 < 5 % < 2 / 2^5).
TEST(ExactMedianInterval, RanksFromTheBinomial) {
    const struct {
        std::size_t first, last, n, rank;
    } cases[] = {
        {5, 5, 5, 0}, {6, 6, 6, 1}, {10, 10, 10, 2}, {20, 20, 20, 6},
        {6, 18, 6, 0},  // many looks: each spends less
        {6, 18, 7, 1}, {6, 18, 18, 4},
        {6, 18, 5, 0}, {6, 18, 19, 0},  // no look of these
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + " at " + std::to_string(c.n));
        EXPECT_EQ(MedianBounds(c.first, c.last).rank(c.n), c.rank);
    }
    EXPECT_DOUBLE_EQ(MedianBounds::single(6).error(), 2.0 / 64);
    const auto i = median_interval({5, 1, 4, 2, 3, 6, 9, 8, 7, 10}, MedianBounds::single(10));
    ASSERT_TRUE(i);
    EXPECT_EQ(i->low, 2);
    EXPECT_EQ(i->high, 9);
    EXPECT_FALSE(median_interval({1, 2, 3, 4, 5}, MedianBounds::single(5)));
}

// The chance that some look misses, against every sequence of signs: a
// sample above the median or below it, each with probability 1/2.
TEST(ExactMedianInterval, EveryLookTogetherMissesAtMostFivePercent) {
    for (const auto &[first, last] : {std::pair{3u, 14u}, {6u, 8u}, {1u, 12u}}) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
        const MedianBounds b(first, last);
        std::size_t missed = 0;
        for (std::uint32_t signs = 0; signs < (1u << last); ++signs) {
            std::size_t above = 0;
            bool miss = false;
            for (std::size_t n = 1; n <= last && !miss; ++n) {
                above += (signs >> (n - 1)) & 1;
                const std::size_t k = b.rank(n);
                miss = k > 0 && (above < k || above > n - k);
            }
            missed += miss;
        }
        EXPECT_DOUBLE_EQ(b.error(), double(missed) / double(1u << last));
        EXPECT_LE(b.error(), 0.05);
        EXPECT_GT(b.error(), 0.025);  // and not far below: each look gets what it may
    }
}

RunRecord run(int round, int64_t kernel_ns) {
    RunRecord r;
    r.round = round;
    r.kernel_ns = kernel_ns;
    return r;
}

TEST(PairedSpeedup, RatiosOfTheSameRound) {
    // Round 4 has no reference run and round 5 a time of 0: both are left out.
    const std::vector<RunRecord> ref{run(3, 300), run(1, 100), run(2, 200), run(5, 500)};
    const std::vector<RunRecord> prog{run(1, 50), run(2, 50), run(3, 150), run(4, 10), run(5, 0)};
    const auto s = paired_speedup(ref, prog);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rounds, 3u);
    EXPECT_EQ(s->estimate, 2);  // ratios 2, 4 and 2
    ASSERT_TRUE(s->ci95);
    EXPECT_EQ(s->ci95->low, 2);
    EXPECT_EQ(s->ci95->high, 4);
    const auto two = paired_speedup(ref, {run(1, 50), run(2, 40)});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->estimate, 3.5);
    EXPECT_FALSE(two->ci95);
    EXPECT_FALSE(paired_speedup(ref, {run(9, 10)}));
}

TEST(Outliers, ModifiedZScore) {
    // Median 11, median absolute deviation 1: 40 lies 29 * 0.6745 away.
    const auto z = modified_z_scores({10, 11, 10, 12, 10, 11, 40});
    EXPECT_NEAR(z[6], 19.56, 0.01);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_LT(std::fabs(z[i]), 1) << i;
    // More than half equal: the mean absolute deviation (8) stands in.
    const auto tied = modified_z_scores({10, 10, 10, 10, 50});
    EXPECT_NEAR(tied[4], 40 / (1.253314 * 8), 1e-9);
    EXPECT_GT(tied[4], kOutlierScore);
    EXPECT_EQ(tied[0], 0);
    // All equal, or too few to tell.
    for (const auto &samples : {std::vector<double>{5, 5, 5, 5, 5}, std::vector<double>{10, 10, 10, 50}})
        for (double score : modified_z_scores(samples)) EXPECT_EQ(score, 0);
}

TEST(Outliers, FirstRunMuchSlower) {
    const struct {
        std::vector<double> samples;
        bool slow;
    } cases[] = {
        {{30, 10, 11, 10, 12}, true},
        {{14, 10, 10, 10}, false},   // under 1.5 times the median of the rest
        {{16, 10, 20}, false},       // not above all of them
        {{2, 1}, true},
        {{5}, false},
    };
    for (const auto &c : cases) EXPECT_EQ(first_much_slower(c.samples), c.slow) << c.samples[0];
}

}  // namespace
}  // namespace covrun
