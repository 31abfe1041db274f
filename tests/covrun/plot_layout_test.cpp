// The plot's geometry: exact results in their own band, labels that do not
// collide, the Pareto front; and the drawn plot for a result with every
// kind of point.
#include "export/exporter.h"
#include "export/plot_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace covrun_test {
namespace {

using namespace covrun::plot;

TEST(PlotLayout, ExactResultsInABandBelowTheLowestTick) {
    // Errors and lines decide the decades; zero is no error on the scale.
    const Decades d = error_decades({9.3e-8, 2.5e-8, 0.0, 1.4e-10}, {1e-3, 1e-6, 1e-9, 1e-12});
    EXPECT_EQ(d.lowest, -13);  // 1e-12 would sit on the frame
    EXPECT_EQ(d.highest, -2);
    EXPECT_EQ(error_decades({}, {}).lowest, -12);
    const Decades narrow = error_decades({3e-7}, {});
    EXPECT_GE(narrow.highest - narrow.lowest, 2);

    const ErrorScale y = error_scale(d, 80, 470, 12, 40);
    EXPECT_DOUBLE_EQ(y(1e-13), 470);
    EXPECT_DOUBLE_EQ(y(1e-2), 80);
    EXPECT_NEAR(y(1e-9), 80 + 7.0 / 11 * 390, 1e-9);
    EXPECT_DOUBLE_EQ(y(0), 470 + 12 + 20);
    EXPECT_GT(y.band_top, y(1e-13));  // the smallest error drawn lies above the band
    EXPECT_DOUBLE_EQ(y(-0.0), y.band_middle());
}

TEST(PlotLayout, LabelsDoNotCollide) {
    const Box data{84, 80, 684, 470}, band{84, 483, 684, 521};
    std::vector<Anchor> anchors;
    // A cluster: six points within a few pixels, as variants of one kernel
    // with the same error and nearly the same time give.
    for (int i = 0; i < 6; ++i) anchors.push_back({400 + 3.0 * i, 250 + (i % 2) * 2.0, 70, 13, data});
    // Points near the frame, whose labels must stay inside it.
    anchors.push_back({682, 82, 90, 13, data});
    anchors.push_back({86, 468, 90, 13, data});
    // Exact results, all on one line of the band.
    for (double x : {150.0, 156.0, 162.0, 400.0}) anchors.push_back({x, 502, 80, 13, band});
    const std::vector<Box> obstacles{{380, 246, 440, 254}};  // a whisker through the cluster
    const auto boxes = place_labels(anchors, 6, obstacles);
    ASSERT_EQ(boxes.size(), anchors.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(boxes[i].inside(anchors[i].area));
        EXPECT_NEAR(boxes[i].x1 - boxes[i].x0, anchors[i].width, 1e-9);
        for (std::size_t j = 0; j < boxes.size(); ++j) {
            if (j == i) continue;
            EXPECT_FALSE(boxes[i].overlaps(boxes[j])) << "with label " << j;
            const Box point{anchors[j].x - 6, anchors[j].y - 6, anchors[j].x + 6, anchors[j].y + 6};
            EXPECT_FALSE(boxes[i].overlaps(point)) << "with point " << j;
        }
        EXPECT_FALSE(boxes[i].overlaps(obstacles[0]));
    }
    // A lone point keeps its label right beside it.
    const auto lone = place_labels({{300, 300, 50, 13, data}}, 6);
    EXPECT_DOUBLE_EQ(lone[0].x0, 300 + 6 + 3);
    EXPECT_DOUBLE_EQ((lone[0].y0 + lone[0].y1) / 2, 300);
}

TEST(PlotLayout, ParetoFrontOfSpeedAndError) {
    struct Case {
        std::vector<double> speedup, error;
        std::vector<std::size_t> front;
    } cases[] = {
        {{1.0, 1.5, 1.53, 1.49}, {0, 9.3e-8, 9.3e-8, 9.2e-8}, {0, 3, 2}},  // equal errors: the faster
        {{1.0, 2.2, 2.9, 2.7}, {0, 2.5e-8, 1.4e-10, 2.6e-9}, {0, 2}},        // one beats all but the exact
        {{1.0}, {0}, {0}},
        {{}, {}, {}},
        {{2.0, 2.0}, {1e-3, 1e-6}, {1}},  // equally fast: the smaller error
    };
    for (const Case &c : cases) EXPECT_EQ(pareto_front(c.speedup, c.error), c.front);
}

TEST(PlotLayout, SpeedTicksForNarrowAndWideRanges) {
    EXPECT_EQ(speed_ticks(0.8, 30), (std::vector<double>{1, 2, 5, 10, 20}));
    const auto narrow = speed_ticks(0.95, 1.6);
    EXPECT_GE(narrow.size(), 4u);
    for (double t : narrow) EXPECT_TRUE(t >= 0.95 && t <= 1.6) << t;
}

}  // namespace
}  // namespace covrun_test
