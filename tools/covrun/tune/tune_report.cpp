/*
 * Turns a finished TuneResult into what the user reads: a table of the timed rows, the notes under
 * it and a separate list of warnings. write_tune_table picks the wide or the compact form, and
 * both take their row sequence from table_order, their accuracy cells from accuracy_of and their
 * closing sentences from tune_notes. Indices into result.timing.rows tie the parts together: the
 * chosen row, the best one, the rivals and the fallen ones are all named that way and looked up
 * without a range check. The result is passed by const reference and no state is kept between
 * calls, so the functions may be called in any order.
 */
#include "tune/tune_report.h"

#include "base/durations.h"
#include "base/text_table.h"
#include "report/result_table.h"
#include "report/statistics.h"
#include "report/time_spread.h"
#include "tune/search_bounds.h"
#include "tune/strategies.h"
#include "values/value_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace covrun {

// Gives a permutation of the row indices: references first, then other rows with landmarks, then
// the chosen row, then the rest by falling speedup. With a reference at 0, speedups 1.2, none and
// 1.5 at 1 to 3, and row 3 chosen, the order is 0, 3, 1, 2.
std::vector<std::size_t> table_order(const TuneResult &result) {
    const auto &rows = result.timing.rows;
    std::vector<std::size_t> order, rest;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].reference) order.push_back(i);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].reference && !rows[i].landmarks.empty()) order.push_back(i);
    const auto chosen = result.timing.chosen;
    // The chosen row may be the reference or a landmark and so be placed already; without the
    // search it would appear twice in the table.
    if (chosen && std::find(order.begin(), order.end(), *chosen) == order.end()) order.push_back(*chosen);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) rest.push_back(i);
    // A row without a speedup counts as 0 and sinks to the end. The sort is stable, so rows with
    // equal or missing speedups keep their timing order and the table comes out the same for the
    // same result.
    std::stable_sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) {
        return rows[a].speedup.value_or(0) > rows[b].speedup.value_or(0);
    });
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

// Joins the labels of row i with ", ", as in "ref, chosen"; a row with no role gives an empty
// string, which leaves its first cell blank. A reference whose landmarks also list "ref" shows the
// word once.
std::string row_roles(const TuneResult &result, std::size_t i) {
    const TimedRow &r = result.timing.rows[i];
    std::vector<std::string> roles;
    if (r.reference) roles.push_back("ref");
    for (const auto &l : r.landmarks)
        if (!(r.reference && l == "ref")) roles.push_back(l);
    if (result.timing.chosen && *result.timing.chosen == i) roles.push_back("chosen");
    if (r.minimal) roles.push_back("minimal");
    // "candidate" is the weakest label, so it gives way to "minimal" and "chosen" and appears when
    // neither of them applies.
    if (r.candidate && !r.minimal && !(result.timing.chosen && *result.timing.chosen == i)) roles.push_back("candidate");
    std::string s;
    for (const auto &role : roles) s += (s.empty() ? "" : ", ") + role;
    return s;
}

// Names the tolerance in as few words as it needs: "rel R" for a relative part alone, "abs A" for
// an absolute part alone, "rel R + abs A" for both. Tolerances set per entry add a suffix, since
// the label then no longer describes the whole judgement.
std::string tolerance_label(const EntryTolerances &tolerance) {
    const Tolerance &t = tolerance.all;
    std::string label;
    if (t.rtol > 0 || t.atol == 0) label = "rel " + threshold_label(t.rtol);
    if (t.atol > 0) label += (label.empty() ? "abs " : " + abs ") + threshold_label(t.atol);
    // With both parts zero the first test has already written a relative label; it is replaced
    // here, because an exact match is stated as an absolute error of 0.
    if (t.rtol == 0 && t.atol == 0) label = "abs 0";
    if (!tolerance.by_entry.empty()) label += " + per entry";
    return label;
}

namespace {

// Keeps an error that is not known, "-", apart from one that is exactly zero, "0"; other values go
// into scientific form.
std::string error_text(const std::optional<long double> &e) {
    return !e ? std::string("-") : *e == 0 ? std::string("0") : scientific(*e, 3);
}

// The accuracy of a row: from its timed runs, else from its evaluation.
struct RowAccuracy {
    // The pointers borrow from the TimedRow given to accuracy_of, so the row must outlive this
    // object. The pointer and the optional behind it are separate matters: accuracy_of sets the
    // pointer, yet the optional may still be empty.
    const std::optional<Image> *shown = nullptr;
    const ErrorMetrics *error = nullptr;
    bool pass = false;
    bool below_print_unit = false;
    const std::optional<EntryRule> *rule = nullptr;
    // A bound judges the value itself: the cell shows it beside the bound.
    std::string text(bool absolute) const {
        // For a one-sided rule the error plays no part, and `absolute` is ignored: both error
        // cells of the wide table then hold the same text. At most 1 with a value of 0.5 is shown
        // with "≤", a value of 2 with ">". A NaN compares false and so gets the sign of a missed
        // bound. Without a shown value the text falls back to the error.
        if (*rule && (*rule)->side != Side::both && *shown) {
            const long double v = value_of(**shown), bound = (*rule)->limit;
            const char *relation = (*rule)->side == Side::at_most ? (v <= bound ? "≤" : ">") : (v >= bound ? "≥" : "<");
            return fmt::format("{} {} {}", scientific(v), relation, scientific(bound));
        }
        // The print-unit text replaces the figure for the absolute and the relative error alike.
        return below_print_unit ? kBelowPrintUnit : error_text(absolute ? error->absolute : error->relative);
    }
};
// A measured row uses its own figures even where they hold no shown value; the evaluation stands
// in for rows that were not measured, and then needs a shown value. An empty result makes the
// callers print "-" in the accuracy cells. The result points into r and must not outlive it.
std::optional<RowAccuracy> accuracy_of(const TimedRow &r) {
    if (r.measured) return RowAccuracy{&r.shown, &r.error, r.pass, r.below_print_unit, &r.rule};
    if (r.screening && r.screening->shown)
        return RowAccuracy{&r.screening->shown, &r.screening->error, r.screening->pass, r.screening->below_print_unit,
                           &r.screening->rule};
    return std::nullopt;
}

// The verdict column is headed by the tolerance itself, so that "pass" and "FAIL" can be read
// against it.
std::string verdict_header(const TuneResult &result) { return tolerance_label(result.tolerance); }

std::optional<std::pair<double, double>> pair_of(const std::optional<Interval> &i) {
    if (!i) return std::nullopt;
    return std::pair{i->low, i->high};
}

// What the compact table gives up, step by step, when the width is short.
struct TuneShape {
    bool kernel_interval = true;
    bool speedup_interval = true;
    bool roomy = true;  // two spaces between columns, else one
};
// The order is the order of sacrifice, tried from first to last: the kernel interval goes, then
// the speedup interval, then the wider gaps. The last shape is used even when the table still does
// not fit.
constexpr TuneShape tune_steps[] = {
    {true, true, true}, {false, true, true}, {false, false, true}, {false, false, false}};

// The assignment column as the intervals give way to it, and the narrowest
// it becomes before the table overflows.
constexpr std::size_t kWantedAssignmentWidth = 40;
constexpr std::size_t kMinAssignmentWidth = 16;

// The words of an assignment that fit in `width` columns, and how many were
// left out: "x=f h=f +12 more".
std::string cut_assignment(const std::string &text, std::size_t width) {
    if (width == 0) return "";  // the column as narrow as its heading, to measure the others
    if (display_width(text) <= width) return text;
    std::vector<std::string> words;
    // "all f except" stays whole: cut, it would read as "all f".
    std::size_t start = 0;
    if (text.rfind("all ", 0) == 0 && text.find(" except ") != std::string::npos) {
        // " except " is 8 characters long, so start is the first character after it, and the
        // stored prefix ends one character earlier to drop the trailing blank. The joining loop
        // below puts that blank back.
        start = text.find(" except ") + 8;
        words.push_back(text.substr(0, start - 1));
    }
    // Splits at single blanks. For the last word find() gives npos, the minimum makes that the
    // text's size, and p then steps past the end and stops the loop.
    for (std::size_t p = start; p < text.size();) {
        const std::size_t e = std::min(text.find(' ', p), text.size());
        words.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    // With an "all ... except" prefix the first word is that prefix, and it is kept even if it is
    // too wide. Otherwise every word may go.
    const std::size_t least = start ? 1 : 0;
    // Starts at one word fewer than the full text, which is already known to be too wide, and
    // drops words from the end until the rest fits. For "x=f h=f y=f" at width 10, "x=f h=f +1
    // more" and "x=f +2 more" are too wide, so "+3 more" is returned. At the least number of words
    // the string is returned whatever its width.
    for (std::size_t keep = words.size(); keep-- > least;) {
        std::string s;
        for (std::size_t i = 0; i < keep; ++i) s += words[i] + " ";
        s += fmt::format("+{} more", words.size() - keep);
        if (display_width(s) <= width || keep == least) return s;
    }
    // Reached when there is nothing to leave out, as with a prefix that no word follows: the loop
    // above does not run then.
    return text;
}

// The speedup's column names what it compares: the kernel's wall time, the
// process's CPU time or its cycles.
std::string speedup_header(Metric metric) {
    return metric == Metric::kernel ? "speedup" : metric == Metric::cpu ? "CPU speedup" : "cycle speedup";
}

// Builds the whole table for one shape and one assignment width; write_tune_table calls it once to
// measure and once for the result. Heads, alignments and cells are three parallel lists, so a new
// column has to go in at the same position in each of them.
TextTable compact_tune_table(const TuneResult &result, const TuneShape &shape, std::size_t assignment_width) {
    std::vector<std::string> heads{"", "assignment", result.absolute ? "abs. err" : "rel. err", verdict_header(result),
                                   "kernel", speedup_header(result.race.metric)};
    std::vector<Align> aligns{Align::left, Align::left, Align::right, Align::left, Align::right, Align::right};
    // With several inputs, the one each row's entry comes from.
    const bool inputs = result.inputs.size() > 1;
    // The input column goes in after the assignment, at index 2; the cell is pushed at the
    // matching point in the row loop below.
    if (inputs) {
        heads.insert(heads.begin() + 2, "input");
        aligns.insert(aligns.begin() + 2, Align::right);
    }
    TextTable t(heads, aligns);
    if (!shape.roomy)
        for (std::size_t c = 1; c < heads.size(); ++c) t.set_gap(c, 1);
    for (std::size_t i : table_order(result)) {
        const TimedRow &r = result.timing.rows[i];
        std::vector<std::string> c{row_roles(result, i),
                                   cut_assignment(difference(result.quantities, r.assignment), assignment_width)};
        // The stored index starts at 0 and is shown from 1, which matches the numbering of the
        // "inputs" note in tune_notes. A row with no evaluation, or none that names an input,
        // shows "-".
        if (inputs) c.push_back(r.screening && r.screening->input ? std::to_string(*r.screening->input + 1) : "-");
        const auto acc = accuracy_of(r);
        c.push_back(acc ? acc->text(result.absolute) : "-");
        c.push_back(acc ? (acc->pass ? "pass" : "FAIL") : "-");
        // An unmeasured row has no times, but its accuracy cells may still be filled from its
        // evaluation. Exactly two cells are added, to keep the column count the same as for
        // measured rows.
        if (!r.measured) {
            c.insert(c.end(), {"FAILED", "-"});
        } else {
            c.push_back(r.kernel.valid ? duration_with_interval(r.kernel.median, shape.kernel_interval
                                                                                     ? pair_of(r.kernel_ci95)
                                                                                     : std::nullopt)
                                       : std::string("-"));
            // A missing speedup has two readings: "not comparable" when the row records a reason,
            // "-" when it does not. The interval is passed on where the shape still has room for
            // it.
            c.push_back(r.speedup ? speedup_with_interval(*r.speedup, shape.speedup_interval ? pair_of(r.speedup_ci95)
                                                                                             : std::nullopt)
                                  : std::string(r.incomparable ? "not comparable" : "-"));
        }
        t.add(c);
    }
    return t;
}

void render_notes(const std::vector<std::string> &notes, std::size_t width, std::ostream &out) {
    for (const auto &note : notes)
        for (const auto &line : wrap_words(note, width)) out << line << '\n';
}

}  // namespace

// The positions matter: tune_wide_cells pushes its cells in this order, and write_tune_table sets
// alignments by index. There are eight columns, or nine when several inputs add one at index 2.
std::vector<std::string> tune_wide_header(const TuneResult &result) {
    std::vector<std::string> h{"", "assignment", "token", "abs. error", "rel. error", verdict_header(result),
                               "kernel: median (95% CI) [min .. max]",
                               speedup_header(result.race.metric) + " (95% CI)"};
    if (result.inputs.size() > 1) h.insert(h.begin() + 2, "input");
    return h;
}

// Fills one row of the wide table, with every quantity, the token and both errors where the
// compact table has the differences and one error. Each path yields as many cells as
// tune_wide_header has columns, including the early return for an unmeasured row.
std::vector<std::string> tune_wide_cells(const TuneResult &result, std::size_t i) {
    const TimedRow &r = result.timing.rows[i];
    std::vector<std::string> c{row_roles(result, i), compact(result.quantities, r.assignment)};
    if (result.inputs.size() > 1)
        c.push_back(r.screening && r.screening->input ? std::to_string(*r.screening->input + 1) : "-");
    const auto acc = accuracy_of(r);
    if (acc) {
        c.push_back(*acc->shown ? token_of(**acc->shown) : std::string("-"));
        c.push_back(acc->text(true));
        c.push_back(acc->text(false));
        c.push_back(acc->pass ? "pass" : "FAIL");
    } else {
        // Four dashes stand for the token, the two errors and the verdict.
        c.insert(c.end(), {"-", "-", "-", "-"});
    }
    if (!r.measured) {
        c.insert(c.end(), {"FAILED", "-"});
        return c;
    }
    // Three forms, from least to most known: no valid time gives "-", a time without a bootstrap
    // interval gives median and range, and one with it gives median, interval and range.
    c.push_back(!r.kernel.valid ? std::string("-")
                : r.kernel_ci95 ? format_duration_interval(r.kernel.median, r.kernel_ci95->low, r.kernel_ci95->high,
                                                           r.kernel.min, r.kernel.max)
                                : format_duration_range(r.kernel.median, r.kernel.min, r.kernel.max));
    c.push_back(r.speedup ? speedup_with_interval(*r.speedup, pair_of(r.speedup_ci95))
                          : std::string(r.incomparable ? "not comparable" : "-"));
    return c;
}

// The wide form ignores `width`: its table is not narrowed and its notes are written one to a
// line, unwrapped. The compact form tries the shapes of tune_steps until the table fits and the
// assignments have enough room, then wraps its notes to the same width.
void write_tune_table(const TuneResult &result, std::ostream &out, std::size_t width) {
    if (result.options.wide) {
        const auto header = tune_wide_header(result);
        std::vector<Align> align(header.size(), Align::left);
        // The input column sits at index 2 and pushes the later ones along by one. The indices in
        // the next line are those without it: both errors, the kernel time and the speedup.
        const std::size_t shift = result.inputs.size() > 1 ? 1 : 0;
        for (std::size_t c : {3, 4, 6, 7}) align[c + shift] = Align::right;
        if (shift) align[2] = Align::right;
        TextTable t(header, align);
        for (std::size_t i : table_order(result)) t.add(tune_wide_cells(result, i));
        t.render(out);
        for (const auto &n : tune_notes(result)) out << n << '\n';
        return;
    }
    // The intervals go before the assignments shrink below what tells them apart.
    std::size_t longest = 0;
    for (const TimedRow &r : result.timing.rows)
        longest = std::max(longest, display_width(difference(result.quantities, r.assignment)));
    // The room worth giving up intervals for. If the longest assignment takes 12 columns, 12 are
    // enough; if it takes 100, the search settles for 40 and the text is cut.
    const std::size_t wanted = std::min(longest, kWantedAssignmentWidth);
    std::optional<TextTable> table;
    for (const TuneShape &shape : tune_steps) {
        // The assignment column takes what the other columns leave.
        const std::size_t rest = compact_tune_table(result, shape, 0).width() - std::string_view("assignment").size();
        // The sizes are unsigned: without the test, a rest larger than the width would wrap round
        // to a huge room.
        const std::size_t room = width > rest ? width - rest : 0;
        // The minimum wins over the width, so on a narrow terminal the table overflows instead of
        // cutting the assignments to almost nothing.
        table = compact_tune_table(result, shape, std::max(room, kMinAssignmentWidth));
        // Fitting alone is not enough, because a table also fits when its assignments have been
        // cut hard; the room has to reach the wanted width as well. If no shape meets both
        // conditions, the table of the last one is kept.
        if (table->width() <= width && room >= wanted) break;
    }
    table->render(out);
    render_notes(tune_notes(result), width, out);
}

// Chooses the width by the stream's identity, comparing addresses: std::cout and std::cerr are
// measured through their file descriptors, while another stream, such as one to a file or a
// string, gets the default width.
void write_tune_table(const TuneResult &result, std::ostream &out) {
    const std::size_t width = &out == &std::cout   ? output_width(STDOUT_FILENO)
                              : &out == &std::cerr ? output_width(STDERR_FILENO)
                                                   : default_output_width;
    write_tune_table(result, out, width);
}

namespace {

// Without an interval the text says so, so that a bare ratio is not taken for a firm one. A
// missing speedup prints as 0.00×.
std::string speedup_text(const TimedRow &r) {
    return r.speedup_ci95 ? fmt::format("{:.2f}× ({:.2f}–{:.2f})", r.speedup.value_or(0), r.speedup_ci95->low,
                                        r.speedup_ci95->high)
                          : fmt::format("{:.2f}× (too few rounds for an interval)", r.speedup.value_or(0));
}

// The reference stands: nothing was shown faster than it.
template <typename Shown>
std::string kept_reference_note(const TuneResult &result, const Shown &shown) {
    // decision.best must hold a value here; choice_note tests it before the call. A row with a
    // selection is described by the confirmation's rounds, one without by the race's.
    const TimedRow &best = result.timing.rows[*result.timing.decision.best];
    return fmt::format("chosen: the reference, nothing shown faster; the best, {}, {} {}", shown(best.assignment),
                       speedup_text(best),
                       best.selection ? "in the confirmation's fresh rounds" : "in the race");
}

}  // namespace

// Explains the choice in one sentence that grows by clauses. No choice and a kept reference return
// early; otherwise the reason comes first, followed by the assignments that could not be compared,
// those whose confirmation failed, those within the margin and those left uncertain.
std::string choice_note(const TuneResult &result) {
    const auto &q = result.quantities;
    // Every quantity with --wide; else only those that differ from the reference's.
    auto shown = [&](const Assignment &a) { return result.options.wide ? compact(q, a) : difference(q, a); };
    const auto &rows = result.timing.rows;
    const Decision &d = result.timing.decision;
    // These are gathered before any return because the remark belongs to each outcome: even
    // "chosen: none" has to tell that assignments passed and were left without a speedup.
    std::vector<std::string> incomparable;
    for (const Rival &r : d.rivals)
        if (r.standing == Rival::Standing::incomparable)
            incomparable.push_back(fmt::format("{} ({})", shown(rows[r.row].assignment),
                                               rows[r.row].incomparable.value_or("no speedup")));
    const std::string not_compared =
        incomparable.empty() ? std::string()
                             : fmt::format("; NOT COMPARED: {} {} no speedup and cannot be compared: {}",
                                           incomparable.size(), incomparable.size() == 1 ? "passing one has" : "passing ones have",
                                           fmt::join(incomparable, ", "));
    // "No timed assignment passed" is said when no rival is incomparable; otherwise the clause
    // that lists those rivals takes its place, since they did pass.
    if (!result.timing.chosen)
        return incomparable.empty() ? "chosen: none (no timed assignment passed)" : "chosen: none" + not_compared;
    // Both conditions are needed, as the note describes the best row. A kept reference without a
    // best one goes on to the general wording below.
    if (d.kept_reference && d.best) return kept_reference_note(result, shown) + not_compared;
    const std::size_t chosen = *result.timing.chosen;
    const double tie = result.tie;
    std::string why = "chosen: " + shown(rows[chosen].assignment);
    // Finds the chosen row's own entry among the rivals, whose ratio interval the equivalence
    // wording quotes. It stays null when the chosen row is not listed.
    const Rival *equal = nullptr;
    for (const Rival &r : d.rivals)
        if (r.row == chosen) equal = &r;
    // The equivalence is claimed when another row was fastest and the interval that supports the
    // claim is there to be printed. With a tie of 0.02 the text reads "within 1 ± 0.02". In the
    // other cases the wording depends on whether the decision was resolved.
    if (d.fastest && *d.fastest != chosen && equal && equal->ratio && equal->ratio->ci95)
        why += fmt::format(", equivalent to the fastest passing one ({}, {:.2f}×): the 95% interval of their ratio "
                           "round by round, ({:.3f}–{:.3f}), lies within 1 ± {:g}, and it lowers fewer quantities",
                           shown(rows[*d.fastest].assignment), rows[*d.fastest].speedup.value_or(0),
                           equal->ratio->ci95->low, equal->ratio->ci95->high, tie);
    else
        why += d.resolved ? fmt::format(", the fastest passing one; every other is shown slower, or within 1 ± {:g} "
                                        "of it with no fewer lowered quantities",
                                        tie)
                          : ", the fastest passing one by median";
    why += not_compared;
    for (std::size_t f : result.timing.fallen)
        why += fmt::format("; {} was chosen before it, but a run of its confirmation failed", shown(rows[f].assignment));
    // Assignments that are simpler than the chosen one but were not shown equivalent. A tie of
    // 0.02 makes the clause read "at most 1.02× as fast". An entry without a ratio interval is
    // left out, because the clause consists of those figures.
    std::vector<std::string> margin;
    for (const Rival &r : d.rivals)
        if (r.standing == Rival::Standing::within_margin && r.ratio && r.ratio->ci95)
            margin.push_back(fmt::format("{} ({:.3f} ({:.3f}–{:.3f}))", shown(rows[r.row].assignment),
                                         r.ratio->estimate, r.ratio->ci95->low, r.ratio->ci95->high));
    if (!margin.empty())
        why += fmt::format("; {} {} fewer lowered quantities but, not shown equivalent, at most {:g}× as fast "
                           "as the chosen one, within the margin: {}",
                           margin.size(), margin.size() == 1 ? "other has" : "others have", 1 + tie,
                           fmt::join(margin, ", "));
    // Unlike the margin list, this one keeps entries without an interval and marks them "(too few
    // rounds)": the lack of data is itself the reason that they are unresolved.
    std::vector<std::string> open;
    for (const Rival &r : d.rivals)
        if (r.standing == Rival::Standing::unresolved)
            open.push_back(r.ratio && r.ratio->ci95
                               ? fmt::format("{} ({:.3f} ({:.3f}–{:.3f}))", shown(rows[r.row].assignment),
                                             r.ratio->estimate, r.ratio->ci95->low, r.ratio->ci95->high)
                               : fmt::format("{} (too few rounds)", shown(rows[r.row].assignment)));
    if (!open.empty()) {
        why += fmt::format("; UNCERTAIN: {} {} neither shown slower nor within 1 ± {:g} of it: {}", open.size(),
                           open.size() == 1 ? "other is" : "others are", tie, fmt::join(open, ", "));
        // The upper figure is given as part of the uncertainty clause, so it is not printed when
        // no rival is unresolved.
        if (d.could_be_faster)
            why += fmt::format("; {} may be up to {:.2f}× as fast as the chosen one", open.size() == 1 ? "it" : "one",
                               *d.could_be_faster);
    }
    return why;
}

// Takes the highest load seen before or after any phase, names the phase it belongs to, and warns
// when it exceeds the number of cores. On 8 cores a peak of 8.0 is silent and one of 8.3 warns.
// With 0 cores there is nothing to compare with, and no warning is made.
std::optional<Warning> load_warning(const TuneResult &result) {
    const unsigned cores = result.context.cores;
    double most = 0;
    std::string phase;
    // A load that could not be read is skipped. The comparison is strict, so of two phases with
    // the same peak the earlier one is named.
    for (const PhaseLoad &l : result.timing.loads)
        for (const auto &v : {l.before, l.after})
            if (v && *v > most) {
                most = *v;
                phase = l.phase;
            }
    if (cores == 0 || most <= double(cores)) return std::nullopt;
    return Warning{std::nullopt, "loaded",
                   fmt::format("the load average reached {:.1f} on {} cores during the {}: the speedups describe a "
                               "loaded machine, and may differ on a quiet one.",
                               most, cores, phase)};
}

// Lists the measured rows whose kernel times spread far more than their CPU times, a sign of
// waiting and not of varying work. Rows are visited in table order, so the reference and the
// landmarks are named before the others.
std::optional<Warning> wall_spread_warning(const TuneResult &result) {
    if (result.race.metric == Metric::cpu) return std::nullopt;  // the ratios leave the waiting out already
    std::vector<std::string> rows;
    for (std::size_t i : table_order(result)) {
        const TimedRow &r = result.timing.rows[i];
        const auto s = r.measured ? time_spread(r.runs) : std::nullopt;
        if (!s || !wall_varies_more(*s)) continue;
        // The deviations are fractions and are printed as percentages: 0.034 becomes 3.4%.
        rows.push_back(fmt::format("{} (kernel {}–{}, deviation {:.1f}% of the median; CPU {}–{}, {:.1f}%)",
                                   r.reference ? std::string("ref") : difference(result.quantities, r.assignment),
                                   format_duration(s->kernel_min), format_duration(s->kernel_max), 100 * s->kernel,
                                   format_duration(s->cpu_min), format_duration(s->cpu_max), 100 * s->cpu));
    }
    if (rows.empty()) return std::nullopt;
    // Three rows are spelled out and the rest are counted: five rows give three entries and "and 2
    // more", while the sentence itself still states 5 rows.
    const std::size_t shown = std::min<std::size_t>(rows.size(), 3);
    const std::string listed = fmt::format("{}{}", fmt::join(rows.begin(), rows.begin() + long(shown), "; "),
                                           rows.size() > shown ? fmt::format("; and {} more", rows.size() - shown) : "");
    // The advice depends on the thread count because --metric cpu adds up the time of all threads,
    // which would hide what a multithreaded program gains by running them in parallel.
    const std::string advice =
        result.threads.count > 1
            ? "the runs waited for cores that other processes held: with several threads the CPU time adds them up, "
              "so give the program a quieter machine or --pin"
            : "the runs waited for cores that other processes held, which the CPU time leaves out: for a "
              "single-threaded program, --metric cpu compares what it computed";
    return Warning{std::nullopt, "wall_varies",
                   fmt::format("the kernel times vary far more than the CPU times of the same runs ({} {}: {}); {}.",
                               rows.size(), rows.size() == 1 ? "row" : "rows", listed, advice)};
}

// Makes two independent checks: whether the accuracy jobs asked for more cores than there are, and
// whether a program taken to be single-threaded used more than one core.
std::vector<Warning> thread_warnings(const TuneResult &result) {
    std::vector<Warning> out;
    const int jobs = result.times.jobs, threads = result.threads.count;
    // Four jobs of 4 threads ask for 16 cores and so exceed 8. A single job is exempt, since a
    // lower --jobs could not help it, and so is a machine whose core count is not positive.
    if (result.cores > 0 && jobs > 1 && jobs * threads > result.cores)
        out.push_back({std::nullopt, "oversubscribed",
                       fmt::format("{} accuracy jobs of {} threads each asked for {} cores of {}: the evaluations "
                                   "took turns on them; --jobs {} fits.",
                                   jobs, threads, jobs * threads, result.cores, accuracy_jobs(result.cores, threads))});
    // Nothing said how many threads it runs, but its runs used more than a core.
    const auto reference = std::find_if(result.timing.rows.begin(), result.timing.rows.end(),
                                        [](const TimedRow &r) { return r.reference; });
    // Applies to the default alone: a user who gave a count of 1 is not contradicted. The
    // reference is the row examined, and without one the check is skipped.
    if (threads == 1 && result.threads.from == "default" && reference != result.timing.rows.end()) {
        std::vector<double> used;
        // Runs without a CPU time are left out, and the test of the wall time keeps the division
        // from being by zero. A run with 3.8 s of CPU time in 1 s of wall time contributes 3.8.
        for (const RunRecord &r : reference->runs)
            if (r.cpu_ns && r.wall_ns > 0) used.push_back(double(*r.cpu_ns) / double(r.wall_ns));
        // The median keeps one odd run from raising the warning by itself.
        if (!used.empty() && median_of(used) > kThreadedCpuPerWall)
            out.push_back({std::nullopt, "threads",
                           fmt::format("the reference's runs took {:.1f} times as much CPU time as wall time: it runs "
                                       "several threads. Give --threads N (or OMP_NUM_THREADS), so that the accuracy "
                                       "phase gives each job a core per thread and the timing compares wall time.",
                                       median_of(used))});
    }
    return out;
}

// Starts from a copy of the warnings the timing recorded itself and appends those derived here:
// load, spread, threads, an unresolved choice and a wide confirmed interval. At most one of the
// two "unresolved" messages is added.
std::vector<Warning> tune_warnings(const TuneResult &result) {
    std::vector<Warning> out = result.timing.warnings;
    const Timing &t = result.timing;
    const Decision &d = t.decision;
    if (auto loaded = load_warning(result)) out.push_back(std::move(*loaded));
    if (auto spread = wall_spread_warning(result)) out.push_back(std::move(*spread));
    for (Warning &w : thread_warnings(result)) out.push_back(std::move(w));
    std::size_t open = 0;
    // Adds the comparison as 0 or 1, counting the rivals that choice_note lists as UNCERTAIN.
    for (const Rival &r : d.rivals) open += r.standing == Rival::Standing::unresolved;
    // An unresolved race that kept the reference needs words of its own: the other message says
    // that the fastest by median was chosen, which would be untrue of it.
    if (t.chosen && !d.resolved && d.kept_reference) {
        out.push_back({std::nullopt, "unresolved",
                       fmt::format("nothing was shown faster than the reference after {} round{}, so it was kept; "
                                   "the best one{} may be faster. Give the race more rounds (--runs, --max-runs), "
                                   "--pin, or a quieter machine.",
                                   t.rounds, t.rounds == 1 ? "" : "s",
                                   d.could_be_faster ? fmt::format(" (up to {:.2f}×)", *d.could_be_faster)
                                                     : std::string())});
    } else if (t.chosen && open > 0) {
        out.push_back(
            {std::nullopt, "unresolved",
             fmt::format("the choice is uncertain: after {} round{}, {} timed assignment{} neither shown slower than "
                         "the fastest nor within 1 ± {:g} of it{}; the fastest by median was chosen. Give the race "
                         "more rounds (--max-runs, --time-budget), a wider --tie, --pin, or a quieter machine.",
                         t.rounds, t.rounds == 1 ? "" : "s", open, open == 1 ? " is" : "s are", result.tie,
                         d.could_be_faster ? fmt::format(" (one may be up to {:.2f}× as fast as the chosen one)",
                                                         *d.could_be_faster)
                                           : std::string())});
    }
    if (t.confirmation && t.confirmation->speedup && t.confirmation->speedup->ci95) {
        const Speedup &s = *t.confirmation->speedup;
        // The interval's width relative to the estimate, so that one limit serves small and large
        // speedups: 1.40–1.60 around 1.50 is 0.2 / 1.5, about 13%.
        const double width = (s.ci95->high - s.ci95->low) / s.estimate;
        // The confirmed row is the best one when the reference was kept, else the chosen one;
        // timing_notes follows the same rule. Outside the kept case this reads t.chosen directly,
        // so a confirmation with a speedup must come with a chosen row.
        const std::size_t confirmed = d.kept_reference && d.best ? *d.best : *t.chosen;
        // A width computed from an estimate of zero means nothing, and the first test keeps it
        // from being reported.
        if (s.estimate > 0 && width > kWideInterval)
            out.push_back({compact(result.quantities, t.rows[confirmed].assignment), "wide_interval",
                           fmt::format("the 95% interval of the confirmed speedup, {:.2f}–{:.2f}, spans {:.0f}% of "
                                       "the speedup {:.2f}×, more than {:.0f}%: use more --confirm rounds, --pin, or "
                                       "a quieter machine.",
                                       s.ci95->low, s.ci95->high, width * 100, s.estimate, kWideInterval * 100)});
    }
    return out;
}

// States the thread count, the number of accuracy jobs and the metric, each with where it came
// from. The values of metric_from known here are turned into a reason; another one is printed as
// it stands.
std::string threads_note(const TuneResult &result) {
    const ProgramThreads &p = result.threads;
    const char *from = p.from == "--threads"         ? " (--threads, as its OMP_NUM_THREADS)"
                       : p.from == "OMP_NUM_THREADS" ? " (OMP_NUM_THREADS)"
                                                     : " (nothing said otherwise)";
    const char *metric = result.race.metric == Metric::kernel ? "the kernel's wall time"
                         : result.race.metric == Metric::cpu  ? "the process's CPU time, user + system"
                                                              : "user-space cycles";
    return fmt::format("threads: {} a run{}; the accuracy phase ran {} job{} at a time, the timing one run at a time "
                       "with nothing else of covrun's running; compared by {} ({})",
                       p.count, from, result.times.jobs, result.times.jobs == 1 ? "" : "s", metric,
                       result.metric_from == "multithreaded"     ? "multithreaded: what one waits for"
                       : result.metric_from == "single-threaded" ? "single-threaded: waiting for a core left out"
                       : result.metric_from == "short kernel"
                           ? "single-threaded, but its start and writing of results take more than a tenth of its kernel"
                           : result.metric_from.c_str());
}

// Describes how the times were obtained, in this order: the race, the threads, the assignments
// that left it early, the confirmation and, if need be, why the times cannot be compared. The last
// four notes but the threads' appear only when there is something to say.
std::vector<std::string> timing_notes(const TuneResult &result) {
    std::vector<std::string> notes;
    const auto &q = result.quantities;
    // Every quantity with --wide; else only those that differ from the reference's.
    auto shown = [&](const Assignment &a) { return result.options.wide ? compact(q, a) : difference(q, a); };
    const auto &rows = result.timing.rows;
    const Timing &t = result.timing;
    const RaceSettings &s = result.race;
    // The last wording serves the maximum number of rounds and assumes that the choice was still
    // open at that point; the next statement corrects it when the final round also settled the
    // choice.
    const char *why = t.end == RaceEnd::resolved ? "until the choice was resolved"
                      : t.end == RaceEnd::budget ? "until the time budget was spent"
                                                 : "the most asked for, the choice still unresolved";
    if (t.end == RaceEnd::max_rounds && t.decision.resolved) why = "the most asked for";
    std::string budget = s.budget_seconds > 0 ? fmt::format(", --time-budget {:g} s", s.budget_seconds) : "";
    notes.push_back(fmt::format(
        "times: a race of {} round{} ({}; from round {} on, one that cannot be chosen leaves it; at most {}{}), "
        "each round every assignment still in it once, one run at a time, in an order shuffled in odd rounds and "
        "reversed in even ones, after {} warm-up{}{}; speedup: the median of the rounds' ratios reference / row of "
        "the {}; its 95% interval exact (the sign test's, held over every round the race may stop at); the kernel "
        "time's by the bootstrap.",
        t.rounds, t.rounds == 1 ? "" : "s", why, s.min_rounds, s.max_rounds, budget, s.warmup,
        s.warmup == 1 ? "" : "s", t.reused ? " (taken from the journal)" : "",
        s.metric == Metric::kernel ? "kernel time"
        : s.metric == Metric::cpu  ? "CPU time of the program and its descendants"
                                   : "user-space cycles"));
    notes.push_back(threads_note(result));
    // Gathered in table order, so the list follows the rows above it; rows without a recorded
    // round stayed to the end and are not mentioned.
    std::vector<std::string> dropped;
    for (std::size_t i : table_order(result))
        if (rows[i].dropped_after)
            dropped.push_back(fmt::format("{} after round {}", shown(rows[i].assignment), *rows[i].dropped_after));
    if (!dropped.empty()) notes.push_back(fmt::format("left the race (shown slower than the fastest, or at most within 1 ± {:g} faster and no simpler; a landmark once compared): {}", result.tie, fmt::join(dropped, ", ")));
    if (t.chosen) {
        // The one confirmed: the chosen one, or the best when the reference was kept.
        const TimedRow &c = rows[t.decision.kept_reference && t.decision.best ? *t.decision.best : *t.chosen];
        const auto &sel = c.selection;
        // The speedup from the race is printed beside the confirmed one so that the two can be
        // compared. It comes from the row's selection, with its interval if there is one, and is
        // "none" when the row has no selection.
        const std::string race = !sel                ? std::string("none")
                                 : sel->ci95 ? fmt::format("{:.2f}× ({:.2f}–{:.2f})", sel->estimate, sel->ci95->low,
                                                           sel->ci95->high)
                                             : fmt::format("{:.2f}×", sel->estimate);
        // A speedup is reported in preference to a failure. A confirmation with neither, or none
        // at all, adds no note, so silence here means that there is no confirmed figure.
        if (t.confirmation && t.confirmation->speedup) {
            const Speedup &f = *t.confirmation->speedup;
            notes.push_back(fmt::format("confirmed{}: {} in {} fresh round{} with the reference{}, which played no part "
                                        "in choosing it (in the race: {})",
                                        t.decision.kept_reference ? fmt::format(" {}, not shown faster", shown(c.assignment))
                                                                  : std::string(),
                                        f.ci95 ? fmt::format("{:.2f}× ({:.2f}–{:.2f})", f.estimate, f.ci95->low,
                                                             f.ci95->high)
                                               : fmt::format("{:.2f}×", f.estimate),
                                        f.rounds, f.rounds == 1 ? "" : "s",
                                        t.confirmation->reused ? " (taken from the journal)" : "", race));
        } else if (t.confirmation && t.confirmation->failure) {
            notes.push_back("confirmed: no figure, " + *t.confirmation->failure);
        }
    }
    if (!t.times_comparable && !t.times_note.empty())
        notes.push_back(fmt::format("* {}, so these times are not comparable.", t.times_note));
    return notes;
}

// Gives the limits the search worked under: a reference raised above the source's types, and
// quantities held fixed. It returns an empty list when neither applies.
std::vector<std::string> bounds_notes(const TuneResult &result) {
    std::vector<std::string> notes;
    const auto &q = result.quantities;
    if (!raised_text(q).empty()) {
        // The reference as its difference from the source: "all d" where it can.
        std::vector<Quantity> source = q;
        // difference() describes an assignment against the quantities' defaults, so a copy with
        // the declared precisions as defaults makes it measure from the source. The result's own
        // quantities stay as they are.
        for (Quantity &x : source) x.default_precision = x.declared;
        std::string line = fmt::format("reference: the source raised to {} (--reference); the search lowered from "
                                       "it and took no quantity above it",
                                       difference(source, defaults_of(q)));
        std::vector<std::string> above;
        if (result.timing.chosen) {
            // An assignment with nothing above the source's types is reported as "none" instead of
            // being left out, so the reader can tell that it was checked.
            const std::string a = above_declared(q, result.timing.rows[*result.timing.chosen].assignment);
            above.push_back("chosen " + (a.empty() ? "none" : a));
        }
        if (result.minimal) {
            const std::string a = above_declared(q, *result.minimal);
            above.push_back("1-minimal " + (a.empty() ? "none" : a));
        }
        if (!above.empty()) line += fmt::format("; above the source's types: {}", fmt::join(above, "; "));
        notes.push_back(line);
    }
    if (const auto kept = fixed_names(q); !kept.empty())
        notes.push_back(fmt::format("kept at the reference's precision in every assignment (--fixed): {}",
                                    fmt::join(kept, ", ")));
    return notes;
}

// Reference values the notes print one by one; beyond, their count and range.
constexpr std::size_t kReferenceValuesInFull = 4;

// Puts the notes together in reading order: reference values and tolerance, search, bounds,
// inputs, the 1-minimal assignment, the choice, the timing, the legend of the compact table and
// last the failures. Both table forms print this list; they differ in whether it is wrapped.
std::vector<std::string> tune_notes(const TuneResult &result) {
    std::vector<std::string> notes;
    const auto &q = result.quantities;
    const TuneCounts &n = result.counts;
    const bool wide = result.options.wide;
    // Every quantity with --wide; else only those that differ from the reference's.
    auto shown = [&](const Assignment &a) { return wide ? compact(q, a) : difference(q, a); };
    // A few values in full; more as their count and range, the JSON holding
    // every one (a program of 1,021 values would fill a screen with them).
    std::string values;
    if (result.ideal.size() <= kReferenceValuesInFull) {
        for (const Image &v : result.ideal)
            values += fmt::format("{}{} ({})", values.empty() ? "" : ", ", render(v).decimal, token_of(v));
    } else {
        // Values that are not finite are counted apart, as they would spoil the range. The first
        // finite value sets both ends, so testing low later covers high too. For 3, inf, -1, 2 and
        // 8 the range runs from -1 to 8, with 1 not finite.
        std::optional<Image> low, high;
        std::size_t other = 0;
        for (const Image &v : result.ideal) {
            const long double x = value_of(v);
            if (!std::isfinite(x)) {
                ++other;
                continue;
            }
            if (!low || x < value_of(*low)) low = v;
            if (!high || x > value_of(*high)) high = v;
        }
        values = low ? fmt::format("from {} to {}", render(*low).decimal, render(*high).decimal) : "none finite";
        if (low && other) values += fmt::format(" and {} not finite", other);
        values = fmt::format("({} of them) {}, every one in --json's reference.values", result.ideal.size(), values);
    }
    const Tolerance &t = result.tolerance.all;
    std::string tolerance;
    // A purely relative or purely absolute tolerance gets the short wording. Once some entry has a
    // tolerance of its own, the full formula is printed with the number of such entries.
    if (t.atol == 0 && result.tolerance.by_entry.empty())
        tolerance = fmt::format("threshold {} relative", threshold_label(t.rtol));
    else if (t.rtol == 0 && result.tolerance.by_entry.empty())
        tolerance = fmt::format("threshold {} absolute", threshold_label(t.atol));
    else
        tolerance = fmt::format("tolerance atol + rtol * |value| with rtol {}, atol {}{}", threshold_label(t.rtol),
                                threshold_label(t.atol),
                                result.tolerance.by_entry.empty()
                                    ? ""
                                    : fmt::format(", {} entr{} with their own", result.tolerance.by_entry.size(),
                                                  result.tolerance.by_entry.size() == 1 ? "y" : "ies"));
    // The two-sided entries' deltas, then the bounds of the one-sided ones.
    std::vector<long double> deltas;
    std::string bounds;
    // Splits the rules by kind: two-sided ones give a delta, one-sided ones a bound with their
    // entry's index, counted from 0.
    for (std::size_t i = 0; i < result.rules.size(); ++i) {
        const EntryRule &r = result.rules[i];
        if (r.side == Side::both) deltas.push_back(r.limit);
        else bounds += fmt::format("{}entry {} {}", bounds.empty() ? "" : ", ", i, rule_text(r));
    }
    std::string delta;
    // A single rule at most is served by the overall delta. Otherwise up to four deltas are listed
    // and five or more become a range. If all of several rules are one-sided, delta stays empty
    // and the bounds stand alone.
    if (deltas.size() <= 1 && result.rules.size() <= 1) {
        delta = "delta " + scientific(result.delta);
    } else if (deltas.size() > 4) {
        const auto [low, high] = std::minmax_element(deltas.begin(), deltas.end());
        delta = fmt::format("deltas from {} to {} over {} entries (spec.cov {})", scientific(*low), scientific(*high),
                            deltas.size(), scientific(result.delta));
    } else if (!deltas.empty()) {
        for (long double d : deltas) delta += (delta.empty() ? "deltas " : ", ") + scientific(d);
        delta += fmt::format(" (spec.cov {})", scientific(result.delta));
    }
    // The separator is added only if a delta text precedes it, so bounds that stand alone do not
    // begin with a semicolon.
    if (!bounds.empty()) delta += (delta.empty() ? "" : "; ") + bounds;
    notes.push_back(fmt::format("{}: reference value{} {}; {}: {}", result.name, result.ideal.size() == 1 ? "" : "s",
                                values, tolerance, delta));
    // A strategy that cannot be found is reported under the name stored in the result. The pointer
    // has to be tested before its reported name is read.
    const Strategy *const strategy = find_strategy(result.strategy);
    std::string search = fmt::format("search: {}, {} evaluation{}", strategy ? strategy->reported : result.strategy,
                                     n.evaluations, n.evaluations == 1 ? "" : "s");
    // Figures that are zero are left out here and in the next lines, which keeps the note short
    // for a plain run.
    if (n.from_journal) search += fmt::format(" ({} from the journal)", n.from_journal);
    if (n.unused) search += fmt::format(", {} of them never consulted", n.unused);
    if (n.failed) search += fmt::format(", {} failed", n.failed);
    search += fmt::format("; {} compilation{}, {} cache hit{}", n.compilations, n.compilations == 1 ? "" : "s",
                          n.cache_hits, n.cache_hits == 1 ? "" : "s");
    // The count of units adds something to the count of compilations when some of them were
    // reused; without reuse the clause is dropped.
    if (n.units_reused)
        search += fmt::format(" ({} unit{} compiled, {} reused)", n.unit_compilations,
                              n.unit_compilations == 1 ? "" : "s", n.units_reused);
    if (result.blocks)
        search += fmt::format("; {} block{} {}", result.blocks, result.blocks == 1 ? "" : "s",
                              result.scopes.empty() ? "by name" : "by scope from " + result.scopes);
    if (!result.journal.empty()) search += "; journal " + result.journal;
    notes.push_back(search);
    for (const auto &line : bounds_notes(result)) notes.push_back(line);
    if (result.inputs.size() > 1) {
        std::string list;
        // Numbered from 1, as in the input column of both tables, so that a number there can be
        // looked up here.
        for (std::size_t k = 0; k < result.inputs.size(); ++k)
            list += fmt::format("{}{} = '{}'", k ? ", " : "", k + 1, result.inputs[k]);
        notes.push_back(fmt::format("inputs: every assignment must pass on each of them, and is timed on all of them "
                                    "in turn (times add up); input: the one whose entry the row shows, the first "
                                    "that fails, else the furthest off: {}",
                                    list));
    }
    if (result.minimal) {
        std::string line = "1-minimal: " + shown(*result.minimal);
        // Without restarts nothing is said about other minimal assignments. With them the result
        // is stated even when it is "no other", since that too is an outcome of the extra
        // evaluations.
        if (n.restarts) {
            std::vector<std::string> others;
            for (const auto &a : result.other_minimal) others.push_back(shown(a));
            line += fmt::format("; {} restart{} over other orders ({} more evaluation{}) found {}", n.restarts,
                                n.restarts == 1 ? "" : "s", n.restart_evaluations,
                                n.restart_evaluations == 1 ? "" : "s",
                                others.empty() ? std::string("no other") : fmt::format("also {}", fmt::join(others, "; ")));
        }
        notes.push_back(line);
    }
    const auto &rows = result.timing.rows;
    notes.push_back(choice_note(result));
    for (const auto &line : timing_notes(result)) notes.push_back(line);
    // Explains the compact table's abbreviations and its single error column; the wide table shows
    // every quantity and both errors and does not need it.
    if (!wide)
        notes.push_back(fmt::format("assignment: the quantities whose precision differs from the reference's "
                                    "(f float, d double, e extended); {} err: the {} error judged at the threshold. "
                                    "--wide shows every quantity, the token, both errors, min and max.",
                                    result.absolute ? "abs." : "rel.", result.absolute ? "absolute" : "relative"));
    // Gives the reason behind a row's failure, with its roles and its assignment to find it by.
    // These notes follow the timing order, not the order of the table.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].failure)
            notes.push_back(fmt::format("{} ({}): {}", row_roles(result, i), shown(rows[i].assignment),
                                        *rows[i].failure));
    return notes;
}

}  // namespace covrun
