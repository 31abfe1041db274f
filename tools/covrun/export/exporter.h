// The result in machine-readable and document forms: one exporter per file
// format, each named by the option that asks for it.
#ifndef COVRUN_EXPORT_EXPORTER_H
#define COVRUN_EXPORT_EXPORTER_H

#include "base/outcome.h"
#include "base/paths.h"
#include "export/output_files.h"
#include "report/analysis.h"
#include "report/warnings.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace covrun {

using Exporter =
    OutputFormat<void (*)(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out)>;

// In the order of the options: JSON, CSV, Markdown, SVG plot.
std::span<const Exporter> exporters();

// Everything: the options, and per family the ideal and delta, then per
// program its value, errors, verdicts, times and speedup.
extern const Exporter json_exporter;
// The table as CSV, values with 21 digits, times in nanoseconds.
extern const Exporter csv_exporter;
extern const Exporter markdown_exporter;
// Error against speedup on log scales, one labelled point per program, the
// thresholds as horizontal lines.
extern const Exporter svg_plot_exporter;

// One output file per exporter; an empty path: that format was not asked for.
struct ExportTargets {
    std::vector<std::string> paths = std::vector<std::string>(exporters().size());
};

// The targets asked for, with the options that asked, as output_files.h
// checks and writes them.
std::vector<OutputTarget> output_targets(const ExportTargets &targets);
// Before anything runs: every target can be written (output_files.h), and
// none is another or one of the `inputs` (the programs, the records),
// whatever path leads to it. One message per problem.
Status check_export_targets(const ExportTargets &targets, const std::vector<NamedPath> &inputs = {});
bool exports_to_standard_output(const ExportTargets &targets);

// Writes every format asked for; each file is written whole or reported.
Status write_exports(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                     const ExportTargets &targets);

nlohmann::json result_json(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows);
// Its `context` block and `warnings` list, which tune's JSON shares.
nlohmann::json context_json(const RunContext &context);
nlohmann::json warnings_json(const std::vector<Warning> &warnings);
// A value as every export writes it: its token, 21-digit decimal, class and
// number (values/token_json.h).
nlohmann::json value_json(const Image &image);
// Runs as rows, one object a run: its round, where it ran, and each
// measure (cpu_ns, cycles and instructions null where none was taken), as
// tune's timed rows give them; the suite's rows hold their values too.
nlohmann::json run_records_json(const std::vector<RunRecord> &runs);

// Quoted as RFC 4180 asks when it holds a comma, quote or line break.
std::string csv_field(const std::string &s);
// A table cell of Markdown: "|" escaped, a line break as a space.
std::string markdown_cell(const std::string &s);

}  // namespace covrun

#endif
