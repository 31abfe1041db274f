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
#include <utility>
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

// What a whisker spans: the 95% interval of the speedup wherever there is
// one; the suite, with too few rounds for one, the slowest to the fastest
// round instead, drawn dashed so that the two never read alike.
enum class WhiskerMeaning { ci95, range };
inline const char *whisker_style(WhiskerMeaning m) {
    return m == WhiskerMeaning::range ? " stroke-dasharray=\"3 2\"" : "";
}
inline std::string whisker_sample(WhiskerMeaning m) {
    return fmt::format("<path d=\"M-10,0 L10,0 M-10,-3.5 L-10,3.5 M10,-3.5 L10,3.5\" stroke=\"#555\" fill=\"none\"{}/>",
                       whisker_style(m));
}
inline std::string whisker_text(WhiskerMeaning m) {
    return m == WhiskerMeaning::ci95 ? "whisker: 95% interval of the speedup"
                                     : "dashed whisker: slowest to fastest round (too few for a 95% interval)";
}
// The legend's rows for the whiskers drawn, one for each meaning among them.
inline std::vector<std::pair<std::string, std::string>> whisker_legend(const std::vector<WhiskerMeaning> &drawn) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (WhiskerMeaning m : {WhiskerMeaning::ci95, WhiskerMeaning::range})
        if (std::find(drawn.begin(), drawn.end(), m) != drawn.end()) rows.push_back({whisker_sample(m), whisker_text(m)});
    return rows;
}

// A horizontal whisker from x0 to x1 at y, with end caps. Drawn `offset`
// pixels below its point (whose x lies within it), it is tied to the point
// by a dotted stem, so that whiskers of points at the same error stay apart.
inline std::string whisker(double x0, double x1, double point_x, double y, double offset, const char *colour,
                           WhiskerMeaning meaning = WhiskerMeaning::ci95) {
    const double wy = y + offset;
    std::string s = fmt::format("<path d=\"M{0:.1f},{2:.1f} L{1:.1f},{2:.1f} M{0:.1f},{3:.1f} L{0:.1f},{4:.1f} "
                                "M{1:.1f},{3:.1f} L{1:.1f},{4:.1f}\" stroke=\"{5}\" stroke-width=\"1.1\" "
                                "fill=\"none\"{6}/>",
                                x0, x1, wy, wy - 3.5, wy + 3.5, colour, whisker_style(meaning));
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
// already is adds its label to that one's, after `joint`. A label that
// finds no room beside its point is given by a tag there ("[1]") and in
// full in the key under the plot; one set nearer another point than its
// own is joined to its point by a leader.
struct PointLabels {
    std::vector<plot::Anchor> anchors;
    std::vector<std::string> texts;
    double font_size;
    void add(double x, double y, const std::string &label, const plot::Box &area, const char *joint) {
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
        anchors.push_back({x, y, plot::text_width(label, font_size), 13, area,
                           plot::text_width(fmt::format("[{}]", anchors.size() + 1), font_size)});
    }
};

// The labels set where plot::place_labels chose, and the key of the tags
// that stand for some of them.
struct SetLabels {
    std::string svg;
    std::vector<std::string> key;  // "[2] chosen: x=f"
};
inline SetLabels set_labels(const PointLabels &labels, const std::vector<plot::Obstacle> &obstacles) {
    SetLabels out;
    const auto placed = plot::place_labels(labels.anchors, 6, obstacles);
    std::size_t tags = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const plot::Box &b = placed[i].box;
        std::string text = labels.texts[i];
        if (placed[i].tag) {
            const std::string tag = fmt::format("[{}]", ++tags);
            out.key.push_back(tag + " " + text);
            text = tag;
        }
        if (placed[i].leader) {
            const plot::Anchor &a = labels.anchors[i];
            out.svg += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#555\" "
                                   "stroke-width=\"0.9\"/>\n",
                                   a.x, a.y, std::clamp(a.x, b.x0, b.x1), std::clamp(a.y, b.y0, b.y1));
        }
        // The box is an estimate on the wide side: the text keeps to the
        // point's side of it, so that no air opens between them.
        const double px = labels.anchors[i].x, middle = (b.x0 + b.x1) / 2;
        const auto [tx, anchor] = std::fabs(middle - px) < 1 ? std::pair{middle, "middle"}
                                  : middle < px            ? std::pair{b.x1, "end"}
                                                           : std::pair{b.x0, "start"};
        out.svg += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{}\" fill=\"#222\" text-anchor=\"{}\">{}</text>\n",
                               tx, b.y1 - 3, labels.font_size, anchor, xml(text));
    }
    return out;
}

// The start of a plot: the document and its white ground.
inline std::string document_start(double width, double height, double font_size) {
    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" height=\"{1:.0f}\" viewBox=\"0 0 "
                       "{0:.0f} {1:.0f}\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" "
                       "font-size=\"{2}\">\n",
                       width, height, font_size) +
           fmt::format("<rect width=\"{:.0f}\" height=\"{:.0f}\" fill=\"white\"/>\n", width, height);
}

// The title in bold (`title` is markup, already escaped) and the lines under it.
inline std::string title_block(double x, const std::string &title, const std::vector<std::string> &subtitle_lines) {
    std::string out = fmt::format("<text x=\"{}\" y=\"30\" font-size=\"17\" font-weight=\"bold\">{}</text>\n", x, title);
    for (std::size_t i = 0; i < subtitle_lines.size(); ++i)
        out += fmt::format("<text x=\"{}\" y=\"{}\" fill=\"#444\">{}</text>\n", x, 52 + 16 * i, xml(subtitle_lines[i]));
    return out;
}

// The axes both plots share: error (decades, then the band of exact
// results under them) against speedup, both logarithmic. The error axis
// and its grid start at `axis_left`, which lies left of the data's `left`
// where a strip is drawn between them.
struct Axes {
    const plot::LogScale &x;
    const plot::ErrorScale &y;
    double axis_left, left, right, top, bottom, font_size;
    std::vector<double> ticks = plot::speed_ticks(x.lo, x.hi);

    std::string grid() const {
        std::string out = "<g stroke=\"#e6e6e6\" stroke-width=\"1\">\n";
        for (int k = y.decades.lowest; k <= y.decades.highest; ++k)
            out += fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\"/>\n", axis_left,
                               y(std::pow(10.0, k)), right, y(std::pow(10.0, k)));
        for (double v : ticks)
            out += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\"/>\n", x(v), top, bottom);
        return out + "</g>\n";
    }

    // The decades and "exact" left of the axis; the speed ticks' labels,
    // 1x (the reference's) always.
    std::string tick_labels() const {
        std::string out;
        // Every decade where there is room for it, else every second or third.
        const double per_decade = (y.bottom - y.top) / double(y.decades.highest - y.decades.lowest);
        const int every = std::max(1, int(std::ceil(15 / per_decade)));
        for (int k = y.decades.lowest; k <= y.decades.highest; ++k)
            if ((y.decades.highest - k) % every == 0)
                out += fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>\n", axis_left - 8,
                               y(std::pow(10.0, k)) + 4, power_of_ten(k));
        out += fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\" font-style=\"italic\">exact</text>\n",
                           axis_left - 8, y.band_middle() + 4);
        std::vector<double> widths;
        for (double v : ticks) widths.push_back(plot::text_width(speed_tick_label(v), font_size));
        for (double v : plot::labelled_ticks(ticks, widths, x))
            out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">{}</text>\n", x(v),
                               y.band_bottom + 17, speed_tick_label(v));
        return out;
    }

    // The axes' titles: `kind` "relative" or "absolute", the error taken
    // against `against`; then the line at speedup 1.
    std::string titles(const char *kind, const char *against) const {
        return fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">speedup over the reference (median "
                           "of the rounds' kernel-time ratios)</text>\n",
                           (left + right) / 2, y.band_bottom + 40) +
               fmt::format("<text transform=\"translate(24 {:.1f}) rotate(-90)\" text-anchor=\"middle\">{} error "
                           "against {}</text>\n",
                           (top + bottom) / 2, kind, against) +
               fmt::format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"#999\"/>\n", x(1.0),
                           top, y.band_bottom);
    }

    // A line across the data at error `t` from `from`, its label at the
    // right end; both become obstacles for the point labels.
    std::string horizontal(long double t, double from, const std::string &text, const std::string &style,
                           const char *colour, double font, std::vector<plot::Obstacle> &obstacles) const {
        const double py = y(double(t));
        obstacles.push_back({{right - 4 - plot::text_width(text, font), py - 15, right - 4, py - 1}, true});
        obstacles.push_back({{left, py - 1.5, right, py + 1.5}, false});
        return fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" {}/>\n", from, py, right, py, style) +
               fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\" fill=\"{}\" font-size=\"{}\">{}</text>\n",
                           right - 4, py - 4, colour, font, xml(text));
    }

    // The edge of what a Pareto front attains, through points given in
    // pixels in the front's order: up at each point's speedup to the next
    // point's error, then across to it, so that the line never passes
    // through a corner better than any point reached.
    std::string front(const std::vector<std::pair<double, double>> &points, const std::string &stroke,
                      std::vector<plot::Obstacle> &obstacles) const {
        std::string path = fmt::format("M{:.1f},{:.1f}", points.front().first, points.front().second);
        for (std::size_t k = 1; k < points.size(); ++k) {
            const auto [x0, y0] = points[k - 1];
            const auto [x1, y1] = points[k];
            path += fmt::format(" L{:.1f},{:.1f} L{:.1f},{:.1f}", x0, y1, x1, y1);
            obstacles.push_back({{x0 - 2, std::min(y0, y1), x0 + 2, std::max(y0, y1)}, false});
            obstacles.push_back({{x0, y1 - 2, x1, y1 + 2}, false});
        }
        return fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" {}/>\n", path, stroke, kFrontDash);
    }

    // Each point's whisker from `low` to `high` speedup at its pixel row
    // `y`, stepped apart where they would overlap; each one drawn, and its
    // stem, is an obstacle no label crosses.
    struct Whisker {
        double low, high, speedup, y;
        const char *colour;
        bool drawn = true;
        WhiskerMeaning meaning = WhiskerMeaning::ci95;
    };
    std::string whiskers(const std::vector<Whisker> &points, std::vector<plot::Obstacle> &obstacles) const {
        struct Span {
            double x0, x1, y;
        };
        std::vector<Span> spans;
        for (const Whisker &p : points) spans.push_back({x(p.low), x(p.high), p.y});
        const auto offsets = whisker_offsets(spans);
        std::string out;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!points[i].drawn) continue;
            const Span &w = spans[i];
            const double px = x(points[i].speedup);
            obstacles.push_back({{w.x0 - 1, w.y + offsets[i] - 3.5, w.x1 + 1, w.y + offsets[i] + 3.5}, true});
            if (offsets[i] != 0) obstacles.push_back({{px - 1, w.y, px + 1, w.y + offsets[i]}, true});
            out += whisker(w.x0, w.x1, px, w.y, offsets[i], points[i].colour, points[i].meaning) + '\n';
        }
        return out;
    }

    // Where the label of a point at `error` may go: the data, or the band.
    plot::Box label_area(double error) const {
        return error > 0 ? plot::Box{left + 2, top + 2, right - 2, bottom - 2}
                         : plot::Box{left + 2, y.band_top + 1, right - 2, y.band_bottom - 1};
    }
};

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
