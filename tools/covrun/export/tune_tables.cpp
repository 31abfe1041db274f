// A search's table for other programs (CSV) and for documents (Markdown).
#include "export/exporter.h"
#include "export/tune_exports.h"
#include "report/result_table.h"
#include "tune/tune_report.h"

#include <fmt/format.h>

namespace covrun {

// Writes one header record, then one record per row in table_order, each ended by CRLF. A record
// has 19 cells matched to the header by position alone, so a column added or moved in one must
// change in the other.
void write_tune_csv(const TuneResult &result, std::ostream &out) {
    auto line = [&](const std::vector<std::string> &cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << csv_field(cells[i]);
        out << "\r\n";
    };
    line({"roles", "assignment", "value", "token", "entry", "input", "abs_error", "rel_error", "pass", "rule",
          "kernel_median_ns", "kernel_ci95_low_ns", "kernel_ci95_high_ns", "kernel_min_ns", "kernel_max_ns", "speedup",
          "speedup_ci95_low", "speedup_ci95_high", "failure"});
    // An absent error becomes an empty cell, which keeps it apart from an error of zero.
    auto num = [](const std::optional<long double> &v) { return v ? scientific(*v, 17) : std::string(); };
    // The entry a row shows differs from row to row, and with several
    // inputs so does the input it comes from: its argument line.
    auto input = [&](const TimedRow &r) {
        // Both the screening evaluation and its input index are optional; if either is absent, or
        // the index is past the inputs, the cell stays empty.
        const Evaluation *e = r.screening;
        return e && e->input && *e->input < result.inputs.size() ? result.inputs[*e->input] : std::string();
    };
    for (std::size_t i : table_order(result)) {
        const TimedRow &r = result.timing.rows[i];
        std::vector<std::string> c{row_roles(result, i), compact(result.quantities, r.assignment)};
        if (r.measured) {
            // A row below the print unit carries the same marker in both error cells, so readers
            // of these columns must accept text as well as numbers.
            c.insert(c.end(), {r.shown ? render(*r.shown).decimal : "", r.shown ? token_of(*r.shown) : "",
                               r.shown ? std::to_string(r.shown_entry) : "", input(r),
                               r.below_print_unit ? kBelowPrintUnit : num(r.error.absolute),
                               r.below_print_unit ? kBelowPrintUnit : num(r.error.relative), r.pass ? "true" : "false",
                               r.rule ? rule_text(*r.rule) : ""});
        } else {
            // Eight blanks stand in for value through rule: 2 + 8 = 10 cells, so kernel_median_ns
            // is still the eleventh.
            c.resize(c.size() + 8);
        }
        // Times are whole nanoseconds, 1234.6 giving 1235, and blank unless the row was measured
        // with valid kernel figures; the interval bounds pass through the same test.
        auto ns = [&](double v) { return r.measured && r.kernel.valid ? fmt::format("{:.0f}", v) : std::string(); };
        c.push_back(ns(r.kernel.median));
        c.push_back(r.kernel_ci95 ? ns(r.kernel_ci95->low) : std::string());
        c.push_back(r.kernel_ci95 ? ns(r.kernel_ci95->high) : std::string());
        c.push_back(ns(r.kernel.min));
        c.push_back(ns(r.kernel.max));
        c.push_back(r.speedup ? fmt::format("{:.4f}", *r.speedup) : std::string());
        c.push_back(r.speedup_ci95 ? fmt::format("{:.4f}", r.speedup_ci95->low) : std::string());
        c.push_back(r.speedup_ci95 ? fmt::format("{:.4f}", r.speedup_ci95->high) : std::string());
        c.push_back(r.failure.value_or(""));
        line(c);
    }
}

void write_tune_markdown(const TuneResult &result, std::ostream &out) {
    const auto header = tune_wide_header(result);
    out << '|';
    for (const auto &h : header) out << ' ' << markdown_cell(h) << " |";
    out << "\n|";
    // Counting from zero, columns 3, 4 and 6 onward are right-aligned, so reordering the wide
    // header means revising these indices.
    for (std::size_t i = 0; i < header.size(); ++i) out << (i == 3 || i == 4 || i >= 6 ? "---:|" : "---|");
    out << '\n';
    for (std::size_t i : table_order(result)) {
        out << '|';
        for (const auto &c : tune_wide_cells(result, i)) out << ' ' << markdown_cell(c) << " |";
        out << '\n';
    }
    out << '\n';
    // The result is const, so the option is switched on in a copy.
    TuneResult wide = result;
    wide.options.wide = true;  // the notes name every quantity, as the table does
    // The blank line after each note makes it a Markdown paragraph of its own.
    for (const auto &n : tune_notes(wide)) out << markdown_cell(n) << "\n\n";
}

}  // namespace covrun
