// Pieces that every covrun plot draws with, so that the suite's plot and
// tune's look and read alike: text escaped for XML, powers of ten and
// speedups as tick labels, the colours and marker shapes, the speedup
// whiskers kept apart. The geometry (scales, ticks,
// the exact band, the Pareto front, label placement) is plot_layout.h's.
#ifndef COVRUN_EXPORT_SVG_PARTS_H
#define COVRUN_EXPORT_SVG_PARTS_H

#include "export/plot_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace covrun::svg {

inline std::string xml(const std::string &s) {
    std::string r;
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') r += c;
        }
    }
    return r;
}

// 10⁻⁶ rather than 1e-6: the way a figure in a paper labels a decade.
inline std::string power_of_ten(int k) {
    static const char *digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
    std::string s = "10";
    if (k < 0) s += "⁻";
    for (char c : std::to_string(std::abs(k))) s += digits[c - '0'];
    return s;
}

inline std::string speed_tick_label(double v) {
    if (v >= 0.01 && v < 1000) return fmt::format("{:g}×", v);
    return power_of_ten(int(std::lround(std::log10(v)))) + "×";
}

// Colours that stay apart for readers with any common colour vision, and
// a marker shape each so that a grey print keeps them apart too.
inline constexpr const char *kColours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                           "#E69F00", "#56B4E9", "#000000"};
inline constexpr std::size_t kShapes = 4;
inline const char *colour(std::size_t i) { return kColours[i % std::size(kColours)]; }
inline constexpr const char *kThresholdColour = "#B2182B";
inline const std::string kFrontDash = "stroke-width=\"1.3\" stroke-dasharray=\"1.5 3\" stroke-linecap=\"round\"";

// Filled: passes; hollow: fails.
inline std::string marker(std::size_t shape, const char *colour, double x, double y, bool filled, double r = 5) {
    const std::string paint =
        fmt::format("fill=\"{}\" stroke=\"{}\" stroke-width=\"1.6\"", filled ? colour : "white", colour);
    switch (shape % kShapes) {
    case 0: return fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" {}/>", x, y, r, paint);
    case 1:
        return fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" {}/>", x - r * 0.9,
                           y - r * 0.9, r * 1.8, r * 1.8, paint);
    case 2:
        return fmt::format("<path d=\"M{:.1f},{:.1f} L{:.1f},{:.1f} L{:.1f},{:.1f} Z\" {}/>", x, y - r * 1.15,
                           x + r * 1.1, y + r * 0.8, x - r * 1.1, y + r * 0.8, paint);
    default:
        return fmt::format("<path d=\"M{:.1f},{:.1f} L{:.1f},{:.1f} L{:.1f},{:.1f} L{:.1f},{:.1f} Z\" {}/>", x,
                           y - r * 1.2, x + r * 1.2, y, x, y + r * 1.2, x - r * 1.2, y, paint);
    }
}

// A horizontal whisker from x0 to x1 at y, with end caps. Drawn `offset`
// pixels below its point (whose x lies within it), it is tied to the point
// by a dotted stem, so that whiskers of points at the same error stay apart.
inline std::string whisker(double x0, double x1, double point_x, double y, double offset, const char *colour) {
    const double wy = y + offset;
    std::string s = fmt::format("<path d=\"M{0:.1f},{2:.1f} L{1:.1f},{2:.1f} M{0:.1f},{3:.1f} L{0:.1f},{4:.1f} "
                                "M{1:.1f},{3:.1f} L{1:.1f},{4:.1f}\" stroke=\"{5}\" stroke-width=\"1.1\" fill=\"none\"/>",
                                x0, x1, wy, wy - 3.5, wy + 3.5, colour);
    if (offset != 0)
        s += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\" "
                         "stroke-width=\"0.8\" stroke-dasharray=\"1 2\"/>",
                         point_x, y, wy, colour);
    return s;
}

// How far below its point each whisker goes: the first of a row of points
// at the same error (within `near` pixels) whose whiskers overlap keeps its
// own line, the next ones step down.
template <class Span>
std::vector<double> whisker_offsets(const Span &spans, double near = 4, double step = 5) {
    std::vector<double> offsets(spans.size(), 0);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        int below = 0;
        for (std::size_t j = 0; j < i; ++j)
            if (std::fabs(spans[j].y - spans[i].y) < near && spans[j].x0 <= spans[i].x1 && spans[i].x0 <= spans[j].x1)
                below = std::max(below, int(std::lround(offsets[j] / step)) + 1);
        offsets[i] = step * below;
    }
    return offsets;
}

// The labels of the points drawn so far: a point drawn where another one
// already is adds its label to that one's, after `joint`.
struct PointLabels {
    std::vector<plot::Anchor> anchors;
    std::vector<std::string> texts;
    void add(double x, double y, const std::string &label, const plot::Box &area, double font_size,
             const char *joint) {
        const auto same = std::find_if(anchors.begin(), anchors.end(), [&](const plot::Anchor &a) {
            return std::fabs(a.x - x) < 1 && std::fabs(a.y - y) < 1;
        });
        if (same != anchors.end()) {
            std::string &text = texts[std::size_t(same - anchors.begin())];
            text += joint + label;
            same->width = plot::text_width(text, font_size);
            return;
        }
        texts.push_back(label);
        anchors.push_back({x, y, plot::text_width(label, font_size), 13, area});
    }
};

// The point labels in the boxes that plot::place_labels chose, each with a
// leader line where it sits further out than beside its point.
inline std::string placed_labels(const std::vector<plot::Anchor> &anchors, const std::vector<std::string> &texts,
                                 const std::vector<plot::Box> &boxes, double font_size) {
    std::string out;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const plot::Box &b = boxes[i];
        const double cx = std::clamp(anchors[i].x, b.x0, b.x1), cy = std::clamp(anchors[i].y, b.y0, b.y1);
        if (std::hypot(cx - anchors[i].x, cy - anchors[i].y) > plot::leader_length)
            out += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#aaa\" "
                               "stroke-width=\"0.8\"/>\n",
                               anchors[i].x, anchors[i].y, cx, cy);
        out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{}\" fill=\"#222\">{}</text>\n", b.x0,
                           b.y1 - 3, font_size, xml(texts[i]));
    }
    return out;
}

struct LegendEntry {
    std::string sample;  // SVG drawn with its centre at (0, 0)
    std::string text;
};

// The legend, in a box of its own beside the data, one row an entry.
inline constexpr double kLegendRow = 20;
inline std::string legend_box(const std::vector<LegendEntry> &legend, double x, double top, double width) {
    std::string out = fmt::format("<rect x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\" fill=\"white\" "
                                  "stroke=\"#999\"/>\n",
                                  x, top, width, 12 + kLegendRow * double(legend.size()));
    for (std::size_t i = 0; i < legend.size(); ++i) {
        const double ly = top + 16 + kLegendRow * double(i);
        out += fmt::format("<g transform=\"translate({:.1f} {:.1f})\">{}</g>\n", x + 20, ly, legend[i].sample);
        out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n", x + 40, ly + 4, xml(legend[i].text));
    }
    return out;
}

// The lines under the plot: what could not be drawn, and why.
inline std::string notes_below(const std::vector<std::string> &notes, double top, double font_size) {
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i)
        out += fmt::format("<text x=\"24\" y=\"{:.1f}\" font-size=\"{}\" fill=\"#444\">{}</text>\n",
                           top + 15 * double(i), font_size, xml(notes[i]));
    return out;
}

}  // namespace covrun::svg

#endif
