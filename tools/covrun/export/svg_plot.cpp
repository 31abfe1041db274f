#include "export/exporter.h"
#include "export/svg_parts.h"
#include "report/result_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace covrun {

namespace {

using svg::Box;
using svg::LogAxis;
using svg::tick_label;
using svg::xml;

struct Point {
    double speedup, error;
    bool exact;
    std::string label;
    std::size_t family;
};

void write_plot_svg(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    const ExperimentOptions &o = result.options;
    const double W = 860, H = 560, left = 90, right = 30, top = 60, bottom = 70;
    static const char *colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2"};

    std::vector<std::string> families;
    std::vector<Point> points;
    for (const ProgramAnalysis &a : rows) {
        if (!a.measured || !a.speedup) continue;
        const auto err = o.absolute ? a.error.absolute : a.error.relative;
        if (!err || !std::isfinite(double(*err))) continue;
        auto it = std::find(families.begin(), families.end(), a.family->family);
        if (it == families.end()) it = families.insert(families.end(), a.family->family);
        const double e = double(*err);
        points.push_back({*a.speedup, e, e <= 0, a.program->spec.variant, std::size_t(it - families.begin())});
    }

    double elo = INFINITY, ehi = 0, slo = 1, shi = 1;
    for (long double t : o.thresholds)
        if (t > 0 && std::isfinite(double(t))) elo = std::min(elo, double(t)), ehi = std::max(ehi, double(t));
    for (const Point &p : points) {
        if (!p.exact) elo = std::min(elo, p.error), ehi = std::max(ehi, p.error);
        slo = std::min(slo, p.speedup);
        shi = std::max(shi, p.speedup);
    }
    if (!(elo < INFINITY)) elo = 1e-12, ehi = 1e-3;
    const double ylo = std::pow(10.0, std::floor(std::log10(elo)) - 1);
    const double yhi = std::pow(10.0, std::max(std::ceil(std::log10(ehi)), std::floor(std::log10(elo)) + 1));
    const LogAxis x{slo / 1.25, shi * 1.25, left, W - right};
    const LogAxis y{ylo, yhi, H - bottom, top};

    out << fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
                       "font-family=\"sans-serif\" font-size=\"12\">\n",
                       W, H, W, H);
    out << fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", W, H);
    out << fmt::format("<text x=\"{}\" y=\"28\" font-size=\"16\" text-anchor=\"middle\">{} error against speedup "
                       "(log scales)</text>\n",
                       W / 2, o.absolute ? "Absolute" : "Relative");
    // Grid and ticks.
    // 1-2-5 ticks, or finer ones when the speedups span less than a decade.
    std::vector<double> xticks;
    for (const auto &mults : {std::vector<double>{1, 2, 5}, std::vector<double>{1, 1.5, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        xticks.clear();
        for (int k = int(std::floor(std::log10(x.lo))); k <= int(std::ceil(std::log10(x.hi))); ++k)
            for (double m : mults) {
                const double v = m * std::pow(10.0, k);
                if (v >= x.lo && v <= x.hi) xticks.push_back(v);
            }
        if (xticks.size() >= 4) break;
    }
    for (double v : xticks) {
        {
            const double px = x.map(v);
            out << fmt::format("<line x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{}\" stroke=\"#ddd\"/>\n", px, top, px,
                               H - bottom);
            out << fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n", px, H - bottom + 18,
                               tick_label(v));
        }
    }
    for (int k = int(std::lround(std::log10(y.lo))); k <= int(std::lround(std::log10(y.hi))); ++k) {
        const double py = y.map(std::pow(10.0, k));
        out << fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#eee\"/>\n", left, py,
                           W - right, py);
        out << fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">1e{}</text>\n", left - 8, py + 4, k);
    }
    out << fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n", left,
                       top, W - left - right, H - top - bottom);
    // Speedup 1: as fast as the reference.
    out << fmt::format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#999\"/>\n", x.map(1.0), top,
                       H - bottom);
    for (long double t : o.thresholds) {
        if (!(t > 0) || double(t) < y.lo || double(t) > y.hi) continue;
        const double py = y.map(double(t));
        out << fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#c60\" "
                           "stroke-dasharray=\"6 4\"/>\n",
                           left, py, W - right, py);
        out << fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\" fill=\"#c60\">threshold {}</text>\n",
                           W - right - 4, py - 4, threshold_label(t));
    }
    out << fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">speedup over the reference (median kernel "
                       "time){}</text>\n",
                       (left + W - right) / 2, H - 22, result.times_comparable ? "" : " - times not comparable");
    out << fmt::format("<text transform=\"translate(22 {}) rotate(-90)\" text-anchor=\"middle\">{} error against the "
                       "ideal</text>\n",
                       (top + H - bottom) / 2, o.absolute ? "absolute" : "relative");
    // Points, labels placed clear of each other.
    std::vector<Box> placed;
    for (const Point &p : points) {
        const double px = x.map(p.speedup), py = p.exact ? y.map(y.lo) : y.map(p.error);
        const char *color = colors[p.family % (sizeof colors / sizeof *colors)];
        out << fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"5\" fill=\"{}\"/>\n", px, py, color);
        const std::string text = p.exact ? p.label + " (exact)" : p.label;
        const double w = 7.0 * double(text.size());
        Box b{px + 8, py - 20, px + 8 + w, py - 6};
        if (b.x1 > W - right) b = {px - 8 - w, b.y0, px - 8, b.y1};
        for (int tries = 0; tries < 12 && std::any_of(placed.begin(), placed.end(), [&](const Box &o2) { return o2.overlaps(b); }); ++tries) {
            b.y0 += 14;
            b.y1 += 14;
        }
        placed.push_back(b);
        out << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\">{}</text>\n", b.x0, b.y1 - 2, color, xml(text));
    }
    // Legend.
    for (std::size_t i = 0; i < families.size(); ++i) {
        const double ly = top + 16 + 16 * double(i);
        out << fmt::format("<circle cx=\"{}\" cy=\"{:.1f}\" r=\"5\" fill=\"{}\"/>\n", left + 14, ly - 4,
                           colors[i % (sizeof colors / sizeof *colors)]);
        out << fmt::format("<text x=\"{}\" y=\"{:.1f}\">{}</text>\n", left + 24, ly, xml(families[i]));
    }
    out << "</svg>\n";
}

}  // namespace

const Exporter svg_plot_exporter{"--plot", "Draw error against speedup as SVG to FILE", write_plot_svg};

}  // namespace covrun
