/*
 * Lays out analysed rows as a text table with explanatory notes beneath. write_result_table()
 * first settles, per family, how many digits keep its values apart, then prints the wide table or
 * tries ever narrower compact shapes until one fits the width. notes_under() explains the shape
 * that was chosen, so a change to the columns has to be followed there. Cells are pushed in the
 * order of the header, and alignment and gaps go by column index, so these must change together. A
 * star after a time or speedup marks it as not comparable, and a note says why.
 */
#include "report/result_table.h"

#include "base/durations.h"
#include "base/text_table.h"
#include "run/suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <unistd.h>

namespace covrun {

// Prints four significant digits, then strips what carries no information. 0.0025 becomes
// 2.500e-03, the mantissa loses its zeros to 2.5, the exponent its leading zero, and the label is
// 2.5e-3; 1 becomes 1.000e+00 and ends as plain 1. Thresholds that differ only beyond the fourth
// digit get the same label.
std::string threshold_label(long double t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3Le", t);
    // 1.000e-06 reads as 1e-6; other values keep their digits.
    std::string s = buf;
    const std::size_t e = s.find('e');
    // Infinities and NaN print without an exponent and are returned as they are.
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    while (mant.find('.') != std::string::npos && (mant.back() == '0' || mant.back() == '.')) mant.pop_back();
    // printf writes the exponent with a sign and at least two digits, so cutting one character
    // leaves only digits. The loop below keeps the last of them, so that an exponent of zero is
    // still there to be recognised.
    const bool neg = exp[0] == '-';
    exp = exp.substr(1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    if (exp == "0") return mant;
    return mant + "e" + (neg ? "-" : "") + exp;
}

// `digits` counts significant digits, one of them before the point, hence the precision of digits
// - 1: 0.00012345 with 3 digits gives 1.23e-04.
std::string scientific(long double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, v);
    return buf;
}

// The columns of the wide table: nine fixed ones, one per threshold, then three for times.
// result_cells() pushes its cells in this order and write_wide_table() aligns by position, so a
// column inserted here needs both of them changed.
std::vector<std::string> result_header(const ExperimentOptions &o) {
    std::vector<std::string> h{"family", "program", "runtime", "value", "token", "abs. error", "rel. error",
                               "ulp (double)", "own"};
    for (long double t : o.thresholds) h.push_back((o.absolute ? "abs " : "rel ") + threshold_label(t));
    h.insert(h.end(), {"kernel: median (95% CI) [min .. max]", "wall", "speedup (95% CI)"});
    return h;
}

namespace {

// The value cell of a row without one: FAILED stands out, the rest are no fault.
std::string unmeasured_cell(const ProgramAnalysis &a, const ExperimentResult &result) {
    const std::string status = row_status(a, result);
    return status == "failed" ? "FAILED" : status;
}

}  // namespace

// One row of the wide table, cell for cell under result_header(). The row must come from
// analyse(), since the program it points to is read at once; `digits` is the family's count from
// family_digits(), so that different values in a family look different.
std::vector<std::string> result_cells(const ProgramAnalysis &a, int digits, const ExperimentResult &result) {
    const ProgramResult &p = *a.program;
    const std::string star = result.times_comparable ? "" : "*";
    std::vector<std::string> c{p.spec.family, p.spec.variant, linked_as(p.runtime)};
    if (!a.measured) {
        c.push_back(unmeasured_cell(a, result));
        // The status stands in the value column and dashes fill the rest, however many thresholds
        // there are, so the row is as long as the header.
        c.resize(result_header(result.options).size(), "-");
        return c;
    }
    // With several entries, which one the row shows and which one failed.
    const bool several = a.logged.size() > 1;
    // Entries are numbered from 0; a family with a single entry shows no number.
    auto entry = [&](std::size_t i) { return several ? fmt::format(" #{}", i) : std::string(); };
    c.push_back((a.shown ? short_decimal(*a.shown, digits) : std::string("none")) + entry(a.worst_entry));
    c.push_back(a.shown ? token_of(*a.shown) : std::string("-"));
    auto opt = [](const std::optional<long double> &v, int d) { return v ? scientific(*v, d) : std::string("-"); };
    c.push_back(opt(a.error.absolute, 3));
    c.push_back(opt(a.error.relative, 3));
    if (a.error.ulps) {
        const long double u = *a.error.ulps;
        // Below a million the count reads best in full, so 12.34 gives 12.3, while 2500000 gives
        // 2.50e+06.
        c.push_back(u < 1e6L ? fmt::format("{:.1f}", double(u)) : scientific(u, 3));
    } else {
        c.push_back("-");
    }
    c.push_back(a.own_verdict ? (*a.own_verdict ? "true" : "false") : "?");
    for (const auto &failing : a.threshold_failure) c.push_back(failing ? "FAIL" + entry(*failing) : "pass");
    // Fewer runs than median_ci95() needs leave no interval, and then only the median and the
    // range are shown.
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

// Collects, per family, the values its rows show and the ideal value of each entry shown, so that
// the digits also tell a logged value from the ideal it missed. Families are keyed by address, so
// two of the same name stay apart. A family in which no measured row shows a value gets no entry;
// the callers then fall back to 17, which no printed value depends on.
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

// What the compact table gives up, step by step, when the width is short:
// each step keeps what a reader looks at first.
struct Compact {
    // The members stand in the order in which compact_steps gives them up, and its initialisers
    // are positional, so reordering them changes the steps.
    bool family_column = true;  // else the family heads its rows
    bool kernel_interval = true;
    bool speedup_interval = true;
    bool roomy = true;  // two spaces between columns, else one
    // The values always keep the digits that tell a family's rows apart
    // (fewer would print four different values alike): the column goes
    // whole, before the errors do.
    bool value_column = true;
    bool error_column = true;
};
// Each step switches off one more member than the step before, from the full table to one with
// neither values nor errors. write_result_table() takes the first that fits, so the order must run
// from wide to narrow.
constexpr Compact compact_steps[] = {
    {true, true, true, true, true, true},     {false, true, true, true, true, true},
    {false, false, true, true, true, true},   {false, false, false, true, true, true},
    {false, false, false, false, true, true}, {false, false, false, false, false, true},
    {false, false, false, false, false, false},
};

// A function of its own so that compact_table() and the notes ask the same question: the notes
// explain the interval only if some measured row has one.
std::optional<std::pair<double, double>> speedup_interval(const ProgramAnalysis &a) {
    if (!a.speedup_ci95) return std::nullopt;
    return std::pair{a.speedup_ci95->low, a.speedup_ci95->high};
}
const char *const speedup_interval_name = "95% CI";

// Builds the whole table for one shape without printing it, because the caller has to know its
// width before settling on the shape. Header, alignments and cells each test the same flags of
// `shape`, in the same order; a test missing from one of them would shift the columns.
TextTable compact_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                        const std::map<const FamilyResult *, int> &digits, const Compact &shape) {
    const ExperimentOptions &o = result.options;
    std::vector<std::string> header;
    std::vector<Align> align;
    // Adds name and alignment together, so that the two lists cannot differ in length.
    auto column = [&](std::string name, Align a) {
        header.push_back(std::move(name));
        align.push_back(a);
    };
    if (shape.family_column) column("family", Align::left);
    column("program", Align::left);
    if (shape.value_column) column("value", Align::right);
    if (shape.error_column) column(o.absolute ? "abs. err" : "rel. err", Align::right);
    const std::size_t first_threshold = header.size();
    for (long double t : o.thresholds) column(threshold_label(t), Align::left);
    column("kernel", Align::right);
    column("speedup", Align::right);

    TextTable t(header, align);
    // Threshold columns sit closer together than the others. With all columns present and three
    // thresholds, first_threshold is 4, so columns 5 and 6 get a gap of 1, while column 4 and the
    // kernel column at 7 keep the default.
    for (std::size_t c = 1; c < header.size(); ++c)
        if (!shape.roomy || (c > first_threshold && c < first_threshold + o.thresholds.size())) t.set_gap(c, 1);
    const std::string star = result.times_comparable ? "" : "*";
    const FamilyResult *last = nullptr;
    for (const ProgramAnalysis &a : rows) {
        // With a family column a plain rule parts the families and none stands above the first.
        // Without it the rule carries the family's name, so the first family needs one too.
        if (a.family != last && (last || !shape.family_column)) t.add_rule(shape.family_column ? "" : a.family->family);
        last = a.family;
        const ProgramResult &p = *a.program;
        std::vector<std::string> c;
        if (shape.family_column) c.push_back(p.spec.family);
        c.push_back(p.spec.variant);
        if (!a.measured) {
            // The status goes into whichever column follows the program: the value column, or the
            // next one kept when the shape has dropped it.
            c.push_back(unmeasured_cell(a, result));
            c.resize(header.size(), "-");
            t.add(c);
            continue;
        }
        // With several entries, which one the row shows and which one failed.
        const bool several = a.logged.size() > 1;
        auto entry = [&](std::size_t i) { return several ? fmt::format(" #{}", i) : std::string(); };
        const auto d = digits.find(a.family);
        if (shape.value_column)
            c.push_back((a.shown ? short_decimal(*a.shown, d == digits.end() ? 17 : d->second) : std::string("none")) +
                        entry(a.worst_entry));
        if (shape.error_column) {
            // The error follows the kind of threshold in use. A relative error does not exist for
            // an ideal of zero and shows as a dash; an exact match shows as a bare 0.
            const auto &e = o.absolute ? a.error.absolute : a.error.relative;
            c.push_back(!e ? std::string("-") : *e == 0 ? std::string("0") : scientific(*e, 3));
        }
        for (const auto &failing : a.threshold_failure) c.push_back(failing ? "FAIL" + entry(*failing) : "pass");
        // The interval is withheld when the shape has given it up, but the median stays in every
        // shape.
        c.push_back(a.kernel.valid ? duration_with_interval(a.kernel.median,
                                                            shape.kernel_interval ? kernel_interval(a) : std::nullopt) +
                                         star
                                   : std::string("-"));
        c.push_back(a.speedup ? speedup_with_interval(*a.speedup, shape.speedup_interval ? speedup_interval(a)
                                                                                         : std::nullopt) +
                                    star
                              : std::string("-"));
        t.add(c);
    }
    return t;
}

// Shows every column whatever the width, and writes its notes unwrapped. The family column is
// always there, so the rules between families need no name.
void write_wide_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                      const std::map<const FamilyResult *, int> &digits, std::ostream &out) {
    const auto header = result_header(result.options);
    std::vector<Align> align(header.size(), Align::left);
    // Columns 5 to 7 are the absolute, relative and ulp errors; the two set below are speedup and
    // wall time, counted from the end because the number of thresholds varies.
    for (std::size_t i = 5; i < 8; ++i) align[i] = Align::right;
    align.back() = Align::right;
    align[align.size() - 2] = Align::right;
    TextTable t(header, align);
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

// "3 runs after 1 warm-up", as many as the measured rows have: "1 to 3 runs
// (of 3 asked for; interrupted)" when some stopped short.
std::string runs_counted(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows) {
    const ExperimentOptions &o = result.options;
    // lo starts at the number asked for and hi at 0, so hi still being 0 after the loop means that
    // no row was measured; the text then names the number asked for. With 3 asked for and rows of
    // 3 and 1 runs, it reads "1 to 3 runs (of 3 asked for)".
    std::size_t lo = std::size_t(o.runs), hi = 0;
    for (const ProgramAnalysis &a : rows)
        if (a.measured) {
            lo = std::min(lo, a.program->runs.size());
            hi = std::max(hi, a.program->runs.size());
        }
    if (hi == 0) lo = hi = std::size_t(o.runs);
    std::string text = lo == hi ? fmt::format("{} run{}", hi, hi == 1 ? "" : "s") : fmt::format("{} to {} runs", lo, hi);
    if (lo < std::size_t(o.runs))
        text += fmt::format(" (of {} asked for{})", o.runs, result.interrupted ? "; interrupted" : "");
    return text + fmt::format(" after {} warm-up{}", o.warmup, o.warmup == 1 ? "" : "s");
}

// The notes under the wide table, or under a compact one of that shape.
std::vector<std::string> notes_under(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                                     const Compact *compact) {
    // The notes go from general to particular: the ideal of each family, the tolerance rule, what
    // the columns mean, why times are starred, the nodes, and last the oddities of single
    // programs. A null `compact` stands for the wide table.
    const ExperimentOptions &o = result.options;
    const char *kind = o.absolute ? "absolute" : "relative";
    std::vector<std::string> notes;
    for (const FamilyResult &f : result.families) {
        // Without ideal values there is neither an ideal nor a delta to report.
        if (!f.have_ideal) continue;
        const std::string delta = fmt::format("spec.cov delta {} ({} {})", scientific(value_of(f.delta), 3),
                                              threshold_label(o.tolerance), kind);
        if (f.ideal.size() == 1) {
            notes.push_back(fmt::format("{}: ideal {} ({}), from the reference; {}", f.family,
                                        render(f.ideal[0]).decimal, token_of(f.ideal[0]), delta));
        } else {
            notes.push_back(fmt::format(
                "{}: {} ideal values from the reference, every entry judged with its own delta; {}{}. A row shows "
                "its worst entry (#i, the furthest from its ideal value), FAIL #i the first entry that fails.",
                f.family, f.ideal.size(), delta, o.absolute ? "" : " of the smallest magnitude"));
        }
    }
    // Needed only when a threshold alone does not describe the rule. With relative thresholds and
    // an atol of 1e-9 it reads "within atol 1e-9 + threshold * |its ideal value|"; with absolute
    // thresholds the atol part is left out.
    if (o.atol > 0 || !o.by_entry.empty())
        notes.push_back(fmt::format("Each threshold's column judges an entry within {}threshold{}{}.",
                                    o.atol > 0 && !o.absolute ? fmt::format("atol {} + ", threshold_label(o.atol)) : "",
                                    o.absolute ? "" : " * |its ideal value|",
                                    o.by_entry.empty() ? std::string()
                                                       : fmt::format(", {} entr{} by {}", o.by_entry.size(),
                                                                     o.by_entry.size() == 1 ? "y" : "ies",
                                                                     o.per_entry_path.empty() ? std::string("their own tolerance")
                                                                                              : "the tolerances of " + o.per_entry_path)));
    const std::string runs = runs_counted(result, rows);
    if (compact) {
        // Whether any measured row has the interval in question. Together with the shape's flag it
        // keeps the notes from explaining brackets that appear nowhere in the table.
        auto any = [&](auto interval) {
            return std::any_of(rows.begin(), rows.end(), [&](const ProgramAnalysis &a) {
                return a.measured && interval(a).has_value();
            });
        };
        std::string meaning;
        if (!compact->value_column) meaning = "value: left out at this width (--wide shows it); ";
        if (compact->error_column)
            meaning += fmt::format("{} err: the {} error against the ideal; ", o.absolute ? "abs." : "rel.", kind);
        meaning += fmt::format("{}: pass within that {} delta, by the checker's rule. kernel: median{} of {}; "
                               "speedup: the median over the rounds of reference kernel time / kernel time{}. --wide "
                               "shows every column: token, all errors, the program's own verdict, min and max, wall "
                               "time, runtime.",
                               o.thresholds.size() == 1 ? "the threshold" : "the thresholds", kind,
                               compact->kernel_interval && any(kernel_interval)
                                   ? fmt::format(" ({})", kernel_interval_name)
                                   : "",
                               runs,
                               compact->speedup_interval && any(speedup_interval)
                                   ? fmt::format(" ({})", speedup_interval_name)
                                   : "");
        notes.push_back(meaning);
    } else {
        notes.push_back(fmt::format(
            "own: the verdict the program printed against spec.cov; the threshold columns apply the checker's rule "
            "with {} deltas. Times: median (95% CI) [min .. max] of {}; speedup: the median over the rounds of "
            "reference kernel time / kernel time, with its 95% interval (percentile bootstrap).",
            kind, runs));
    }
    // Explains the star that the table cells carry. A note supplied with the result takes
    // precedence; otherwise overlapping jobs are named as the cause, and failing that, separate
    // records.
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
        // Joins the names as prose: three nodes read "a, b and c", two read "a and b".
        for (std::size_t i = 0; i < nodes.size(); ++i)
            list += (i == 0 ? "" : i + 1 == nodes.size() ? " and " : ", ") + nodes[i];
        notes.push_back(fmt::format("{}: rounds ran on {}; kernel times are not comparable across nodes, and each "
                                    "speedup pairs the runs of one round, which ran on one node.",
                                    f.family, list));
    }
    for (const auto &a : rows) {
        // logged_count is filled in only for measured rows, so without this test any other row
        // with runs would be reported as having logged nothing.
        if (a.measured && a.logged_count < a.logged.size())
            notes.push_back(fmt::format("note: {} logged {} of the reference's {} values.", a.program->spec.variant,
                                        a.logged_count, a.logged.size()));
        // Not limited to measured rows: judge_values() compares the runs before it looks at
        // `measured`, so a program that failed after some runs can get this note and the next.
        if (a.value_changed)
            notes.push_back(fmt::format("note: {} did not log the same value in every run; the last run is shown.",
                                        a.program->spec.variant));
        if (a.printed_differs_from_sat)
            notes.push_back(fmt::format("note: {} printed a verdict other than the one its sat.cov holds.",
                                        a.program->spec.variant));
    }
    return notes;
}

}  // namespace

// Tries the shapes from widest to narrowest and keeps the first table that fits. If none does, the
// last and narrowest is printed although it exceeds `width`. The wide option bypasses all this and
// ignores `width`.
void write_result_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out,
                        std::size_t width) {
    const auto digits = family_digits(rows);
    if (result.options.wide) return write_wide_table(result, rows, digits, out);
    const Compact *shape = nullptr;
    std::optional<TextTable> table;
    for (const Compact &step : compact_steps) {
        // Points into the constant array, so it stays valid after the loop, when the notes need
        // the shape that was printed.
        shape = &step;
        table = compact_table(result, rows, digits, step);
        if (table->width() <= width) break;
    }
    table->render(out);
    for (const auto &note : notes_under(result, rows, shape))
        for (const auto &line : wrap_words(note, width)) out << line << '\n';
}

// Only the two standard streams, recognised by address, are asked for their width. Any other
// stream gets the default, so a table written to a file does not depend on the terminal.
void write_result_table(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    const std::size_t width = &out == &std::cout   ? output_width(STDOUT_FILENO)
                              : &out == &std::cerr ? output_width(STDERR_FILENO)
                                                   : default_output_width;
    write_result_table(result, rows, out, width);
}

// The notes for the wide table, as separate unwrapped strings.
std::vector<std::string> result_notes(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows) {
    return notes_under(result, rows, nullptr);
}

const char *const kernel_interval_name = "95% CI";

// The interval counts only beside a valid summary, since compact_table() prints a dash for the
// kernel time otherwise.
std::optional<std::pair<double, double>> kernel_interval(const ProgramAnalysis &a) {
    if (!a.kernel.valid || !a.kernel_ci95) return std::nullopt;
    return std::pair{a.kernel_ci95->low, a.kernel_ci95->high};
}

// The median alone picks the unit, and the bounds share it so that the three numbers compare
// directly. About three significant digits are kept: 1.23, 12.3 or 123; nanoseconds are always
// whole.
std::string duration_with_interval(double median, std::optional<std::pair<double, double>> interval) {
    double scale = 1;
    const char *unit = "ns";
    if (median >= 1e9) scale = 1e9, unit = "s";
    else if (median >= 1e6) scale = 1e6, unit = "ms";
    else if (median >= 1e3) scale = 1e3, unit = "µs";
    const double v = median / scale;
    int decimals = scale == 1 || v >= 100 ? 0 : v >= 10 ? 1 : 2;
    // Holds `decimals` by reference, so each increment below changes what it prints. For a median
    // of 12.32 ms and bounds of 12.31 and 12.34, one decimal gives 12.3 twice; a second one parts
    // them, and the median takes it too: "12.32 ms (12.31–12.34)". Equal bounds stay alike, and
    // four decimals are the limit.
    auto bound = [&](double ns) { return fmt::format("{:.{}f}", ns / scale, decimals); };
    // Bounds that differ are shown differing, with a digit or two more.
    if (interval && scale > 1)
        while (decimals < 4 && interval->first < interval->second && bound(interval->first) == bound(interval->second))
            ++decimals;
    std::string s = fmt::format("{:.{}f} {}", v, decimals, unit);
    if (interval) s += fmt::format(" ({}–{})", bound(interval->first), bound(interval->second));
    return s;
}

std::string speedup_with_interval(double speedup, std::optional<std::pair<double, double>> interval) {
    const int decimals = speedup >= 100 ? 0 : speedup >= 10 ? 1 : 2;
    std::string s = fmt::format("{:.{}f}×", speedup, decimals);
    if (interval) s += fmt::format(" ({:.{}f}–{:.{}f})", interval->first, decimals, interval->second, decimals);
    return s;
}

}  // namespace covrun
