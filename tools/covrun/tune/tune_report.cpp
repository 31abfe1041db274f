#include "tune/tune_report.h"

#include "base/durations.h"
#include "base/text_table.h"
#include "report/result_table.h"

#include <fmt/format.h>

#include <algorithm>

namespace covrun {

std::vector<std::size_t> table_order(const TuneResult &result) {
    const auto &rows = result.timing.rows;
    std::vector<std::size_t> order, rest;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].reference) order.push_back(i);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].reference && !rows[i].landmarks.empty()) order.push_back(i);
    const auto chosen = result.timing.chosen;
    if (chosen && std::find(order.begin(), order.end(), *chosen) == order.end()) order.push_back(*chosen);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) rest.push_back(i);
    std::stable_sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) {
        return rows[a].speedup.value_or(0) > rows[b].speedup.value_or(0);
    });
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

std::string row_roles(const TuneResult &result, std::size_t i) {
    const TimedRow &r = result.timing.rows[i];
    std::vector<std::string> roles;
    if (r.reference) roles.push_back("ref");
    for (const auto &l : r.landmarks)
        if (!(r.reference && l == "ref")) roles.push_back(l);
    if (result.timing.chosen && *result.timing.chosen == i) roles.push_back("chosen");
    if (r.minimal) roles.push_back("minimal");
    if (r.candidate && !r.minimal && !(result.timing.chosen && *result.timing.chosen == i)) roles.push_back("candidate");
    std::string s;
    for (const auto &role : roles) s += (s.empty() ? "" : ", ") + role;
    return s;
}

std::string tolerance_label(const EntryTolerances &tolerance) {
    const Tolerance &t = tolerance.all;
    std::string label;
    if (t.rtol > 0 || t.atol == 0) label = "rel " + threshold_label(t.rtol);
    if (t.atol > 0) label += (label.empty() ? "abs " : " + abs ") + threshold_label(t.atol);
    if (t.rtol == 0 && t.atol == 0) label = "abs 0";
    if (!tolerance.by_entry.empty()) label += " + per entry";
    return label;
}

void write_tune_table(const TuneResult &result, std::ostream &out) {
    const std::string verdict = tolerance_label(result.tolerance);
    std::vector<std::string> heads{"", "assignment", "token", "rel. error", verdict, "kernel: median [95% CI]",
                                   "speedup [95% CI]"};
    std::vector<Align> aligns{Align::left, Align::left, Align::left, Align::right, Align::left, Align::right, Align::right};
    // With several inputs, the one each row's entry comes from.
    const bool inputs = result.inputs.size() > 1;
    if (inputs) {
        heads.insert(heads.begin() + 2, "input");
        aligns.insert(aligns.begin() + 2, Align::right);
    }
    TextTable t(heads, aligns);
    for (std::size_t i : table_order(result)) {
        const TimedRow &r = result.timing.rows[i];
        std::vector<std::string> c{row_roles(result, i), compact(result.quantities, r.assignment)};
        if (inputs) c.push_back(r.screening && r.screening->input ? std::to_string(*r.screening->input + 1) : "-");
        if (!r.measured) {
            // What the accuracy evaluation found, when it ran.
            const Evaluation *e = r.screening;
            if (e && e->shown) {
                c.push_back(token_of(*e->shown));
                c.push_back(e->error.relative ? scientific(*e->error.relative) : std::string("-"));
                c.push_back(e->pass ? "pass" : "FAIL");
            } else {
                c.insert(c.end(), {"-", "-", "-"});
            }
            c.insert(c.end(), {"FAILED", "-"});
            t.add(c);
            continue;
        }
        c.push_back(r.shown ? token_of(*r.shown) : std::string("-"));
        c.push_back(r.error.relative ? scientific(*r.error.relative) : std::string("-"));
        c.push_back(r.pass ? "pass" : "FAIL");
        c.push_back(r.kernel_ci95 ? format_duration_range(r.kernel.median, r.kernel_ci95->low, r.kernel_ci95->high)
                                  : format_duration(r.kernel.median));
        if (!r.speedup) c.push_back("-");
        else if (r.speedup_ci95)
            c.push_back(fmt::format("{:.2f}x [{:.2f} .. {:.2f}]", *r.speedup, r.speedup_ci95->low, r.speedup_ci95->high));
        else c.push_back(fmt::format("{:.2f}x", *r.speedup));
        t.add(c);
    }
    t.render(out);
    for (const auto &n : tune_notes(result)) out << n << '\n';
}

std::vector<std::string> tune_notes(const TuneResult &result) {
    std::vector<std::string> notes;
    const auto &q = result.quantities;
    const TuneCounts &n = result.counts;
    std::string values;
    for (const Image &v : result.ideal)
        values += fmt::format("{}{} ({})", values.empty() ? "" : ", ", render(v).decimal, token_of(v));
    const Tolerance &t = result.tolerance.all;
    std::string tolerance;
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
    std::string delta;
    if (result.deltas.size() <= 1) {
        delta = "delta " + scientific(result.delta);
    } else if (result.deltas.size() > 4) {
        const auto [low, high] = std::minmax_element(result.deltas.begin(), result.deltas.end());
        delta = fmt::format("deltas from {} to {} over {} entries (spec.cov {})", scientific(*low), scientific(*high),
                            result.deltas.size(), scientific(result.delta));
    } else {
        for (long double d : result.deltas) delta += (delta.empty() ? "deltas " : ", ") + scientific(d);
        delta += fmt::format(" (spec.cov {})", scientific(result.delta));
    }
    notes.push_back(fmt::format("{}: reference value{} {}; {}: {}", result.name, result.ideal.size() == 1 ? "" : "s",
                                values, tolerance, delta));
    std::string search = fmt::format("search: {}, {} evaluation{}", result.strategy == "dd" ? "delta debugging" : result.strategy,
                                     n.evaluations, n.evaluations == 1 ? "" : "s");
    if (n.from_journal) search += fmt::format(" ({} from the journal)", n.from_journal);
    if (n.unused) search += fmt::format(", {} of them never consulted", n.unused);
    if (n.failed) search += fmt::format(", {} failed", n.failed);
    search += fmt::format("; {} compilation{}, {} cache hit{}", n.compilations, n.compilations == 1 ? "" : "s",
                          n.cache_hits, n.cache_hits == 1 ? "" : "s");
    notes.push_back(search);
    if (result.inputs.size() > 1) {
        std::string list;
        for (std::size_t k = 0; k < result.inputs.size(); ++k)
            list += fmt::format("{}{} = '{}'", k ? ", " : "", k + 1, result.inputs[k]);
        notes.push_back(fmt::format("inputs: every assignment must pass on each of them, and is timed on all of them "
                                    "in turn (times add up); input: the one whose entry the row shows, the first "
                                    "that fails, else the furthest off: {}",
                                    list));
    }
    if (result.minimal) notes.push_back("1-minimal: " + compact(q, *result.minimal));
    const auto &rows = result.timing.rows;
    if (result.timing.chosen) {
        const TimedRow &c = rows[*result.timing.chosen];
        std::string why = "chosen: " + compact(q, c.assignment);
        std::optional<std::size_t> fastest;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if ((rows[i].reference || rows[i].candidate) && rows[i].measured && rows[i].pass && rows[i].speedup &&
                !rows[i].failure && (!fastest || *rows[i].speedup > *rows[*fastest].speedup))
                fastest = i;
        if (fastest && *fastest != *result.timing.chosen)
            why += fmt::format(", as fast as the fastest passing one ({}, {:.2f}x) within the 95% interval of their "
                               "ratio round by round, with fewer lowered quantities",
                               compact(q, rows[*fastest].assignment), *rows[*fastest].speedup);
        else
            why += ", the fastest passing one";
        notes.push_back(why);
    } else {
        notes.push_back("chosen: none (no timed assignment passed)");
    }
    const ExperimentOptions &o = result.options;
    notes.push_back(fmt::format("times: median kernel time over {} run{} after {} warm-up{}, interleaved round by "
                                "round with the reference, one run at a time{}; speedup: the median of the rounds' "
                                "ratios reference / row; 95% intervals by the bootstrap, from 3 runs on.",
                                o.runs, o.runs == 1 ? "" : "s", o.warmup, o.warmup == 1 ? "" : "s",
                                result.timing.reused ? " (taken from the journal)" : ""));
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].failure)
            notes.push_back(fmt::format("{} ({}): {}", row_roles(result, i), compact(q, rows[i].assignment),
                                        *rows[i].failure));
    return notes;
}

}  // namespace covrun
