// The geometry of the error-against-speedup plot, apart from drawing it:
// log scales, ticks, the error axis with its band for exact results, the
// Pareto front and the placement of point labels so that none collide.
#ifndef COVRUN_EXPORT_PLOT_LAYOUT_H
#define COVRUN_EXPORT_PLOT_LAYOUT_H

#include <cstddef>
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
std::vector<double> speed_ticks(double lo, double hi);

// The decades an error axis spans: every error that is not zero and every
// line drawn across the plot lie within [10^lowest, 10^highest], which
// spans at least two decades.
struct Decades {
    int lowest, highest;
};
Decades error_decades(const std::vector<double> &errors, const std::vector<double> &lines);

// The error axis in pixels: decades from `top` down to `bottom`, then a
// gap, then the band in which exact results (error 0) are drawn, below the
// lowest tick so that a zero never pretends to be a small error.
struct ErrorScale {
    Decades decades;
    double top, bottom;          // pixels of 10^highest and 10^lowest
    double band_top, band_bottom;
    double operator()(double error) const;  // 0 lands in the middle of the band
    double band_middle() const { return (band_top + band_bottom) / 2; }
};
ErrorScale error_scale(Decades d, double top, double bottom, double gap, double band_height);

// Points that no other point beats: none faster with an error as small or
// smaller, none with a smaller error as fast or faster. Indices in the
// order of increasing speedup.
std::vector<std::size_t> pareto_front(const std::vector<double> &speedup, const std::vector<double> &error);

// The width of a text in the plot's sans-serif face, in pixels (an
// estimate on the wide side: a label may end in air, never on a neighbour).
double text_width(const std::string &text, double font_size);

// A label to be set beside its point, within an area (the data, or the
// band of exact results).
struct Anchor {
    double x, y;           // the point
    double width, height;  // the label's text box
    Box area;
};
// One box per anchor, beside its point: within its area, clear of every
// point (`marker` pixels around each), of the obstacles and of every box
// placed before it, nearest its point first; where no position is clear,
// the one that overlaps least.
// A label whose nearest edge lies further than leader_length from its point
// is drawn with a leader line, which is kept off the other labels and points.
std::vector<Box> place_labels(const std::vector<Anchor> &anchors, double marker,
                              const std::vector<Box> &obstacles = {});
inline constexpr double leader_length = 16;

}  // namespace covrun::plot

#endif
