// The plot: each program's error against its speedup, log scales on both
// axes. Exact results sit in a band of their own below the lowest tick;
// a filled marker passes the tolerance the programs were checked against,
// a hollow one fails it; whiskers span the speedup's 95% interval, or with
// too few rounds for one, dashed, the speedups of the slowest and the
// fastest round (those of points at the same error one under another); the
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
#include <cstdint>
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
    double speedup, low, high;  // the median of the rounds' speedups, and its whisker
    svg::WhiskerMeaning whisker;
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
        const auto ci = a.speedup_ci95;
        g.points.push_back({name, std::size_t(it - g.families.begin()), *a.speedup,
                            ci ? std::min(ci->low, *a.speedup) : slowest, ci ? std::max(ci->high, *a.speedup) : fastest,
                            ci ? svg::WhiskerMeaning::ci95 : svg::WhiskerMeaning::range, double(*err), within});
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
    std::vector<svg::WhiskerMeaning> drawn;
    for (const Drawn &p : g.points)
        if (p.low != p.high) drawn.push_back(p.whisker);
    for (auto &[sample, text] : svg::whisker_legend(drawn)) legend.push_back({sample, text});
    if (any_front)
        legend.push_back({fmt::format("<line x1=\"-12\" x2=\"12\" stroke=\"#555\" {}/>", kFrontDash),
                          "Pareto front (passing points)"});
    return legend;
}

// "5 measured runs", or "3 to 5 measured runs" when some were cut short.
std::string runs_text(const std::vector<ProgramAnalysis> &rows, int asked) {
    std::size_t lo = SIZE_MAX, hi = 0;
    for (const ProgramAnalysis &a : rows)
        if (a.measured) lo = std::min(lo, a.program->runs.size()), hi = std::max(hi, a.program->runs.size());
    if (hi == 0) return fmt::format("{} measured run{}", asked, asked == 1 ? "" : "s");
    if (lo == hi) return fmt::format("{} measured run{}", lo, lo == 1 ? "" : "s");
    return fmt::format("{} to {} measured runs", lo, hi);
}

void write_plot_svg(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    const ExperimentOptions &o = result.options;
    const Gathered g = gather(result, rows);
    const auto front = fronts(g);
    const bool any_front = std::any_of(front.begin(), front.end(), [](const auto &f) { return f.size() > 1; });
    const auto legend = legend_of(o, g, any_front);
    const char *kind = o.absolute ? "absolute" : "relative";

    // Frame: title lines, the data area with the exact panel under it, the
    // legend to the right, the note on what was not drawn at the foot.
    const double font = 12, small = 11, left = 84, right = left + o.plot_width;
    double legend_text = 0;
    for (const auto &e : legend) legend_text = std::max(legend_text, plot::text_width(e.text, font));
    const double lx = right + 24, lw = 40 + legend_text + 12, W = lx + lw + 16;
    std::string subtitle = fmt::format("{} of each program after {} warm-up{}, on {}; tolerance {} {}",
                                       runs_text(rows, o.runs), o.warmup, o.warmup == 1 ? "" : "s",
                                       host_name(result), threshold_label(o.tolerance), kind);
    if (!result.times_comparable)
        subtitle += o.jobs > 1 ? fmt::format("; {} runs at a time: times not comparable", o.jobs)
                               : std::string("; gathered from records: times not comparable");
    const auto columns = [&](double width, double size) { return std::size_t(width / (0.62 * size)); };
    const auto subtitle_lines = wrap_words(subtitle, columns(W - left - 16, font));

    double slo = 1, shi = 1;
    for (const Drawn &p : g.points) slo = std::min(slo, p.low), shi = std::max(shi, p.high);
    const plot::LogScale x{slo / 1.12, shi * 1.12, left, right};
    // The exact results' rows, by their speedup.
    std::vector<std::size_t> exact;
    std::vector<double> exact_x;
    for (std::size_t i = 0; i < g.points.size(); ++i)
        if (!(g.points[i].error > 0)) exact.push_back(i), exact_x.push_back(x(g.points[i].speedup));
    const auto row_of = plot::exact_rows(exact_x);
    const std::size_t rows_needed = row_of.empty() ? 1 : *std::max_element(row_of.begin(), row_of.end()) + 1;
    const bool all_exact = !g.points.empty() && exact.size() == g.points.size();
    const auto heights = plot::panel_heights(o.plot_height, rows_needed, all_exact);
    const double top = 62 + 16 * double(subtitle_lines.size()), bottom = top + heights.decades, gap = 12;

    std::vector<double> errors, lines;
    for (const Drawn &p : g.points)
        if (p.error > 0) errors.push_back(p.error);
    for (long double t : o.thresholds) lines.push_back(double(t));
    lines.push_back(double(o.tolerance));
    const plot::ErrorScale y =
        plot::error_scale(plot::error_decades(errors, lines), top, bottom, gap, heights.exact, rows_needed);
    std::vector<double> py(g.points.size());
    for (std::size_t i = 0; i < g.points.size(); ++i) py[i] = y(g.points[i].error);
    for (std::size_t k = 0; k < exact.size(); ++k) py[exact[k]] = y.row(row_of[k]);

    // The body first: the labels and the notes under the plot depend on
    // what it covers.
    std::string body;
    // Grid, frames of the data and of the exact panel, ticks.
    const svg::Axes axes{x, y, left, left, right, top, bottom, font};
    body += axes.grid();
    body += fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{:.1f}\" fill=\"#f4f4f4\" stroke=\"#333\"/>\n",
                        left, y.band_top, right - left, y.band_bottom - y.band_top);
    for (double v : axes.ticks)
        body += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"#e0e0e0\"/>\n",
                            x(v), y.band_top + 1, y.band_bottom - 1);
    body += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n", left,
                        top, right - left, bottom - top);
    body += axes.tick_labels();
    body += axes.titles(kind, "the ideal");

    // The horizontal lines: thresholds dashed and grey, the tolerance the
    // programs were checked against solid and red.
    std::vector<plot::Obstacle> obstacles;  // for the point labels: lines, their labels, whiskers
    for (long double t : o.thresholds)
        if (t > 0 && !is_tolerance(t, o.tolerance))
            body += axes.horizontal(t, left, threshold_text(t), "stroke=\"#777\" stroke-dasharray=\"5 4\"", "#666",
                                    small, obstacles);
    if (o.tolerance > 0)
        body += axes.horizontal(o.tolerance, left, "tolerance " + threshold_text(o.tolerance),
                                fmt::format("stroke=\"{}\" stroke-width=\"1.6\"", kTolerance), kTolerance, small,
                                obstacles);

    // The fronts, under the points: programs of different families do not compete.
    for (std::size_t fam = 0; fam < front.size(); ++fam) {
        if (front[fam].size() < 2) continue;
        std::vector<std::pair<double, double>> points;
        for (std::size_t i : front[fam]) points.push_back({x(g.points[i].speedup), py[i]});
        body += axes.front(points, svg::colour(fam), obstacles);
    }

    // Whiskers, markers, then the labels clear of them all.
    std::vector<svg::Axes::Whisker> whiskers;
    for (std::size_t i = 0; i < g.points.size(); ++i) {
        const Drawn &p = g.points[i];
        whiskers.push_back({p.low, p.high, p.speedup, py[i], svg::colour(p.family), p.low != p.high, p.whisker});
    }
    body += axes.whiskers(whiskers, obstacles);
    // Points that coincide (the references of several families, all exact
    // at speedup 1) share one label.
    svg::PointLabels labels{{}, {}, small};
    for (std::size_t i = 0; i < g.points.size(); ++i) {
        const Drawn &p = g.points[i];
        body += marker(p.family, x(p.speedup), py[i], p.passes) + '\n';
        labels.add(x(p.speedup), py[i], p.label, axes.label_area(p.error), ", ");
    }
    const svg::SetLabels set = svg::set_labels(labels, obstacles);

    std::vector<std::string> note;
    auto add_note = [&](const std::string &head, const std::vector<std::string> &items) {
        if (items.empty()) return;
        std::string all = head;
        for (std::size_t i = 0; i < items.size(); ++i) all += (i ? "; " : "") + items[i];
        for (auto &line : wrap_words(all, columns(W - 2 * 24, small))) note.push_back(line);
    };
    add_note("Labels: ", set.key);
    add_note("Not drawn: ", g.not_drawn);
    const double H = y.band_bottom + 60 + 15 * double(note.size());

    out << svg::document_start(W, H, font);
    // Title: what is plotted, how often it was measured, and where.
    out << svg::title_block(left, fmt::format("{} error against speedup", o.absolute ? "Absolute" : "Relative"),
                            subtitle_lines);
    out << body << set.svg << svg::legend_box(legend, lx, top, lw)
        << svg::notes_below(note, y.band_bottom + 64, small) << "</svg>\n";
}

}  // namespace

const Exporter svg_plot_exporter{"--plot", "Draw error against speedup to FILE: .svg, or .png and .pdf through rsvg-convert",
                                  OutputKind::picture, write_plot_svg};

}  // namespace covrun
