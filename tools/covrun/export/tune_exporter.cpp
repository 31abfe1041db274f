// The output options of covrun tune, in one table, and the header of the
// chosen assignment that --emit writes.
#include "export/tune_exports.h"

#include "report/result_table.h"
#include "tune/search_bounds.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <sstream>

namespace covrun {

// Fails with exit_run_failed before writing anything when the timing chose no row, so
// write_tune_outputs records the error and goes on without calling write_output for this option.
Status write_chosen_header(const TuneResult &result, std::ostream &out) {
    if (!result.timing.chosen) return Error("no assignment was chosen", exit_run_failed);
    const auto &q = result.quantities;
    const TimedRow &c = result.timing.rows[*result.timing.chosen];
    // A raised search's choice may keep quantities above the source's types: the comment says which.
    const std::string above = above_declared(q, c.assignment);
    // The last argument has three cases: nothing for a search that raised no quantity, whatever
    // above holds; a fixed remark for a raised search with an empty above; otherwise the text from
    // above_declared.
    out << configuration_header(q, c.assignment,
                                fmt::format("{} chosen by covrun tune at {} {}: {}{}", result.name,
                                            result.absolute ? "absolute" : "relative",
                                            threshold_label(result.threshold), compact(q, c.assignment),
                                            raised_text(q).empty() ? ""
                                            : above.empty()        ? "; raised search, none above the source's types"
                                                                   : "; above the source's types: " + above));
    return done();
}

namespace {

// This and the four wrappers below have the signature the table's function pointers need. None of
// the calls they make returns a status, so they report done().
Status json_out(const TuneResult &result, std::ostream &out) {
    out << tune_json(result).dump(2) << '\n';
    return done();
}
Status plot_out(const TuneResult &result, std::ostream &out) {
    write_tune_plot(result, out);
    return done();
}
Status csv_out(const TuneResult &result, std::ostream &out) {
    write_tune_csv(result, out);
    return done();
}
Status markdown_out(const TuneResult &result, std::ostream &out) {
    write_tune_markdown(result, out);
    return done();
}
Status html_out(const TuneResult &result, std::ostream &out) {
    write_tune_html(result, out);
    return done();
}

}  // namespace

// The array is static, so the span stays valid after the return. Its order matters: paths are
// matched to exporters by position, so a new row must stand where its path stands in the caller's
// list.
std::span<const TuneExporter> tune_exporters() {
    static const std::array<TuneExporter, 6> all{{
        {"--json", "Write the search as JSON to FILE", OutputKind::text, json_out},
        {"--csv", "Write the timed assignments as CSV to FILE", OutputKind::text, csv_out},
        {"--markdown", "Write the table as Markdown to FILE", OutputKind::text, markdown_out},
        {"--plot", "Draw error against speedup to FILE: .svg, or .png and .pdf through rsvg-convert",
         OutputKind::picture, plot_out},
        {"--emit", "Write the chosen assignment as a configuration header to FILE", OutputKind::text,
         write_chosen_header},
        {"--html", "Write a report page of the search to FILE (one self-contained HTML file)", OutputKind::text,
         html_out},
    }};
    return all;
}

// Pairs by position and stops at the shorter list. Empty paths are kept as targets, because
// write_tune_outputs finds the exporter by the target's index and dropping one would shift those
// after it.
std::vector<OutputTarget> tune_output_targets(const std::vector<std::string> &paths) {
    std::vector<OutputTarget> out;
    const auto formats = tune_exporters();
    for (std::size_t i = 0; i < formats.size() && i < paths.size(); ++i)
        out.push_back({formats[i].option, paths[i], formats[i].kind});
    return out;
}

Status write_tune_outputs(const TuneResult &result, const std::vector<std::string> &paths) {
    Problems failed;
    const auto formats = tune_exporters();
    const auto targets = tune_output_targets(paths);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].path.empty()) continue;
        // Rendered in memory first, so a writer that fails halfway never reaches write_output. The
        // failure is kept under its option's name and the loop goes on to the other outputs.
        std::ostringstream out;
        if (const Status made = formats[i].write(result, out); !made) {
            failed.add(made.error().within(formats[i].option));
            continue;
        }
        failed.add(write_output(targets[i], out.str()));
    }
    return failed.status();
}

}  // namespace covrun
