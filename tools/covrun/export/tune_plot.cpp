// The plot of a search, drawn as the suite's plot is (plot_layout.h and
// svg_parts.h): every evaluated assignment's error against its speedup on
// log scales. Timed rows sit at their speedup with whiskers over its 95%
// interval; evaluations that were not timed sit in a strip of their own at
// the left; exact results lie in the band below the lowest decade; a filled
// marker passes the threshold, a hollow one fails it. The reference, the
// landmarks, the 1-minimal and the chosen assignment and the candidates are
// labelled, and the Pareto front of the timed passing rows is drawn when
// there is one.
#include "base/text_table.h"
#include "export/plot_layout.h"
#include "export/svg_parts.h"
#include "export/tune_exports.h"
#include "report/result_table.h"
#include "tune/tune_report.h"
#include "tune/strategies.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace covrun {

namespace {

using plot::Box;
using svg::xml;

enum Kind { reference, landmark, chosen, candidate, kinds };
constexpr const char *kKindNames[] = {"reference", "landmark", "chosen", "candidate"};
// One colour and one shape per kind.
constexpr std::size_t kKindColour[] = {6, 1, 3, 0};

struct TimedPoint {
    Kind kind;
    std::string label;
    double speedup, low, high;  // low, high: the speedup's 95% interval, or the speedup itself
    double error;               // 0: exact
    bool passes;
};

struct UntimedPoint {
    double error;
    bool passes;
};

std::optional<double> error_of(const TuneResult &result, const ErrorMetrics &e) {
    const auto v = result.absolute ? e.absolute : e.relative;
    if (!v || !std::isfinite(double(*v))) return std::nullopt;
    return double(*v);
}

// "ref", "a", "chosen, 1-minimal: x=f fx=f", "fx=f".
std::string label_of(const TuneResult &result, std::size_t i) {
    const TimedRow &r = result.timing.rows[i];
    const std::string shown = difference(result.quantities, r.assignment);
    std::vector<std::string> roles;
    if (r.reference) roles.push_back("ref");
    for (const auto &l : r.landmarks)
        if (l != "ref") roles.push_back(l);
    if (result.timing.chosen && *result.timing.chosen == i) roles.push_back("chosen");
    if (r.minimal) roles.push_back("1-minimal");
    std::string s;
    for (const auto &role : roles) s += (s.empty() ? "" : ", ") + role;
    if (r.reference) return s;
    return s.empty() ? shown : s + ": " + shown;
}

}  // namespace

void write_tune_plot(const TuneResult &result, std::ostream &out) {
    const ExperimentOptions &o = result.options;
    const char *kind_word = result.absolute ? "absolute" : "relative";

    std::vector<TimedPoint> timed;
    std::vector<UntimedPoint> untimed;
    std::size_t not_drawn = 0;
    const auto &rows = result.timing.rows;
    for (std::size_t i : table_order(result)) {
        const TimedRow &r = rows[i];
        const auto e = r.measured ? error_of(result, r.error) : std::nullopt;
        if (!e || !r.speedup) continue;
        const bool is_chosen = result.timing.chosen && *result.timing.chosen == i;
        const Kind k = r.reference ? reference : is_chosen ? chosen : !r.landmarks.empty() ? landmark : candidate;
        const double lo = r.speedup_ci95 ? r.speedup_ci95->low : *r.speedup;
        const double hi = r.speedup_ci95 ? r.speedup_ci95->high : *r.speedup;
        timed.push_back({k, label_of(result, i), *r.speedup, std::min(lo, *r.speedup), std::max(hi, *r.speedup), *e,
                         r.pass});
    }
    for (const Evaluation &ev : result.evaluations) {
        bool was_timed = false;
        for (const TimedRow &r : rows) was_timed |= r.measured && r.speedup && r.assignment == ev.assignment;
        if (was_timed) continue;
        if (const auto e = ev.failure ? std::nullopt : error_of(result, ev.error)) untimed.push_back({*e, ev.pass});
        else ++not_drawn;
    }

    // Frame: title lines, the strip of untimed evaluations, the data area
    // with the exact band under both, the legend to the right.
    const double font = 12, small = 11, strip_left = 84, strip_right = strip_left + 64, left = strip_right + 16,
                 right = left + o.plot_width;
    std::vector<svg::LegendEntry> legend;
    bool present[kinds] = {};
    for (const TimedPoint &p : timed) present[p.kind] = true;
    for (int k = 0; k < kinds; ++k)
        if (present[k])
            legend.push_back({svg::marker(kKindColour[k], svg::colour(kKindColour[k]), 0, 0, true), kKindNames[k]});
    legend.push_back({svg::marker(0, "#555", 0, 0, true), "filled: within the threshold"});
    legend.push_back({svg::marker(0, "#555", 0, 0, false), "hollow: beyond the threshold"});
    if (!untimed.empty()) legend.push_back({svg::marker(0, "#999", 0, 0, true, 3.5), "not timed (accuracy only)"});
    legend.push_back({fmt::format("<line x1=\"-12\" x2=\"12\" stroke=\"{}\" stroke-width=\"1.6\"/>",
                                  svg::kThresholdColour),
                      fmt::format("threshold ({})", kind_word)});
    legend.push_back({"<path d=\"M-10,0 L10,0 M-10,-3.5 L-10,3.5 M10,-3.5 L10,3.5\" stroke=\"#555\" fill=\"none\"/>",
                      "95% interval of the speedup"});
    std::vector<std::size_t> front_of_passing;
    std::vector<std::size_t> passing;
    {
        std::vector<double> speedup, error;
        for (std::size_t i = 0; i < timed.size(); ++i)
            if (timed[i].passes) {
                passing.push_back(i);
                speedup.push_back(timed[i].speedup);
                error.push_back(timed[i].error);
            }
        for (std::size_t f : plot::pareto_front(speedup, error)) front_of_passing.push_back(passing[f]);
    }
    const bool front = front_of_passing.size() > 1;
    if (front)
        legend.push_back({fmt::format("<line x1=\"-12\" x2=\"12\" stroke=\"#555\" {}/>", svg::kFrontDash),
                          "Pareto front (timed, passing)"});
    double legend_text = 0;
    for (const auto &e : legend) legend_text = std::max(legend_text, plot::text_width(e.text, font));
    const double lx = right + 24, lw = 40 + legend_text + 12, W = lx + lw + 16;

    // The strategy's own words, as the progress lines name it.
    const Strategy *const strategy = find_strategy(result.strategy);
    const std::string subtitle = fmt::format(
        "{} evaluation{} by {}; timed: {} run{} after {} warm-up{} each; threshold {} {} (delta {})",
        result.evaluations.size(), result.evaluations.size() == 1 ? "" : "s",
        strategy ? strategy->phase : result.strategy, o.runs, o.runs == 1 ? "" : "s",
        o.warmup, o.warmup == 1 ? "" : "s", threshold_label(result.threshold), kind_word, scientific(result.delta));
    const auto columns = [&](double width, double size) { return std::size_t(width / (0.62 * size)); };
    const auto subtitle_lines = wrap_words(subtitle, columns(W - strip_left - 16, font));
    const double top = 62 + 16 * double(subtitle_lines.size()), bottom = top + o.plot_height, gap = 12, band = 40;

    std::vector<double> errors;
    for (const TimedPoint &p : timed)
        if (p.error > 0) errors.push_back(p.error);
    for (const UntimedPoint &p : untimed)
        if (p.error > 0) errors.push_back(p.error);
    std::vector<double> lines;
    if (result.threshold > 0) lines.push_back(double(result.threshold));
    const plot::ErrorScale y = plot::error_scale(plot::error_decades(errors, lines), top, bottom, gap, band);
    double slo = 1, shi = 1;
    for (const TimedPoint &p : timed) slo = std::min(slo, p.low), shi = std::max(shi, p.high);
    const plot::LogScale x{slo / 1.12, shi * 1.12, left, right};

    std::vector<std::string> note;
    if (not_drawn)
        note = wrap_words(fmt::format("Not drawn: {} evaluation{} that failed or left no finite error.", not_drawn,
                                      not_drawn == 1 ? "" : "s"),
                          columns(W - 48, small));
    const double H = y.band_bottom + 60 + 15 * double(note.size());

    out << svg::document_start(W, H, font);
    out << svg::title_block(strip_left,
                            fmt::format("{}: {} error against speedup", xml(result.name),
                                        result.absolute ? "absolute" : "relative"),
                            subtitle_lines);

    // Grid, frames of the strip, the data and the exact band, ticks.
    const svg::Axes axes{x, y, strip_left, left, right, top, bottom, font};
    out << axes.grid();
    for (const auto &[x0, x1] : {std::pair{strip_left, strip_right}, std::pair{left, right}}) {
        out << fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{:.1f}\" fill=\"#f4f4f4\" "
                           "stroke=\"#333\"/>\n",
                           x0, y.band_top, x1 - x0, y.band_bottom - y.band_top);
        out << fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n", x0,
                           top, x1 - x0, bottom - top);
    }
    out << axes.tick_labels();
    out << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">not timed</text>\n",
                       (strip_left + strip_right) / 2, y.band_bottom + 17);
    out << axes.titles(kind_word, "the reference");

    std::vector<Box> obstacles;
    if (result.threshold > 0)
        out << axes.horizontal(result.threshold, strip_left, "threshold " + threshold_label(result.threshold),
                               fmt::format("stroke=\"{}\" stroke-width=\"1.6\"", svg::kThresholdColour),
                               svg::kThresholdColour, small, obstacles);

    if (front) {
        std::vector<std::pair<double, double>> points;
        for (std::size_t i : front_of_passing) points.push_back({timed[i].speedup, timed[i].error});
        out << axes.front(points, "#555", obstacles);
    }

    // The untimed evaluations, spread across their strip so that equal errors stay apart.
    for (std::size_t i = 0; i < untimed.size(); ++i) {
        const double px = strip_left + 8 + double((i * 7) % 41) / 40.0 * (strip_right - strip_left - 16);
        out << svg::marker(0, "#999", px, y(untimed[i].error), untimed[i].passes, 3.5) << '\n';
    }

    std::vector<svg::Axes::Whisker> whiskers;
    for (const TimedPoint &p : timed)
        whiskers.push_back({p.low, p.high, p.speedup, p.error, svg::colour(kKindColour[p.kind]), p.low != p.high});
    out << axes.whiskers(whiskers, obstacles);

    svg::PointLabels labels;
    // Candidates first, so that the labelled roles are drawn on top.
    std::vector<std::size_t> order(timed.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return (timed[a].kind == candidate) > (timed[b].kind == candidate); });
    for (std::size_t i : order) {
        const TimedPoint &p = timed[i];
        const double px = x(p.speedup), py = y(p.error);
        const std::size_t c = kKindColour[p.kind];
        out << svg::marker(c, svg::colour(c), px, py, p.passes, p.kind == chosen ? 6.5 : 5) << '\n';
        labels.add(px, py, p.label, axes.label_area(p.error), small, "; ");
    }
    out << svg::document_end(labels, obstacles, legend, lx, lw, top, note, y.band_bottom + 64, small);
}

}  // namespace covrun
