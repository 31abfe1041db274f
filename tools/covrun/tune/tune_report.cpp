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

void write_tune_table(const TuneResult &result, std::ostream &out) {
    const std::string verdict = (result.absolute ? "abs " : "rel ") + threshold_label(result.threshold);
    TextTable t({"", "assignment", "token", "rel. error", verdict, "kernel: median [95% CI]", "speedup [95% CI]"},
                {Align::left, Align::left, Align::left, Align::right, Align::left, Align::right, Align::right});
    for (std::size_t i : table_order(result)) {
        const TimedRow &r = result.timing.rows[i];
        std::vector<std::string> c{row_roles(result, i), compact(result.quantities, r.assignment)};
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

std::string choice_note(const TuneResult &result) {
    const auto &q = result.quantities;
    const auto &rows = result.timing.rows;
    const Decision &d = result.timing.decision;
    if (!result.timing.chosen) return "chosen: none (no timed assignment passed)";
    const std::size_t chosen = *result.timing.chosen;
    const double tie = result.tie;
    std::string why = "chosen: " + compact(q, rows[chosen].assignment);
    const Rival *equal = nullptr;
    for (const Rival &r : d.rivals)
        if (r.row == chosen) equal = &r;
    if (d.fastest && *d.fastest != chosen && equal && equal->ratio && equal->ratio->ci95)
        why += fmt::format(", equivalent to the fastest passing one ({}, {:.2f}x): the 95% interval of their ratio "
                           "round by round, {:.3f} .. {:.3f}, lies within 1 ± {:g}, and it lowers fewer quantities",
                           compact(q, rows[*d.fastest].assignment), rows[*d.fastest].speedup.value_or(0),
                           equal->ratio->ci95->low, equal->ratio->ci95->high, tie);
    else
        why += d.resolved ? fmt::format(", the fastest passing one; every other is shown slower, or within 1 ± {:g} "
                                        "of it with no fewer lowered quantities",
                                        tie)
                          : ", the fastest passing one by median";
    if (!d.resolved) {
        std::vector<std::string> open;
        for (const Rival &r : d.rivals)
            if (r.standing == Rival::Standing::unresolved)
                open.push_back(r.ratio && r.ratio->ci95
                                   ? fmt::format("{} ({:.3f} [{:.3f} .. {:.3f}])", compact(q, rows[r.row].assignment),
                                                 r.ratio->estimate, r.ratio->ci95->low, r.ratio->ci95->high)
                                   : fmt::format("{} (too few rounds)", compact(q, rows[r.row].assignment)));
        why += fmt::format("; UNCERTAIN: {} {} neither shown slower nor within 1 ± {:g} of it: {}", open.size(),
                           open.size() == 1 ? "other is" : "others are", tie, fmt::join(open, ", "));
        if (d.could_be_faster)
            why += fmt::format("; {} may be up to {:.2f}x as fast as the chosen one", open.size() == 1 ? "it" : "one",
                               *d.could_be_faster);
    }
    return why;
}

std::vector<Warning> tune_warnings(const TuneResult &result) {
    std::vector<Warning> out = result.timing.warnings;
    const Timing &t = result.timing;
    const Decision &d = t.decision;
    if (t.chosen && !d.resolved) {
        std::size_t open = 0;
        for (const Rival &r : d.rivals) open += r.standing == Rival::Standing::unresolved;
        out.push_back(
            {std::nullopt, "unresolved",
             fmt::format("the choice is uncertain: after {} round{}, {} timed assignment{} neither shown slower than "
                         "the fastest nor within 1 ± {:g} of it{}; the fastest by median was chosen. Give the race "
                         "more rounds (--max-runs, --time-budget), a wider --tie, --pin, or a quieter machine.",
                         t.rounds, t.rounds == 1 ? "" : "s", open, open == 1 ? " is" : "s are", result.tie,
                         d.could_be_faster ? fmt::format(" (one may be up to {:.2f}x as fast as the chosen one)",
                                                         *d.could_be_faster)
                                           : std::string())});
    }
    if (t.confirmation && t.confirmation->speedup && t.confirmation->speedup->ci95) {
        const Speedup &s = *t.confirmation->speedup;
        const double width = (s.ci95->high - s.ci95->low) / s.estimate;
        if (s.estimate > 0 && width > kWideInterval)
            out.push_back({compact(result.quantities, t.rows[*t.chosen].assignment), "wide_interval",
                           fmt::format("the 95% interval of the confirmed speedup, {:.2f}–{:.2f}, spans {:.0f}% of "
                                       "the speedup {:.2f}x, more than {:.0f}%: use more --confirm rounds, --pin, or "
                                       "a quieter machine.",
                                       s.ci95->low, s.ci95->high, width * 100, s.estimate, kWideInterval * 100)});
    }
    return out;
}

std::vector<std::string> timing_notes(const TuneResult &result) {
    std::vector<std::string> notes;
    const auto &q = result.quantities;
    const auto &rows = result.timing.rows;
    const Timing &t = result.timing;
    const RaceSettings &s = result.race;
    const char *why = t.end == RaceEnd::resolved ? "until the choice was resolved"
                      : t.end == RaceEnd::budget ? "until the time budget was spent"
                                                 : "the most asked for, the choice still unresolved";
    if (t.end == RaceEnd::max_rounds && t.decision.resolved) why = "the most asked for";
    std::string budget = s.budget_seconds > 0 ? fmt::format(", --time-budget {:g} s", s.budget_seconds) : "";
    notes.push_back(fmt::format(
        "times: a race of {} round{} ({}; from round {} on, one that cannot be chosen leaves it; at most {}{}), "
        "each round every assignment still in it once, the reference first, one run at a time, after {} warm-up{}{}; "
        "speedup: the median of the rounds' ratios reference / row of the {}; 95% intervals by the bootstrap, "
        "from 3 runs on.",
        t.rounds, t.rounds == 1 ? "" : "s", why, s.min_rounds, s.max_rounds, budget, s.warmup,
        s.warmup == 1 ? "" : "s", t.reused ? " (taken from the journal)" : "",
        s.metric == Metric::kernel ? "kernel time"
        : s.metric == Metric::cpu  ? "CPU time of the program and its descendants"
                                   : "user-space cycles"));
    std::vector<std::string> dropped;
    for (std::size_t i : table_order(result))
        if (rows[i].dropped_after)
            dropped.push_back(fmt::format("{} after round {}", compact(q, rows[i].assignment), *rows[i].dropped_after));
    if (!dropped.empty()) notes.push_back(fmt::format("left the race (shown slower than the fastest, or at most within 1 ± {:g} faster and no simpler; a landmark once compared): {}", result.tie, fmt::join(dropped, ", ")));
    if (t.chosen) {
        const TimedRow &c = rows[*t.chosen];
        const std::string race = c.speedup_ci95 ? fmt::format("{:.2f}x [{:.2f} .. {:.2f}]", c.speedup.value_or(0),
                                                              c.speedup_ci95->low, c.speedup_ci95->high)
                                                : fmt::format("{:.2f}x", c.speedup.value_or(0));
        if (t.confirmation && t.confirmation->speedup) {
            const Speedup &f = *t.confirmation->speedup;
            notes.push_back(fmt::format("confirmed: {} in {} fresh round{} with the reference{}, which played no part "
                                        "in choosing it (in the race: {})",
                                        f.ci95 ? fmt::format("{:.2f}x [{:.2f} .. {:.2f}]", f.estimate, f.ci95->low,
                                                             f.ci95->high)
                                               : fmt::format("{:.2f}x", f.estimate),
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

std::vector<std::string> tune_notes(const TuneResult &result) {
    std::vector<std::string> notes;
    const auto &q = result.quantities;
    const TuneCounts &n = result.counts;
    std::string values;
    for (const Image &v : result.ideal)
        values += fmt::format("{}{} ({})", values.empty() ? "" : ", ", render(v).decimal, token_of(v));
    notes.push_back(fmt::format("{}: reference value{} {}; threshold {} {}: delta {}", result.name,
                                result.ideal.size() == 1 ? "" : "s", values, threshold_label(result.threshold),
                                result.absolute ? "absolute" : "relative", scientific(result.delta)));
    std::string search = fmt::format("search: {}, {} evaluation{}", result.strategy == "dd" ? "delta debugging" : result.strategy,
                                     n.evaluations, n.evaluations == 1 ? "" : "s");
    if (n.from_journal) search += fmt::format(" ({} from the journal)", n.from_journal);
    if (n.unused) search += fmt::format(", {} of them never consulted", n.unused);
    if (n.failed) search += fmt::format(", {} failed", n.failed);
    search += fmt::format("; {} compilation{}, {} cache hit{}", n.compilations, n.compilations == 1 ? "" : "s",
                          n.cache_hits, n.cache_hits == 1 ? "" : "s");
    notes.push_back(search);
    if (result.minimal) {
        std::string line = "1-minimal: " + compact(q, *result.minimal);
        if (n.restarts) {
            std::vector<std::string> others;
            for (const auto &a : result.other_minimal) others.push_back(compact(q, a));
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
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].failure)
            notes.push_back(fmt::format("{} ({}): {}", row_roles(result, i), compact(q, rows[i].assignment),
                                        *rows[i].failure));
    return notes;
}

}  // namespace covrun
