#include "report/result_table.h"

#include "base/durations.h"
#include "base/text_table.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>

namespace covrun {

std::string threshold_label(long double t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3Le", t);
    // 1.000e-06 reads as 1e-6; other values keep their digits.
    std::string s = buf;
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    while (mant.find('.') != std::string::npos && (mant.back() == '0' || mant.back() == '.')) mant.pop_back();
    const bool neg = exp[0] == '-';
    exp = exp.substr(1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    if (exp == "0") return mant;
    return mant + "e" + (neg ? "-" : "") + exp;
}

std::string scientific(long double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, v);
    return buf;
}

std::vector<std::string> result_header(const ExperimentOptions &o) {
    std::vector<std::string> h{"family", "program", "runtime", "value", "token", "abs. error", "rel. error",
                               "ulp (double)", "own"};
    for (long double t : o.thresholds) h.push_back((o.absolute ? "abs " : "rel ") + threshold_label(t));
    h.insert(h.end(), {"kernel: median (95% CI) [min .. max]", "wall", "speedup (95% CI)"});
    return h;
}

std::vector<std::string> result_cells(const ProgramAnalysis &a, int digits, const ExperimentResult &result) {
    const ProgramResult &p = *a.program;
    const std::string star = result.times_comparable ? "" : "*";
    std::vector<std::string> c{p.spec.family, p.spec.variant, p.runtime};
    if (!a.measured) {
        c.push_back(p.skipped ? "skipped" : "FAILED");
        c.resize(result_header(result.options).size(), "-");
        return c;
    }
    // With several entries, which one the row shows and which one failed.
    const bool several = a.logged.size() > 1;
    auto entry = [&](std::size_t i) { return several ? fmt::format(" #{}", i) : std::string(); };
    c.push_back((a.shown ? short_decimal(*a.shown, digits) : std::string("none")) + entry(a.worst_entry));
    c.push_back(a.shown ? token_of(*a.shown) : std::string("-"));
    auto opt = [](const std::optional<long double> &v, int d) { return v ? scientific(*v, d) : std::string("-"); };
    c.push_back(opt(a.error.absolute, 3));
    c.push_back(opt(a.error.relative, 3));
    if (a.error.ulps) {
        const long double u = *a.error.ulps;
        c.push_back(u < 1e6L ? fmt::format("{:.1f}", double(u)) : scientific(u, 3));
    } else {
        c.push_back("-");
    }
    c.push_back(a.own_verdict ? (*a.own_verdict ? "true" : "false") : "?");
    for (const auto &failing : a.threshold_failure) c.push_back(failing ? "FAIL" + entry(*failing) : "pass");
    c.push_back((a.kernel_ci95 ? format_duration_interval(a.kernel.median, a.kernel_ci95->low, a.kernel_ci95->high,
                                                          a.kernel.min, a.kernel.max)
                               : format_duration_range(a.kernel.median, a.kernel.min, a.kernel.max)) +
                star);
    c.push_back(format_duration(a.wall.median) + star);
    std::string speedup = "-";
    if (a.speedup) {
        speedup = fmt::format("{:.2f}×", *a.speedup);
        if (a.speedup_ci95) speedup += fmt::format(" ({:.2f}–{:.2f})", a.speedup_ci95->low, a.speedup_ci95->high);
        speedup += star;
    }
    c.push_back(speedup);
    return c;
}

namespace {

std::map<const FamilyResult *, int> family_digits(const std::vector<ProgramAnalysis> &rows) {
    std::map<const FamilyResult *, std::vector<Image>> values;
    for (const auto &a : rows)
        if (a.measured && a.shown) {
            values[a.family].push_back(*a.shown);
            values[a.family].push_back(a.family->ideal[a.worst_entry]);
        }
    std::map<const FamilyResult *, int> digits;
    for (auto &[f, v] : values) digits[f] = distinguishing_digits(v);
    return digits;
}

}  // namespace

void write_result_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    const auto header = result_header(result.options);
    std::vector<Align> align(header.size(), Align::left);
    for (std::size_t i = 5; i < 8; ++i) align[i] = Align::right;
    align.back() = Align::right;
    align[align.size() - 2] = Align::right;
    TextTable t(header, align);
    const auto digits = family_digits(rows);
    const FamilyResult *last = nullptr;
    for (const auto &a : rows) {
        if (last && a.family != last) t.add_rule();
        last = a.family;
        const auto d = digits.find(a.family);
        t.add(result_cells(a, d == digits.end() ? 17 : d->second, result));
    }
    t.render(out);
    for (const auto &n : result_notes(result, rows)) out << n << '\n';
}

std::vector<std::string> result_notes(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows) {
    const ExperimentOptions &o = result.options;
    std::vector<std::string> notes;
    for (const FamilyResult &f : result.families) {
        if (!f.have_ideal) continue;
        const std::string delta = fmt::format("spec.cov delta {} ({} {})", scientific(value_of(f.delta), 3),
                                              threshold_label(o.tolerance), o.absolute ? "absolute" : "relative");
        if (f.ideal.size() == 1) {
            notes.push_back(fmt::format("{}: ideal {} ({}), from the reference; {}", f.family,
                                        render(f.ideal[0]).decimal, token_of(f.ideal[0]), delta));
        } else {
            notes.push_back(fmt::format(
                "{}: {} ideal values from the reference, every entry judged; {}{}. A row shows its worst entry "
                "(#i, the furthest from its ideal value), FAIL #i the first entry that fails.",
                f.family, f.ideal.size(), delta, o.absolute ? "" : " of the smallest magnitude"));
        }
    }
    notes.push_back(fmt::format(
        "own: the verdict the program printed against spec.cov; the threshold columns apply the checker's rule with "
        "{} deltas. Times: median (95% CI) [min .. max] of {} run{} after {} warm-up{}; speedup: the median over the "
        "rounds of reference kernel time / kernel time, with its 95% interval (percentile bootstrap).",
        o.absolute ? "absolute" : "relative", o.runs, o.runs == 1 ? "" : "s", o.warmup, o.warmup == 1 ? "" : "s"));
    if (!result.times_comparable && !result.times_note.empty())
        notes.push_back(fmt::format("* {}, so these times are not comparable.", result.times_note));
    else if (!result.times_comparable)
        notes.push_back(o.jobs > 1 ? fmt::format("* measured with --jobs {}: runs overlapped, so these times are not "
                                                 "comparable.",
                                                 o.jobs)
                                   : std::string("* gathered from separate records: these times are not comparable "
                                                 "unless the runs shared one quiet machine."));
    for (const FamilyResult &f : result.families) {
        const auto nodes = family_nodes(f);
        if (nodes.size() < 2) continue;
        std::string list;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            list += (i == 0 ? "" : i + 1 == nodes.size() ? " and " : ", ") + nodes[i];
        notes.push_back(fmt::format("{}: rounds ran on {}; kernel times are not comparable across nodes, and each "
                                    "speedup pairs the runs of one round, which ran on one node.",
                                    f.family, list));
    }
    for (const auto &a : rows) {
        if (a.measured && a.logged_count < a.logged.size())
            notes.push_back(fmt::format("note: {} logged {} of the reference's {} values.", a.program->spec.variant,
                                        a.logged_count, a.logged.size()));
        if (a.value_changed)
            notes.push_back(fmt::format("note: {} did not log the same value in every run; the last run is shown.",
                                        a.program->spec.variant));
        if (a.printed_differs_from_sat)
            notes.push_back(fmt::format("note: {} printed a verdict other than the one its sat.cov holds.",
                                        a.program->spec.variant));
    }
    return notes;
}

}  // namespace covrun
