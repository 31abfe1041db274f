// The geometry of the error-against-speedup plot, apart from drawing it:
// log scales, ticks, the error axis with its band for exact results, the
// Pareto front and the placement of point labels so that none collide.
#ifndef COVRUN_EXPORT_PLOT_LAYOUT_H
#define COVRUN_EXPORT_PLOT_LAYOUT_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace covrun::plot {

struct Box {
    double x0, y0, x1, y1;  // x0 <= x1, y0 <= y1 (SVG: y grows downwards)
    bool overlaps(const Box &b) const { return x0 < b.x1 && b.x0 < x1 && y0 < b.y1 && b.y0 < y1; }
    bool inside(const Box &outer) const { return x0 >= outer.x0 && x1 <= outer.x1 && y0 >= outer.y0 && y1 <= outer.y1; }
    double overlap_area(const Box &b) const;
};

// Values in [lo, hi] (both > 0) onto pixels [from, to], logarithmically.
struct LogScale {
    double lo, hi, from, to;
    double operator()(double v) const;
};

// Ticks for a log axis of speedups: 1, 2, 5 per decade, or finer steps
// when the range spans too little for four of those.
// 1 is one whenever it lies within [lo, hi]: the reference sits there.
std::vector<double> speed_ticks(double lo, double hi);

// The ticks whose labels are drawn, given each one's label width: 1 first,
// then every other that keeps `spacing` pixels from those already drawn.
std::vector<double> labelled_ticks(const std::vector<double> &ticks, const std::vector<double> &widths,
                                   const LogScale &x, double spacing = 6);

// The decades an error axis spans: every error that is not zero and every
// line drawn across the plot lie within [10^lowest, 10^highest], which
// spans at least two decades.
struct Decades {
    int lowest, highest;
};
Decades error_decades(const std::vector<double> &errors, const std::vector<double> &lines);

// The error axis in pixels: decades from `top` down to `bottom`, then a
// gap, then the panel in which exact results (error 0) are drawn, below the
// lowest tick so that a zero never pretends to be a small error. Its height
// means nothing: exact results sit in rows of their own, one for each
// distinct speedup, so that their labels and whiskers stay apart.
struct ErrorScale {
    Decades decades;
    double top, bottom;          // pixels of 10^highest and 10^lowest
    double band_top, band_bottom;
    std::size_t rows = 1;
    double operator()(double error) const;  // 0 lands in the middle of the band
    double band_middle() const { return (band_top + band_bottom) / 2; }
    double row(std::size_t k) const;  // the middle of the k-th row of exact results, from the top
};
ErrorScale error_scale(Decades d, double top, double bottom, double gap, double band_height, std::size_t rows = 1);

// The heights of the decades' panel and of the exact results' beneath it,
// for a data area `height` pixels high: the exact panel holds `rows` rows;
// when no point has an error at all, the exact panel takes most of the
// height and the decades keep room for the lines drawn across them.
struct PanelHeights {
    double decades, exact;
};
inline constexpr double kExactRow = 22, kExactBand = 40, kLinesOnly = 96;
PanelHeights panel_heights(double height, std::size_t rows, bool all_exact);

// The row of each exact result, given each one's speedup in pixels:
// results within a pixel of each other share a row (they are drawn as
// one), the rows in the order of increasing speedup.
std::vector<std::size_t> exact_rows(const std::vector<double> &x);

// Points that no other point beats: none faster with an error as small or
// smaller, none with a smaller error as fast or faster. Indices in the
// order of increasing speedup.
std::vector<std::size_t> pareto_front(const std::vector<double> &speedup, const std::vector<double> &error);

// The width of a text in the plot's sans-serif face, in pixels (an
// estimate on the wide side: a label may end in air, never on a neighbour).
double text_width(const std::string &text, double font_size);

// What a point label must not cross (a whisker, a text: `hard`), or
// should rather not (a line across the plot).
struct Obstacle {
    Box box;
    bool hard;
};

// A label to be set beside its point, within an area (the data, or the
// panel of exact results).
struct Anchor {
    double x, y;           // the point
    double width, height;  // the label's text box
    Box area;
    double tag_width = 0;  // the width of a short tag that may stand for the label; 0: none
};
struct Placement {
    Box box;
    bool tag = false;     // the tag stands for the label, which is given elsewhere
    bool leader = false;  // nearer another point than its own: a line joins it to its point
    bool clear = true;    // false: no position was clear, this one overlaps least
};
// One placement per anchor, in the order given: a box clear of every point
// (`marker` pixels around each), of every hard obstacle and of every box
// placed before it, within its area, and nearer its own point than any
// other point is (within `marker`), so that a reader never takes it for a
// neighbour's. The positions tried: around the point, then pushed along the
// speedup axis (and above or below it, a row or two away); the nearest clear
// one wins, one across a soft obstacle only when nothing else is as near.
// Where the label fits nowhere, its tag is tried the same way; where neither
// does, the nearest clear position of either, with a leader.
std::vector<Placement> place_labels(const std::vector<Anchor> &anchors, double marker,
                                    const std::vector<Obstacle> &obstacles = {});

// Points in a strip whose x means nothing, each with a short label above
// it, or below or right of it: set one by one at the first height it may take
// (an exact result may take any row of its panel) and the first x from the
// left where its marker and its label clear all set before and the hard
// obstacles, within its area. One that fits nowhere is set at the strip's
// middle, unlabelled.
struct StripPoint {
    std::vector<double> heights;  // in the order preferred
    double label_width;
    Box area;
};
struct StripSlot {
    double x, y;
    std::optional<Box> label;
};
// How wide such a strip must be for its points at `y` (pixels) to find
// room side by side with labels as wide as `label_width`: the most that
// share a row of `row_height`, within [least, most].
double strip_width(const std::vector<double> &y, double label_width, double marker, double row_height, double least,
                   double most);
std::vector<StripSlot> strip_slots(const std::vector<StripPoint> &points, double marker, double label_height,
                                   const std::vector<Obstacle> &obstacles = {});

}  // namespace covrun::plot

#endif
