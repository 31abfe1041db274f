// A search in machine-readable form, as a document and as a picture, and
// the chosen assignment as the header that selects it: one exporter per
// output option of covrun tune, each written as output_files.h writes.
#ifndef COVRUN_EXPORT_TUNE_EXPORTS_H
#define COVRUN_EXPORT_TUNE_EXPORTS_H

#include "base/outcome.h"
#include "export/output_files.h"
#include "tune/tune_result.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace covrun {

// family or source, threshold, quantities, reference, minimal (delta
// debugging only), chosen, landmarks, candidates, every evaluation, the
// counts and the phases' times.
nlohmann::json tune_json(const TuneResult &result);

// Every evaluated assignment's error, against its speedup where it was
// timed (the others in a strip of their own), the Pareto front of the timed
// ones as a line, the threshold, and the reference, landmarks and chosen
// assignment labelled.
void write_tune_plot(const TuneResult &result, std::ostream &out);

// The timed rows in the table's order, every quantity and number in full.
void write_tune_csv(const TuneResult &result, std::ostream &out);
// The wide table and its notes.
void write_tune_markdown(const TuneResult &result, std::ostream &out);
// One self-contained page: the table, the plot, the choice and the source.
void write_tune_html(const TuneResult &result, std::ostream &out);
// The configuration header of the chosen assignment; an Error when none was chosen.
Status write_chosen_header(const TuneResult &result, std::ostream &out);

using TuneExporter = OutputFormat<Status (*)(const TuneResult &result, std::ostream &out)>;

// In the order of the options: JSON, CSV, Markdown, plot, the chosen header.
std::span<const TuneExporter> tune_exporters();

// One path per exporter; an empty one: not asked for.
std::vector<OutputTarget> tune_output_targets(const std::vector<std::string> &paths);
// Writes every output asked for, each whole or reported.
Status write_tune_outputs(const TuneResult &result, const std::vector<std::string> &paths);

}  // namespace covrun

#endif
