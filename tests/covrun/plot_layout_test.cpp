// The plot's geometry: exact results in a panel of their own, one row each,
// the whole plot's when nothing has an error; labels that collide with no
// label, point or whisker; the 1x tick; the Pareto front; the whiskers'
// legend.
#include "export/plot_layout.h"
#include "export/svg_parts.h"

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
    EXPECT_DOUBLE_EQ(y.row(0), y.band_middle());  // one row: where a single exact result always sat
}

TEST(PlotLayout, ExactResultsGetARowEachAndTheWholePlotWhenNothingHasAnError) {
    // Within a pixel: one point, one row; the rows by speedup.
    EXPECT_EQ(exact_rows({300, 120, 300.4, 500}), (std::vector<std::size_t>{1, 0, 1, 2}));
    EXPECT_TRUE(exact_rows({}).empty());

    // Beside errors, the exact panel grows with its rows only.
    EXPECT_DOUBLE_EQ(panel_heights(392, 1, false).decades, 392);
    EXPECT_DOUBLE_EQ(panel_heights(392, 1, false).exact, kExactBand);
    EXPECT_GE(panel_heights(392, 6, false).exact, 6 * kExactRow);

    // Every point exact: a readable panel, the decades keep room for the lines.
    for (std::size_t rows : {1, 5, 20}) {
        SCOPED_TRACE(rows);
        const PanelHeights h = panel_heights(392, rows, true);
        EXPECT_GE(h.exact, 392 - kLinesOnly);
        EXPECT_GE(h.exact, kExactRow * double(rows));
        EXPECT_GE(h.decades, kLinesOnly);
        const ErrorScale y = error_scale({-12, -3}, 80, 80 + h.decades, 12, h.exact, rows);
        for (std::size_t k = 1; k < rows; ++k) EXPECT_GE(y.row(k) - y.row(k - 1), kExactRow);
        EXPECT_GE(y.row(0) - y.band_top, kExactRow / 2);
        EXPECT_GE(y.band_bottom - y.row(rows - 1), kExactRow / 2);
    }
}

// Each label against every other label, every point, every whisker; inside
// its area, and nearer its own point than any other (within the marker)
// unless a leader joins them.
void expect_clear(const std::vector<Anchor> &anchors, const std::vector<Obstacle> &whiskers,
                  const std::vector<Placement> &placed, double marker) {
    ASSERT_EQ(placed.size(), anchors.size());
    auto distance = [](const Box &b, double x, double y) {
        return std::hypot(std::clamp(x, b.x0, b.x1) - x, std::clamp(y, b.y0, b.y1) - y);
    };
    for (std::size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        const Box &b = placed[i].box;
        EXPECT_TRUE(placed[i].clear);
        EXPECT_TRUE(b.inside(anchors[i].area));
        for (std::size_t j = 0; j < placed.size(); ++j) {
            if (j == i) continue;
            EXPECT_FALSE(b.overlaps(placed[j].box)) << "with label " << j;
            const Box point{anchors[j].x - marker, anchors[j].y - marker, anchors[j].x + marker, anchors[j].y + marker};
            EXPECT_FALSE(b.overlaps(point)) << "with point " << j;
            if (!placed[i].leader) {
                EXPECT_LE(distance(b, anchors[i].x, anchors[i].y), distance(b, anchors[j].x, anchors[j].y) + marker)
                    << "nearer point " << j;
            }
        }
        for (const Obstacle &w : whiskers) EXPECT_FALSE(b.overlaps(w.box)) << "across a whisker";
    }
}

TEST(PlotLayout, LabelsOfCrowdedPointsClearEachOtherAndEveryWhisker) {
    const Box data{160, 80, 760, 470};
    // Twenty timed assignments of a search: errors within two decades,
    // speedups within a few tens of pixels, each with its whisker, long
    // labels as differences from the reference are.
    std::vector<Anchor> anchors;
    std::vector<Obstacle> whiskers;
    for (int i = 0; i < 20; ++i) {
        const double x = 420 + 7.0 * (i % 7) - 3.0 * (i % 3), y = 180 + 9.0 * i;
        anchors.push_back({x, y, 60 + 6.0 * (i % 4), 13, data, 20});
        whiskers.push_back({{x - 25 - i % 5, y - 3.5, x + 30 + 2 * (i % 4), y + 3.5}, true});
    }
    // A cluster of near-equal points, as variants of one kernel give.
    for (int i = 0; i < 5; ++i) anchors.push_back({300 + 3.0 * i, 120 + (i % 2) * 2.0, 70, 13, data, 20});
    // Points at the frame, whose labels must stay inside it.
    anchors.push_back({758, 82, 90, 13, data, 20});
    anchors.push_back({162, 468, 90, 13, data, 20});
    std::vector<Obstacle> obstacles = whiskers;
    obstacles.push_back({{160, 148.5, 760, 151.5}, false});  // a threshold line: crossing it is allowed
    const auto placed = place_labels(anchors, 6, obstacles);
    expect_clear(anchors, whiskers, placed, 6);

    // A lone point keeps its label right beside it, off its own whisker
    // when that reaches past the label's start.
    const auto lone = place_labels({{300, 300, 50, 13, data}}, 6);
    EXPECT_DOUBLE_EQ(lone[0].box.x0, 300 + 6 + 3);
    EXPECT_DOUBLE_EQ((lone[0].box.y0 + lone[0].box.y1) / 2, 300);
    EXPECT_FALSE(lone[0].tag);
    const std::vector<Obstacle> own{{{250, 296.5, 400, 303.5}, true}};
    expect_clear({{300, 300, 50, 13, data}}, own, place_labels({{300, 300, 50, 13, data}}, 6, own), 6);
}

TEST(PlotLayout, ExactRowsKeepLabelsOffTheirWhiskers) {
    // Every timed point exact: one row each in a tall panel, whiskers as
    // wide as a loaded machine makes them.
    const std::size_t rows = 12;
    const PanelHeights h = panel_heights(392, rows, true);
    const ErrorScale y = error_scale({-12, -3}, 80, 80 + h.decades, 12, h.exact, rows);
    const Box panel{162, y.band_top + 1, 758, y.band_bottom - 1};
    std::vector<Anchor> anchors;
    std::vector<Obstacle> whiskers;
    for (std::size_t k = 0; k < rows; ++k) {
        const double x = 300 + 30.0 * double(k);
        anchors.push_back({x, y.row(k), 80, 13, panel, 20});
        whiskers.push_back({{x - 120, y.row(k) - 3.5, x + 140, y.row(k) + 3.5}, true});
    }
    expect_clear(anchors, whiskers, place_labels(anchors, 6, whiskers), 6);
}

TEST(PlotLayout, ALabelWithNoRoomIsATag) {
    // Between two whiskers a row apart, a label too wide for the gap left
    // by the neighbours: its tag still fits beside the point.
    const Box data{0, 0, 200, 60};
    const std::vector<Anchor> anchors{{100, 30, 150, 13, data, 18}, {60, 30, 20, 13, data, 18}, {140, 30, 20, 13, data, 18}};
    const std::vector<Obstacle> whiskers{{{0, 14, 200, 17}, true}, {{0, 43, 200, 46}, true}};
    const auto placed = place_labels(anchors, 6, whiskers);
    EXPECT_TRUE(placed[0].tag);
    EXPECT_NEAR(placed[0].box.x1 - placed[0].box.x0, 18, 1e-9);
    expect_clear(anchors, whiskers, placed, 6);
}

TEST(PlotLayout, EveryUntimedPointOfACrowdedStripIsTagged) {
    // Twelve failing evaluations at one error, two at another a few pixels
    // off, and exact ones that may take any height of their panel.
    std::vector<double> y(12, 100.0);
    y.push_back(104);
    y.push_back(180);
    const double tag = text_width("#99", 9), width = strip_width(y, tag, 3.5, 9, 64, 640);
    const Box decades{85, 60, 85 + width, 300}, exact{85, 312, 85 + width, 400};
    std::vector<StripPoint> points;
    for (double h : y) points.push_back({{h}, tag, decades});
    for (int i = 0; i < 4; ++i) points.push_back({{356, 342, 370}, tag, exact});
    const auto slots = strip_slots(points, 3.5, 11);
    std::vector<Box> taken;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(slots[i].label.has_value());
        EXPECT_TRUE(slots[i].label->inside(points[i].area));
        const Box dot{slots[i].x - 3.5, slots[i].y - 3.5, slots[i].x + 3.5, slots[i].y + 3.5};
        for (const Box &t : taken) EXPECT_FALSE(dot.overlaps(t) || slots[i].label->overlaps(t));
        taken.push_back(dot);
        taken.push_back(*slots[i].label);
    }
    // Too many for any strip: the rest are counted, never drawn on one another's tags.
    EXPECT_DOUBLE_EQ(strip_width(std::vector<double>(200, 100.0), tag, 3.5, 9, 64, 320), 320);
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

TEST(PlotLayout, SpeedTicksAlwaysLabelOne) {
    EXPECT_EQ(speed_ticks(0.8, 30), (std::vector<double>{1, 2, 5, 10, 20}));
    const auto narrow = speed_ticks(0.95, 1.6);
    EXPECT_GE(narrow.size(), 4u);
    for (double t : narrow) EXPECT_TRUE(t >= 0.95 && t <= 1.6) << t;
    // Ranges where 1 sits among crowded ticks, or at an end: it is a tick and
    // its label is drawn, whichever neighbour gives way.
    for (const auto &[lo, hi] : {std::pair{0.89, 1.02}, std::pair{0.9, 1.3}, std::pair{1.0, 1.05}, std::pair{0.01, 300.0}}) {
        SCOPED_TRACE(lo);
        const auto ticks = speed_ticks(lo, hi);
        ASSERT_NE(std::find(ticks.begin(), ticks.end(), 1.0), ticks.end());
        const LogScale x{lo, hi, 0, 120};
        const std::vector<double> widths(ticks.size(), 30);
        const auto labelled = labelled_ticks(ticks, widths, x);
        EXPECT_NE(std::find(labelled.begin(), labelled.end(), 1.0), labelled.end());
        for (std::size_t k = 1; k < labelled.size(); ++k) EXPECT_GE(x(labelled[k]) - x(labelled[k - 1]), 36);
    }
}

TEST(PlotLayout, TheLegendSaysWhatEachWhiskerDrawnSpans) {
    using covrun::svg::WhiskerMeaning;
    const std::string ci = "whisker: 95% interval of the speedup";
    const std::string range = "dashed whisker: slowest to fastest round (too few for a 95% interval)";
    struct Case {
        std::vector<WhiskerMeaning> drawn;
        std::vector<std::string> texts;
    } cases[] = {
        {{WhiskerMeaning::ci95, WhiskerMeaning::ci95}, {ci}},
        {{WhiskerMeaning::range}, {range}},
        {{WhiskerMeaning::range, WhiskerMeaning::ci95}, {ci, range}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> texts;
        for (const auto &row : covrun::svg::whisker_legend(c.drawn)) texts.push_back(row.second);
        EXPECT_EQ(texts, c.texts);
    }
}

}  // namespace
}  // namespace covrun_test
