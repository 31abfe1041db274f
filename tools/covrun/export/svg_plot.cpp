// The plot: each program's error against its speedup, log scales on both
// axes. Exact results sit in a band of their own below the lowest tick;
// a filled marker passes the tolerance the programs were checked against,
// a hollow one fails it; whiskers span the speedups of the fastest and the
// slowest run (those of points at the same error one under another); the
// Pareto front joins the passing points that no other passing point beats.
// Programs that cannot be drawn are named under it.
#include "base/text_table.h"
#include "export/exporter.h"
#include "export/svg_parts.h"
#include "export/plot_layout.h"
#include "report/result_table.h"
#include "values/check.h"
#include "values/tolerance.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace covrun {

namespace {

using plot::Box;

using svg::kFrontDash;
using svg::power_of_ten;
using svg::speed_tick_label;
using svg::xml;

// A threshold as a power of ten when it is one, else as written.
std::string threshold_text(long double t) {
    const double k = std::round(std::log10(double(t)));
    if (t > 0 && std::fabs(double(t) / std::pow(10.0, k) - 1) < 1e-9) return power_of_ten(int(k));
    return threshold_label(t);
}

// The host the runs were measured on, as the result records it.
std::string host_name(const ExperimentResult &result) {
    if (!result.context.host.empty()) return result.context.host;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "an unnamed host";
    return name;
}

// A threshold drawn as the tolerance: records carry the tolerance as a
// double, the thresholds as extended values.
bool is_tolerance(long double t, long double tolerance) { return std::fabs(t - tolerance) <= 1e-12L * tolerance; }

std::string marker(std::size_t family, double x, double y, bool filled) {
    return svg::marker(family, svg::colour(family), x, y, filled);
}

struct Drawn {
    std::string label;
    std::size_t family;
    double speedup, slowest, fastest;  // the median of the rounds' speedups, and their range
    double error;                      // 0: exact
    bool passes;                       // within the tolerance written into spec.cov
};

struct Gathered {
    std::vector<std::string> families;
    std::vector<Drawn> points;
    std::vector<std::string> not_drawn;  // "name (why)"
};

// The slowest and the fastest of the speedups of the single rounds: each
// run's kernel time against the reference's in the same round.
std::pair<double, double> speedup_range(const ProgramAnalysis &a, double speedup) {
    const ProgramResult *reference = nullptr;
    for (const ProgramResult &p : a.family->programs)
        if (p.spec.reference) reference = &p;
    double lo = speedup, hi = speedup;
    if (!reference) return {lo, hi};
    for (const RunRecord &r : a.program->runs)
        for (const RunRecord &ref : reference->runs)
            if (ref.round == r.round && r.kernel_ns > 0 && ref.kernel_ns > 0) {
                const double s = double(ref.kernel_ns) / double(r.kernel_ns);
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
    return {lo, hi};
}

Gathered gather(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows) {
    const ExperimentOptions &o = result.options;
    Gathered g;
    for (const ProgramAnalysis &a : rows) {
        const std::string &name = a.program->spec.variant;
        if (!a.measured) {
            const auto &why = a.program->failure ? a.program->failure : a.family->failure;
            // The reason's first line: what a program printed follows it.
            const std::string reason = why ? why->substr(0, why->find('\n')) : std::string("not measured");
            g.not_drawn.push_back(fmt::format("{} ({})", name, reason));
            continue;
        }
        const auto err = o.absolute ? a.error.absolute : a.error.relative;
        if (!err || !std::isfinite(double(*err))) {
            const auto &v = a.shown;
            const std::string entry = a.logged.size() > 1 ? fmt::format(" in entry #{}", a.worst_entry) : "";
            g.not_drawn.push_back(fmt::format("{} ({}{})", name,
                                              !v                     ? "no value"
                                              : computes_as_nan(*v)  ? "NaN result"
                                              : !is_finite(*v)       ? "infinite result"
                                                                     : "no finite error",
                                              entry));
            continue;
        }
        if (!a.speedup) {
            g.not_drawn.push_back(fmt::format("{} (no speedup: the reference was not timed)", name));
            continue;
        }
        auto it = std::find(g.families.begin(), g.families.end(), a.family->family);
        if (it == g.families.end()) it = g.families.insert(g.families.end(), a.family->family);
        // Within the tolerance by the rule of the threshold columns: each
        // entry within its own delta.
        const EntryTolerances tolerance{o.absolute ? Tolerance{0, o.tolerance} : Tolerance{o.tolerance, 0}, {}};
        const bool within = !first_failing(a.logged, a.family->ideal, entry_rules(tolerance, a.family->ideal));
        const auto [slowest, fastest] = speedup_range(a, *a.speedup);
        g.points.push_back({name, std::size_t(it - g.families.begin()), *a.speedup, slowest, fastest, double(*err),
                            within});
    }
    return g;
}

using svg::LegendEntry;

// Each family's Pareto front: indices of its passing points, slowest first.
std::vector<std::vector<std::size_t>> fronts(const Gathered &g) {
    std::vector<std::vector<std::size_t>> all(g.families.size());
    for (std::size_t fam = 0; fam < g.families.size(); ++fam) {
        std::vector<std::size_t> passing;
        std::vector<double> speedup, error;
        for (std::size_t i = 0; i < g.points.size(); ++i)
            if (g.points[i].family == fam && g.points[i].passes) {
                passing.push_back(i);
                speedup.push_back(g.points[i].speedup);
                error.push_back(g.points[i].error);
            }
        for (std::size_t f : plot::pareto_front(speedup, error)) all[fam].push_back(passing[f]);
    }
    return all;
}

constexpr const char *kTolerance = svg::kThresholdColour;

std::vector<LegendEntry> legend_of(const ExperimentOptions &o, const Gathered &g, bool any_front) {
    std::vector<LegendEntry> legend;
    for (std::size_t i = 0; i < g.families.size(); ++i) legend.push_back({marker(i, 0, 0, true), g.families[i]});
    legend.push_back({svg::marker(0, "#555", 0, 0, true), "filled: within the tolerance"});
    legend.push_back({svg::marker(0, "#555", 0, 0, false), "hollow: beyond the tolerance"});
    legend.push_back({fmt::format("<line x1=\"-12\" x2=\"12\" stroke=\"{}\" stroke-width=\"1.6\"/>", kTolerance),
                      fmt::format("tolerance ({} delta in spec.cov)", o.absolute ? "absolute" : "relative")});
    if (std::any_of(o.thresholds.begin(), o.thresholds.end(),
                    [&](long double t) { return t > 0 && !is_tolerance(t, o.tolerance); }))
        legend.push_back({"<line x1=\"-12\" x2=\"12\" stroke=\"#777\" stroke-dasharray=\"5 4\"/>", "other thresholds"});
    legend.push_back({"<path d=\"M-10,0 L10,0 M-10,-3.5 L-10,3.5 M10,-3.5 L10,3.5\" stroke=\"#555\" fill=\"none\"/>",
                      "speedup of the slowest to the fastest run"});
    if (any_front)
        legend.push_back({fmt::format("<line x1=\"-12\" x2=\"12\" stroke=\"#555\" {}/>", kFrontDash),
                          "Pareto front (passing points)"});
    return legend;
}

void write_plot_svg(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    const ExperimentOptions &o = result.options;
    const Gathered g = gather(result, rows);
    const auto front = fronts(g);
    const bool any_front = std::any_of(front.begin(), front.end(), [](const auto &f) { return f.size() > 1; });
    const auto legend = legend_of(o, g, any_front);
    const char *kind = o.absolute ? "absolute" : "relative";

    // Frame: title lines, the data area with the exact band under it, the
    // legend to the right, the note on what was not drawn at the foot.
    const double font = 12, small = 11, left = 84, right = left + o.plot_width;
    double legend_text = 0;
    for (const auto &e : legend) legend_text = std::max(legend_text, plot::text_width(e.text, font));
    const double lx = right + 24, lw = 40 + legend_text + 12, W = lx + lw + 16;
    std::string subtitle = fmt::format("{} measured run{} of each program after {} warm-up{}, on {}; tolerance {} {}",
                                       o.runs, o.runs == 1 ? "" : "s", o.warmup, o.warmup == 1 ? "" : "s",
                                       host_name(result), threshold_label(o.tolerance), kind);
    if (!result.times_comparable)
        subtitle += o.jobs > 1 ? fmt::format("; {} runs at a time: times not comparable", o.jobs)
                               : std::string("; gathered from records: times not comparable");
    const auto columns = [&](double width, double size) { return std::size_t(width / (0.62 * size)); };
    const auto subtitle_lines = wrap_words(subtitle, columns(W - left - 16, font));
    const double top = 62 + 16 * double(subtitle_lines.size()), bottom = top + o.plot_height, gap = 12, band = 40;

    std::vector<double> errors, lines;
    for (const Drawn &p : g.points)
        if (p.error > 0) errors.push_back(p.error);
    for (long double t : o.thresholds) lines.push_back(double(t));
    lines.push_back(double(o.tolerance));
    const plot::ErrorScale y = plot::error_scale(plot::error_decades(errors, lines), top, bottom, gap, band);
    double slo = 1, shi = 1;
    for (const Drawn &p : g.points) slo = std::min(slo, p.slowest), shi = std::max(shi, p.fastest);
    const plot::LogScale x{slo / 1.12, shi * 1.12, left, right};

    std::vector<std::string> note;
    if (!g.not_drawn.empty()) {
        std::string all = "Not drawn: ";
        for (std::size_t i = 0; i < g.not_drawn.size(); ++i) all += (i ? "; " : "") + g.not_drawn[i];
        note = wrap_words(all, columns(W - 2 * 24, small));
    }
    const double H = y.band_bottom + 60 + 15 * double(note.size());

    out << svg::document_start(W, H, font);
    // Title: what is plotted, how often it was measured, and where.
    out << svg::title_block(left, fmt::format("{} error against speedup", o.absolute ? "Absolute" : "Relative"),
                            subtitle_lines);

    // Grid, frames of the data and of the exact band, ticks.
    const svg::Axes axes{x, y, left, left, right, top, bottom, font};
    out << axes.grid();
    out << fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{:.1f}\" fill=\"#f4f4f4\" stroke=\"#333\"/>\n",
                       left, y.band_top, right - left, y.band_bottom - y.band_top);
    for (double v : axes.ticks)
        out << fmt::format("<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"#e0e0e0\"/>\n",
                           x(v), y.band_top + 1, y.band_bottom - 1);
    out << fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n", left,
                       top, right - left, bottom - top);
    out << axes.tick_labels();
    out << axes.titles(kind, "the ideal");

    // The horizontal lines: thresholds dashed and grey, the tolerance the
    // programs were checked against solid and red.
    std::vector<Box> obstacles;  // for the point labels: line labels, whiskers
    for (long double t : o.thresholds)
        if (t > 0 && !is_tolerance(t, o.tolerance))
            out << axes.horizontal(t, left, threshold_text(t), "stroke=\"#777\" stroke-dasharray=\"5 4\"", "#666", small,
                                   obstacles);
    if (o.tolerance > 0)
        out << axes.horizontal(o.tolerance, left, "tolerance " + threshold_text(o.tolerance),
                               fmt::format("stroke=\"{}\" stroke-width=\"1.6\"", kTolerance), kTolerance, small,
                               obstacles);

    // The fronts, under the points: programs of different families do not compete.
    for (std::size_t fam = 0; fam < front.size(); ++fam) {
        if (front[fam].size() < 2) continue;
        std::vector<std::pair<double, double>> points;
        for (std::size_t i : front[fam]) points.push_back({g.points[i].speedup, g.points[i].error});
        out << axes.front(points, svg::colour(fam), obstacles);
    }

    // Whiskers, markers, then the labels clear of them all.
    std::vector<svg::Axes::Whisker> whiskers;
    for (const Drawn &p : g.points)
        whiskers.push_back({p.slowest, p.fastest, p.speedup, p.error, svg::colour(p.family)});
    out << axes.whiskers(whiskers, obstacles);
    // Points that coincide (the references of several families, all exact
    // at speedup 1) share one label.
    svg::PointLabels labels;
    for (const Drawn &p : g.points) {
        const double px = x(p.speedup), py = y(p.error);
        out << marker(p.family, px, py, p.passes) << '\n';
        labels.add(px, py, p.label, axes.label_area(p.error), small, ", ");
    }
    out << svg::document_end(labels, obstacles, legend, lx, lw, top, note, y.band_bottom + 64, small);
}

}  // namespace

const Exporter svg_plot_exporter{"--plot", "Draw error against speedup to FILE: .svg, or .png and .pdf through rsvg-convert",
                                  OutputKind::picture, write_plot_svg};

}  // namespace covrun
