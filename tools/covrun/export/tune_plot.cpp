#include "export/svg_parts.h"
#include "export/tune_exports.h"
#include "report/result_table.h"
#include "tune/tune_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace covrun {

namespace {

using svg::Box;
using svg::LogAxis;
using svg::tick_label;
using svg::xml;

struct Dot {
    double speedup = 0, error = 0;  // error 0: exact, drawn on the bottom edge
    std::string label;              // empty: not labelled
    const char *color;
    double radius;
};

std::optional<double> error_of(const TuneResult &result, const ErrorMetrics &e) {
    const auto v = result.absolute ? e.absolute : e.relative;
    if (!v || !std::isfinite(double(*v))) return std::nullopt;
    return double(*v);
}

}  // namespace

void write_tune_plot(const TuneResult &result, std::ostream &out) {
    const double W = 900, H = 580, strip_left = 60, strip_right = 120, left = 150, right = 30, top = 60, bottom = 70;
    const char *kReference = "#333333", *kLandmark = "#ff7f0e", *kChosen = "#d62728", *kCandidate = "#1f77b4",
               *kUntimed = "#999999";

    std::vector<Dot> timed, untimed;
    const auto &rows = result.timing.rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TimedRow &r = rows[i];
        if (!r.measured || !r.speedup) continue;
        const auto e = error_of(result, r.error);
        if (!e) continue;
        const bool chosen = result.timing.chosen && *result.timing.chosen == i;
        const char *color = chosen ? kChosen : r.reference ? kReference : !r.landmarks.empty() ? kLandmark : kCandidate;
        const bool labelled = chosen || r.reference || !r.landmarks.empty();
        timed.push_back({*r.speedup, *e, labelled ? row_roles(result, i) : std::string(), color, chosen ? 7.0 : 5.0});
    }
    for (const Evaluation &ev : result.evaluations) {
        bool was_timed = false;
        for (const TimedRow &r : rows) was_timed |= r.measured && r.assignment == ev.assignment;
        if (was_timed) continue;
        if (const auto e = error_of(result, ev.error)) untimed.push_back({0, *e, "", kUntimed, 3.0});
    }

    double elo = INFINITY, ehi = 0, slo = 1, shi = 1;
    if (result.threshold > 0) elo = ehi = double(result.threshold);
    for (const auto *dots : {&timed, &untimed})
        for (const Dot &d : *dots)
            if (d.error > 0) elo = std::min(elo, d.error), ehi = std::max(ehi, d.error);
    for (const Dot &d : timed) slo = std::min(slo, d.speedup), shi = std::max(shi, d.speedup);
    if (!(elo < INFINITY)) elo = 1e-12, ehi = 1e-3;
    const double ylo = std::pow(10.0, std::floor(std::log10(elo)) - 1);
    const double yhi = std::pow(10.0, std::max(std::ceil(std::log10(ehi)), std::floor(std::log10(elo)) + 1));
    const LogAxis x{slo / 1.15, shi * 1.15, left, W - right};
    const LogAxis y{ylo, yhi, H - bottom, top};
    auto py_of = [&](double e) { return e > 0 ? y.map(e) : y.map(y.lo); };

    out << fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
                       "font-family=\"sans-serif\" font-size=\"12\">\n",
                       W, H, W, H);
    out << fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", W, H);
    out << fmt::format("<text x=\"{}\" y=\"28\" font-size=\"16\" text-anchor=\"middle\">{}: {} error against speedup "
                       "of every assignment tried (log scales)</text>\n",
                       W / 2, xml(result.name), result.absolute ? "absolute" : "relative");
    // Speedup ticks: 1-2-5, or finer within a decade.
    std::vector<double> xticks;
    for (const auto &mults : {std::vector<double>{1, 2, 5}, std::vector<double>{1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9}}) {
        xticks.clear();
        for (int k = int(std::floor(std::log10(x.lo))); k <= int(std::ceil(std::log10(x.hi))); ++k)
            for (double m : mults) {
                const double v = m * std::pow(10.0, k);
                if (v >= x.lo && v <= x.hi) xticks.push_back(v);
            }
        if (xticks.size() >= 4) break;
    }
    for (double v : xticks) {
        const double px = x.map(v);
        out << fmt::format("<line x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{}\" stroke=\"#ddd\"/>\n", px, top, px,
                           H - bottom);
        out << fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n", px, H - bottom + 18,
                           tick_label(v));
    }
    for (int k = int(std::lround(std::log10(y.lo))); k <= int(std::lround(std::log10(y.hi))); ++k) {
        const double py = y.map(std::pow(10.0, k));
        out << fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#eee\"/>\n", strip_left, py,
                           W - right, py);
        out << fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">1e{}</text>\n", strip_left - 6, py + 4, k);
    }
    out << fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n", left,
                       top, W - left - right, H - top - bottom);
    out << fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f7f7f7\" stroke=\"#999\"/>\n",
                       strip_left, top, strip_right - strip_left, H - top - bottom);
    out << fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">not timed</text>\n",
                       (strip_left + strip_right) / 2, H - bottom + 18);
    out << fmt::format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#999\"/>\n", x.map(1.0), top,
                       H - bottom);
    if (result.threshold > 0) {
        const double py = y.map(double(result.threshold));
        out << fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#c60\" "
                           "stroke-dasharray=\"6 4\"/>\n",
                           strip_left, py, W - right, py);
        out << fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\" fill=\"#c60\">threshold {}</text>\n",
                           W - right - 4, py - 4, threshold_label(result.threshold));
    }
    out << fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">speedup over the reference (the median of "
                       "the rounds' ratios)</text>\n",
                       (left + W - right) / 2, H - 22);
    out << fmt::format("<text transform=\"translate(18 {}) rotate(-90)\" text-anchor=\"middle\">{} error against the "
                       "reference</text>\n",
                       (top + H - bottom) / 2, result.absolute ? "absolute" : "relative");

    // The Pareto front: no other timed point is both at least as fast and at
    // most as far off.
    std::vector<const Dot *> by_speed;
    for (const Dot &d : timed) by_speed.push_back(&d);
    std::sort(by_speed.begin(), by_speed.end(), [](const Dot *a, const Dot *b) {
        return a->speedup != b->speedup ? a->speedup > b->speedup : a->error < b->error;
    });
    std::vector<const Dot *> front;
    for (const Dot *d : by_speed)
        if (front.empty() || d->error < front.back()->error) front.push_back(d);
    if (front.size() > 1) {
        std::string points;
        // A staircase: from each point, the next one down is reached at its speed.
        for (std::size_t i = front.size(); i-- > 0;) {
            const double px = x.map(front[i]->speedup), py = py_of(front[i]->error);
            if (i + 1 < front.size()) points += fmt::format("{:.1f},{:.1f} ", px, py_of(front[i + 1]->error));
            points += fmt::format("{:.1f},{:.1f} ", px, py);
        }
        out << fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"#2ca02c\" stroke-width=\"1.5\"/>\n", points);
    }

    for (std::size_t i = 0; i < untimed.size(); ++i) {
        // Spread across the strip so that equal errors stay visible.
        const double px = strip_left + 10 + double((i * 7) % 41) / 40.0 * (strip_right - strip_left - 20);
        out << fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" fill=\"{}\" fill-opacity=\"0.6\"/>\n", px,
                           py_of(untimed[i].error), untimed[i].radius, untimed[i].color);
    }
    std::vector<Box> placed;
    // Labelled points last, so that they sit on top.
    std::stable_sort(timed.begin(), timed.end(), [](const Dot &a, const Dot &b) { return a.label.empty() > b.label.empty(); });
    for (const Dot &d : timed) {
        const double px = x.map(d.speedup), py = py_of(d.error);
        out << fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" fill=\"{}\"/>\n", px, py, d.radius, d.color);
        if (d.label.empty()) continue;
        const std::string text = d.error > 0 ? d.label : d.label + " (exact)";
        const double w = 7.0 * double(text.size());
        Box b{px + 8, py - 20, px + 8 + w, py - 6};
        if (b.x1 > W - right) b = {px - 8 - w, b.y0, px - 8, b.y1};
        for (int tries = 0; tries < 12 && std::any_of(placed.begin(), placed.end(), [&](const Box &o) { return o.overlaps(b); }); ++tries) {
            b.y0 += 14;
            b.y1 += 14;
        }
        placed.push_back(b);
        // A white edge keeps the label legible over other points.
        out << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"{}\" stroke=\"white\" stroke-width=\"3\" "
                           "paint-order=\"stroke\">{}</text>\n",
                           b.x0, b.y1 - 2, d.color, xml(text));
    }
    // Legend.
    const struct {
        const char *color, *text;
    } legend[] = {{kReference, "reference"}, {kLandmark, "landmark"}, {kChosen, "chosen"}, {kCandidate, "candidate"},
                  {kUntimed, "not timed"}};
    double ly = top + 16;
    for (const auto &l : legend) {
        if (l.color == kLandmark && result.landmarks.empty()) continue;
        out << fmt::format("<circle cx=\"{}\" cy=\"{:.1f}\" r=\"5\" fill=\"{}\"/>\n", left + 14, ly - 4, l.color);
        out << fmt::format("<text x=\"{}\" y=\"{:.1f}\">{}</text>\n", left + 24, ly, l.text);
        ly += 16;
    }
    out << fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#2ca02c\" stroke-width=\"1.5\"/>\n",
                       left + 8, ly - 4, left + 20, ly - 4);
    out << fmt::format("<text x=\"{}\" y=\"{:.1f}\">Pareto front</text>\n", left + 24, ly);
    out << "</svg>\n";
}

}  // namespace covrun
