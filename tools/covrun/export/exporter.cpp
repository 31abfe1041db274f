/*
 * Matches the export formats with the paths given for them, by position: path i belongs to
 * exporter i. check_export_targets looks at the paths before anything runs, and write_exports
 * later renders each format asked for.
 */
#include "export/exporter.h"

#include <array>
#include <optional>
#include <sstream>

namespace covrun {

std::span<const Exporter> exporters() {
    // Static because the returned span only points into it. Reordering the entries changes which
    // path goes to which format.
    static const std::array<Exporter, 4> all{json_exporter, csv_exporter, markdown_exporter, svg_plot_exporter};
    return all;
}

std::vector<OutputTarget> output_targets(const ExportTargets &targets) {
    std::vector<OutputTarget> out;
    const auto formats = exporters();
    // Stops at the shorter list. Empty paths are kept, so that positions still match those of
    // exporters().
    for (std::size_t i = 0; i < formats.size() && i < targets.paths.size(); ++i)
        out.push_back({formats[i].option, targets.paths[i], formats[i].kind});
    return out;
}

bool exports_to_standard_output(const ExportTargets &targets) { return to_standard_output(output_targets(targets)); }

Status check_export_targets(const ExportTargets &targets, const std::vector<NamedPath> &inputs) {
    const auto outputs = output_targets(targets);
    std::vector<NamedPath> named;
    for (const OutputTarget &t : outputs)
        if (!t.path.empty()) named.push_back({t.option + " '" + t.path + "'", t.path});
    // Both checks are made even if the first finds a problem, so one call reports the findings of
    // both.
    Problems problems;
    problems.add(check_output_targets(outputs));
    problems.add(check_distinct_files(named, inputs));
    return problems.status();
}

Status write_exports(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                     const ExportTargets &targets) {
    Problems failed;
    const auto formats = exporters();
    const auto outputs = output_targets(targets);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path.empty()) continue;
        // Rendered in memory first, so write_output receives the complete text. A failed write is
        // noted and the remaining formats are still written.
        std::ostringstream out;
        formats[i].write(result, rows, out);
        failed.add(write_output(outputs[i], out.str()));
    }
    return failed.status();
}

}  // namespace covrun
