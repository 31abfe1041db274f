/*
 * Writes the analysed rows as CSV, one line per program under a header whose width depends on the
 * thresholds. write_csv() builds the cells of a row in header order, and each passes through
 * csv_field() on its way out. Missing data becomes empty cells rather than fewer cells, so columns
 * stay aligned.
 */
#include "export/exporter.h"
#include "report/result_table.h"

#include <fmt/format.h>

namespace covrun {

// Quotes only where needed, doubling inner quotes: a"b,c becomes "a""b,c".
std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

namespace {

void write_csv(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    const ExperimentOptions &o = result.options;
    std::vector<std::string> h{"family", "program", "path", "runtime", "value", "token", "entry", "abs_error",
                               "rel_error", "ulp_error", "own_verdict"};
    // One column per threshold, in the order in which the rows give their passes. A column added
    // here needs its cell at the same place below.
    for (long double t : o.thresholds) h.push_back("pass_" + threshold_label(t));
    h.insert(h.end(), {"kernel_median_ns", "kernel_min_ns", "kernel_max_ns", "kernel_mean_ns", "kernel_stddev_ns",
                       "wall_median_ns", "speedup", "speedup_ci95_low", "speedup_ci95_high", "times_comparable",
                       "failure"});
    auto line = [&](const std::vector<std::string> &cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << csv_field(cells[i]);
        out << "\r\n";
    };
    line(h);
    auto num = [](const std::optional<long double> &v) { return v ? scientific(*v, 17) : std::string(); };
    for (const ProgramAnalysis &a : rows) {
        const ProgramResult &p = *a.program;
        std::vector<std::string> c{p.spec.family, p.spec.variant, p.spec.path, p.runtime};
        // An own verdict has three forms: true, false, or empty when the program gave none.
        if (a.measured) {
            c.insert(c.end(), {a.shown ? render(*a.shown).decimal : "", a.shown ? token_of(*a.shown) : "",
                               std::to_string(a.worst_entry), num(a.error.absolute), num(a.error.relative),
                               num(a.error.ulps), a.own_verdict ? (*a.own_verdict ? "true" : "false") : ""});
            for (bool pass : a.threshold_pass) c.push_back(pass ? "true" : "false");
        } else {
            // The 7 are the columns from value to own_verdict. With four thresholds a row grows
            // from 4 cells to 15, the new ones empty.
            c.resize(c.size() + 7 + o.thresholds.size());
        }
        auto ns = [&](double v) { return a.kernel.valid ? fmt::format("{:.0f}", v) : std::string(); };
        c.push_back(ns(a.kernel.median));
        c.push_back(ns(a.kernel.min));
        c.push_back(ns(a.kernel.max));
        c.push_back(ns(a.kernel.mean));
        // A spread needs at least two runs, so a single run leaves the cell empty instead of
        // showing 0.
        c.push_back(a.kernel.runs > 1 ? fmt::format("{:.0f}", a.kernel.stddev) : std::string());
        c.push_back(a.wall.valid ? fmt::format("{:.0f}", a.wall.median) : std::string());
        c.push_back(a.speedup ? fmt::format("{:.4f}", *a.speedup) : std::string());
        c.push_back(a.speedup_ci95 ? fmt::format("{:.4f}", a.speedup_ci95->low) : std::string());
        c.push_back(a.speedup_ci95 ? fmt::format("{:.4f}", a.speedup_ci95->high) : std::string());
        c.push_back(result.times_comparable ? "true" : "false");
        const std::string status = row_status(a, result);
        // The most specific reason wins: the program's own failure, then why it was skipped, then
        // a run that was cut short or never started, and last its family's failure, if there is
        // one.
        c.push_back(p.failure                                          ? *p.failure
                    : p.skipped                                        ? "skipped: " + *p.skipped
                    : status == "interrupted" || status == "not run" ? status
                                                                       : a.family->failure.value_or(""));
        line(c);
    }
}

}  // namespace

// The extern declaration in the header gives this const external linkage; without it the object
// would be private to this source.
const Exporter csv_exporter{"--csv", "Write the table as CSV to FILE", OutputKind::text, write_csv};

}  // namespace covrun
