// The plot of a search, drawn as the suite's plot is (plot_layout.h and
// svg_parts.h): every evaluated assignment's error against its speedup on
// log scales. Timed rows sit at their speedup with whiskers over its 95%
// interval; evaluations that were not timed sit in a strip of their own at
// the left, each tagged by its place in the search's order and named in the
// key under the plot; exact results lie in the panel below the lowest
// decade, the whole plot's when no timed row has an error; a filled marker
// passes the threshold, a hollow one fails it. The reference, the
// landmarks, the 1-minimal and the chosen assignment and the candidates are
// labelled, and the Pareto front of the timed passing rows is drawn when
// there is one. The subtitle says what ran: the search, and the race as it
// went.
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

// The order matters: kKindNames and kKindColour are indexed by these values. The last enumerator
// is no kind of its own but their number, which sizes `present` and ends the legend loop in
// write_tune_plot.
enum Kind { reference, landmark, chosen, candidate, kinds };
constexpr const char *kKindNames[] = {"reference", "landmark", "chosen", "candidate"};
// One colour and one shape per kind.
constexpr std::size_t kKindColour[] = {6, 1, 3, 0};

// A row that has both a finite error and a speedup. write_tune_plot fills it so that low <=
// speedup <= high; low equal to high means there is no whisker to draw.
struct TimedPoint {
    Kind kind;
    std::string label;
    double speedup, low, high;  // low, high: the speedup's 95% interval, or the speedup itself
    double error;               // 0: exact
    bool passes;
};

struct UntimedPoint {
    std::size_t number;  // 1-based, in the order the search asked for evaluations
    std::string shown;   // its difference from the reference
    double error;
    bool passes;
};

// Picks the metric the search was asked for. Finiteness is tested after narrowing to double, so a
// long double beyond double's range counts as having no error, just as a missing one does.
std::optional<double> error_of(const TuneResult &result, const ErrorMetrics &e) {
    const auto v = result.absolute ? e.absolute : e.relative;
    if (!v || !std::isfinite(double(*v))) return std::nullopt;
    return double(*v);
}

// "ref", "a", "chosen, 1-minimal: x=f fx=f", "fx=f".
std::string label_of(const TuneResult &result, std::size_t i) {
    // `i` indexes result.timing.rows, not the list of plotted points, because it is also compared
    // with timing.chosen.
    const TimedRow &r = result.timing.rows[i];
    const std::string shown = difference(result.quantities, r.assignment);
    std::vector<std::string> roles;
    if (r.reference) roles.push_back("ref");
    // The reference's own role was added from r.reference above, so a landmark named "ref" is
    // skipped lest the label read "ref, ref".
    for (const auto &l : r.landmarks)
        if (l != "ref") roles.push_back(l);
    if (result.timing.chosen && *result.timing.chosen == i) roles.push_back("chosen");
    if (r.minimal) roles.push_back("1-minimal");
    std::string s;
    for (const auto &role : roles) s += (s.empty() ? "" : ", ") + role;
    // The reference is labelled by its roles alone; another row without a role shows just its
    // assignment.
    if (r.reference) return s;
    return s.empty() ? shown : s + ": " + shown;
}

// What ran: the search by the strategy table's name for it, and the race as
// it went, its rounds and warm-ups, and where the chosen one's figure comes
// from.
std::string subtitle(const TuneResult &result) {
    const Strategy *const strategy = find_strategy(result.strategy);
    const Timing &t = result.timing;
    const RaceSettings &race = result.race;
    const std::size_t n = result.evaluations.size();
    std::string s = fmt::format("{} evaluation{} by {}; timed in a race of {} round{} (at most {}) after {} warm-up{}",
                                n, n == 1 ? "" : "s", strategy ? strategy->phase : result.strategy, t.rounds,
                                t.rounds == 1 ? "" : "s", race.max_rounds, race.warmup, race.warmup == 1 ? "" : "s");
    if (t.reused) s += " (from the journal)";
    if (t.confirmation && t.confirmation->speedup) {
        const int k = t.confirmation->speedup->rounds;
        s += fmt::format(", the {} one's speedup from {} fresh round{}",
                         t.decision.kept_reference ? "best" : "chosen", k, k == 1 ? "" : "s");
    }
    return s + fmt::format("; threshold {} {} (delta {})", threshold_label(result.threshold),
                           result.absolute ? "absolute" : "relative", scientific(result.delta));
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
    for (std::size_t n = 0; n < result.evaluations.size(); ++n) {
        const Evaluation &ev = result.evaluations[n];
        bool was_timed = false;
        for (const TimedRow &r : rows) was_timed |= r.measured && r.speedup && r.assignment == ev.assignment;
        if (was_timed) continue;
        if (const auto e = ev.failure ? std::nullopt : error_of(result, ev.error))
            untimed.push_back({n + 1, difference(result.quantities, ev.assignment), *e, ev.pass});
        else ++not_drawn;
    }

    // Frame: title lines, the strip of untimed evaluations, the data area
    // with the exact band under both, the legend to the right.
    // The strip is as wide as its most crowded row of errors needs for
    // every point's tag beside it.
    std::vector<double> errors;
    for (const TimedPoint &p : timed)
        if (p.error > 0) errors.push_back(p.error);
    for (const UntimedPoint &p : untimed)
        if (p.error > 0) errors.push_back(p.error);
    std::vector<double> lines;
    if (result.threshold > 0) lines.push_back(double(result.threshold));
    const plot::Decades decades = plot::error_decades(errors, lines);
    const bool all_exact = !timed.empty() && std::none_of(timed.begin(), timed.end(), [](const TimedPoint &p) {
        return p.error > 0;
    });
    const double decades_height = plot::panel_heights(o.plot_height, 1, all_exact).decades;
    std::vector<double> strip_y;
    for (const UntimedPoint &p : untimed)
        if (p.error > 0)
            strip_y.push_back(plot::error_scale(decades, 0, decades_height, 0, 0)(p.error));
    const double tag_width = plot::text_width(fmt::format("#{}", result.evaluations.size()), 9);
    const double font = 12, small = 11, strip_left = 84,
                 strip_right = strip_left + plot::strip_width(strip_y, tag_width, 3.5, 9, 64, 320),
                 left = strip_right + 16, right = left + o.plot_width;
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
    const bool any_whisker =
        std::any_of(timed.begin(), timed.end(), [](const TimedPoint &p) { return p.low != p.high; });
    for (auto &[sample, text] : svg::whisker_legend(
             any_whisker ? std::vector{svg::WhiskerMeaning::ci95} : std::vector<svg::WhiskerMeaning>{}))
        legend.push_back({sample, text});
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

    const auto columns = [&](double width, double size) { return std::size_t(width / (0.62 * size)); };
    const auto subtitle_lines = wrap_words(subtitle(result), columns(W - strip_left - 16, font));

    double slo = 1, shi = 1;
    for (const TimedPoint &p : timed) slo = std::min(slo, p.low), shi = std::max(shi, p.high);
    const plot::LogScale x{slo / 1.12, shi * 1.12, left, right};
    // The exact rows' places: one row for each distinct speedup.
    std::vector<std::size_t> exact;
    std::vector<double> exact_x;
    for (std::size_t i = 0; i < timed.size(); ++i)
        if (!(timed[i].error > 0)) exact.push_back(i), exact_x.push_back(x(timed[i].speedup));
    const auto row_of = plot::exact_rows(exact_x);
    const std::size_t rows_needed = row_of.empty() ? 1 : *std::max_element(row_of.begin(), row_of.end()) + 1;
    const auto heights = plot::panel_heights(o.plot_height, rows_needed, all_exact);
    const double top = 62 + 16 * double(subtitle_lines.size()), bottom = top + heights.decades, gap = 12;
    const plot::ErrorScale y = plot::error_scale(decades, top, bottom, gap, heights.exact, rows_needed);
    std::vector<double> py(timed.size());
    for (std::size_t i = 0; i < timed.size(); ++i) py[i] = y(timed[i].error);
    for (std::size_t k = 0; k < exact.size(); ++k) py[exact[k]] = y.row(row_of[k]);

    // The body first: the labels and the notes under the plot depend on
    // what it covers.
    std::string body;
    // Grid, frames of the strip, the data and the exact panel, ticks.
    const svg::Axes axes{x, y, strip_left, left, right, top, bottom, font};
    body += axes.grid();
    for (const auto &[x0, x1] : {std::pair{strip_left, strip_right}, std::pair{left, right}}) {
        body += fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{:.1f}\" fill=\"#f4f4f4\" "
                            "stroke=\"#333\"/>\n",
                            x0, y.band_top, x1 - x0, y.band_bottom - y.band_top);
        body += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n",
                            x0, top, x1 - x0, bottom - top);
    }
    body += axes.tick_labels();
    body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">not timed</text>\n",
                        (strip_left + strip_right) / 2, y.band_bottom + 17);
    body += axes.titles(kind_word, "the reference");

    std::vector<plot::Obstacle> obstacles;
    if (result.threshold > 0)
        body += axes.horizontal(result.threshold, strip_left, "threshold " + threshold_label(result.threshold),
                                fmt::format("stroke=\"{}\" stroke-width=\"1.6\"", svg::kThresholdColour),
                                svg::kThresholdColour, small, obstacles);

    if (front) {
        std::vector<std::pair<double, double>> points;
        for (std::size_t i : front_of_passing) points.push_back({x(timed[i].speedup), py[i]});
        body += axes.front(points, "#555", obstacles);
    }

    // The untimed evaluations, each with its number, wherever in its strip
    // it and its tag find room; in the exact panel at any height.
    std::vector<plot::StripPoint> strip;
    for (const UntimedPoint &p : untimed) {
        const double tag = plot::text_width(fmt::format("#{}", p.number), 9);
        if (p.error > 0) {
            strip.push_back({{y(p.error)}, tag, {strip_left + 1, top + 1, strip_right - 1, bottom - 1}});
            continue;
        }
        std::vector<double> at;
        for (double h = y.band_middle(), step = 0; h - step > y.band_top + 4; step += 14) {
            at.push_back(h - step);
            if (step > 0) at.push_back(h + step);
        }
        strip.push_back({at, tag, {strip_left + 1, y.band_top + 1, strip_right - 1, y.band_bottom - 1}});
    }
    const auto slots = plot::strip_slots(strip, 3.5, 11, obstacles);
    std::vector<std::string> key;
    std::size_t unlabelled = 0;
    for (std::size_t i = 0; i < untimed.size(); ++i) {
        const UntimedPoint &p = untimed[i];
        body += svg::marker(0, "#999", slots[i].x, slots[i].y, p.passes, 3.5) + '\n';
        if (!slots[i].label) {
            ++unlabelled;
            continue;
        }
        body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"9\" fill=\"#555\">#{}</text>\n",
                            slots[i].label->x0, slots[i].label->y1 - 2, p.number);
        key.push_back(fmt::format("#{} {} {}", p.number, p.shown,
                                  p.passes ? "passes" : "fails"));
    }

    std::vector<svg::Axes::Whisker> whiskers;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const TimedPoint &p = timed[i];
        whiskers.push_back({p.low, p.high, p.speedup, py[i], svg::colour(kKindColour[p.kind]), p.low != p.high});
    }
    body += axes.whiskers(whiskers, obstacles);

    // Markers: candidates first, so that the labelled roles are drawn on
    // top; labels: the roles first, so that they take the nearest places.
    std::vector<std::size_t> order(timed.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return (timed[a].kind == candidate) > (timed[b].kind == candidate); });
    for (std::size_t i : order) {
        const TimedPoint &p = timed[i];
        const std::size_t c = kKindColour[p.kind];
        body += svg::marker(c, svg::colour(c), x(p.speedup), py[i], p.passes, p.kind == chosen ? 6.5 : 5) + '\n';
    }
    svg::PointLabels labels{{}, {}, small};
    std::vector<std::size_t> label_order = order;
    std::stable_partition(label_order.begin(), label_order.end(), [&](std::size_t i) { return timed[i].kind != candidate; });
    for (std::size_t i : label_order)
        labels.add(x(timed[i].speedup), py[i], timed[i].label, axes.label_area(timed[i].error), "; ");
    const svg::SetLabels set = svg::set_labels(labels, obstacles);

    std::vector<std::string> note;
    auto add_note = [&](const std::string &text) {
        for (auto &line : wrap_words(text, columns(W - 48, small))) note.push_back(line);
    };
    if (!set.key.empty()) add_note(fmt::format("Labels: {}", fmt::join(set.key, "; ")));
    if (!untimed.empty()) {
        constexpr std::size_t listed = 12;
        std::string text = "Not timed (#N: the search's N-th evaluation): ";
        for (std::size_t k = 0; k < std::min(key.size(), listed); ++k) text += (k ? "; " : "") + key[k];
        if (key.size() > listed) text += fmt::format("; {} more in the JSON's evaluations", key.size() - listed);
        if (unlabelled)
            text += fmt::format("{}{} not tagged, for want of room", key.empty() ? "" : "; ", unlabelled);
        add_note(text + ".");
    }
    if (not_drawn)
        add_note(fmt::format("Not drawn: {} evaluation{} that failed or left no finite error.", not_drawn,
                             not_drawn == 1 ? "" : "s"));
    const double H = y.band_bottom + 60 + 15 * double(note.size());

    out << svg::document_start(W, H, font);
    out << svg::title_block(strip_left,
                            fmt::format("{}: {} error against speedup", xml(result.name),
                                        result.absolute ? "absolute" : "relative"),
                            subtitle_lines);
    out << body << set.svg << svg::legend_box(legend, lx, top, lw)
        << svg::notes_below(note, y.band_bottom + 64, small) << "</svg>\n";
}

}  // namespace covrun
