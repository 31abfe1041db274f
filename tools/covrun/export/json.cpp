/*
 * Turns an experiment's result and its analysis rows into one JSON document and writes it as
 * indented text. The document is built from the top down: settings and context, then a block per
 * family, then the programs of that family, each with its summaries, verdicts and raw runs. Small
 * helpers turn optional values into a value or null, so that something not measured is never
 * mistaken for zero. result_from_json rebuilds a result from the settings, value tokens and raw
 * runs; the summaries, errors and verdicts are not read back.
 */
#include "export/exporter.h"
#include "report/result_table.h"
#include "report/warnings.h"
#include "run/run_record.h"
#include "values/token_json.h"

#include <cmath>

namespace covrun {

namespace {

using nlohmann::json;

// JSON has no infinity or NaN, so both become null, as an absent value does. The test is on the
// value already narrowed to double: a long double too large for a double also ends as null.
json number_or_null(const std::optional<long double> &v) {
    if (!v || !std::isfinite(double(*v))) return nullptr;
    return double(*v);
}

json interval_json(const std::optional<Interval> &i) {
    if (!i) return nullptr;
    return json::array({i->low, i->high});
}

// An invalid summary is null as a whole, samples included. Under "runs" stand the samples
// themselves, not their number. One run has no spread, so its stddev is null rather than 0, which
// would read as perfectly steady times.
json summary_json(const Summary &s, const std::vector<int64_t> &samples) {
    if (!s.valid) return nullptr;
    return {{"mean", s.mean},     {"stddev", s.runs > 1 ? json(s.stddev) : json(nullptr)},
            {"median", s.median}, {"min", s.min},
            {"max", s.max},       {"runs", samples}};
}

// Indexed by the numeric value of Tolerance::side, so the order must follow the Side enum.
// result_from_json compares against "at_most" and "at_least" and takes any other name as both, so
// a renamed string must change there too.
const char *const kSides[] = {"both", "at_most", "at_least"};

// Single entries' own tolerances (--per-entry), each as the file gave it.
json per_entry_json(const std::map<std::size_t, Tolerance> &by_entry) {
    // A list of objects that carry their own index, since only some entries have a tolerance:
    // entries 0 and 7 give two elements, not eight.
    json a = json::array();
    for (const auto &[index, t] : by_entry)
        a.push_back({{"index", index},
                     {"rtol", double(t.rtol)},
                     {"atol", double(t.atol)},
                     {"side", kSides[int(t.side)]},
                     {"bound", double(t.bound)}});
    return a;
}

}  // namespace

// The token is the part that family_from decodes again; the decimal, class and number show the
// same value in other forms.
json value_json(const Image &image) {
    const Rendering r = render(image);
    return {{"token", token_of(image)}, {"decimal", r.decimal}, {"class", r.class_name}, {"number", number_json(image)}};
}

json run_records_json(const std::vector<RunRecord> &runs) {
    json records = json::array();
    for (const RunRecord &r : runs) {
        // A counter that was not read is null, which keeps it apart from a count of 0. Both
        // branches are wrapped in json because the conditional operator needs one common type.
        auto counted = [](const std::optional<int64_t> &v) { return v ? json(*v) : json(nullptr); };
        records.push_back({{"round", r.round},
                           {"node", r.node ? json(*r.node) : json(nullptr)},
                           {"job_id", r.job_id ? json(*r.job_id) : json(nullptr)},
                           {"kernel_ns", r.kernel_ns},
                           {"wall_ns", r.wall_ns},
                           {"cpu_ns", counted(r.cpu_ns)},
                           {"cycles", counted(r.cycles)},
                           {"instructions", counted(r.instructions)}});
    }
    return records;
}

json context_json(const RunContext &c) {
    json j = {{"covrun_version", c.covrun_version},
            {"covlog_version", c.covlog_version},
            {"date", c.date},
            {"host", c.host},
            {"cpu_model", c.cpu_model},
            {"cores", c.cores},
            {"kernel", c.kernel},
            {"compiler", c.compiler},
            {"build_type", c.build_type},
            {"flags", c.flags},
            {"command_line", c.command_line},
            {"pinned_cpu", c.pinned_cpu ? json(*c.pinned_cpu) : json(nullptr)},
            {"clock_resolution_ns", c.clock_resolution_ns}};
    // The programs' build, not covrun's, says which compilers and flags made them.
    if (const auto &b = c.program_build) {
        // When the programs' own build is known, it takes over the plain compiler, flags and
        // build_type keys below, and covrun's build moves here. Without it those keys keep
        // describing covrun's build.
        j["covrun_build"] = {{"compiler", c.compiler}, {"build_type", c.build_type}, {"flags", c.flags}};
        auto variables = [](const auto &list) {
            // Starting from an object makes an empty list come out as {} and not null. A variable
            // without a value keeps its name, with null beside it.
            json v = json::object();
            for (const auto &[name, value] : list) v[name] = value ? json(*value) : json(nullptr);
            return v;
        };
        j["build_command"] = b->command;
        j["compiler"] = variables(b->compilers);
        j["flags"] = variables(b->flags);
        // The program build supplies no build type here, so covrun's is cleared rather than left
        // to pass for the programs'.
        j["build_type"] = nullptr;
    }
    return j;
}

json warnings_json(const std::vector<Warning> &warnings) {
    json a = json::array();
    for (const Warning &w : warnings)
        a.push_back({{"program", w.program ? json(*w.program) : json(nullptr)}, {"kind", w.kind}, {"message", w.message}});
    return a;
}

// Rows are one flat list over all families and are matched to them by address, so they must have
// been made from this very result object and not from a copy.
json result_json(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows) {
    const ExperimentOptions &o = result.options;
    json thresholds = json::array();
    for (long double t : o.thresholds) thresholds.push_back(double(t));
    json doc = {{"runs", o.runs},
                {"warmup", o.warmup},
                {"tolerance", {{"mode", o.absolute ? "absolute" : "relative"},
                               {"value", double(o.tolerance)},
                               {"atol", double(o.atol)},
                               {"per_entry", per_entry_json(o.by_entry)}}},
                {"thresholds", thresholds},
                {"jobs", o.jobs},
                {"pin", o.pin_cpu ? json(*o.pin_cpu) : json(nullptr)},
                {"times_comparable", result.times_comparable},
                {"interrupted", result.interrupted},
                {"context", context_json(result.context)},
                {"warnings", warnings_json(find_warnings(result, rows))},
                {"families", json::array()}};
    for (const FamilyResult &f : result.families) {
        json fam = {{"family", f.family}, {"programs", json::array()}};
        // have_ideal promises at least one ideal entry, since the first is taken unchecked. It is
        // repeated as "ideal" beside the full list in "ideal_entries", the one that is read back.
        fam["ideal"] = f.have_ideal ? value_json(f.ideal[0]) : json(nullptr);
        json ideal_entries = json::array();
        for (const Image &v : f.ideal) ideal_entries.push_back(value_json(v));
        fam["ideal_entries"] = ideal_entries;
        fam["delta"] = f.have_ideal ? value_json(f.delta) : json(nullptr);
        fam["failure"] = f.failure ? json(*f.failure) : json(nullptr);
        const auto nodes = family_nodes(f);
        fam["nodes"] = nodes;
        // No known node or a single one counts as comparable; two or more do not.
        fam["comparable_across_nodes"] = nodes.size() < 2;
        for (const ProgramAnalysis &a : rows) {
            // Compares addresses, not names: with rows from a copied result each of them would be
            // skipped and "programs" would stay empty.
            if (a.family != &f) continue;
            const ProgramResult &p = *a.program;
            const std::vector<int64_t> kernel = kernel_times(p.runs), wall = wall_times(p.runs);
            json verdicts = json::array();
            // Position i means the same threshold in o.thresholds, threshold_pass and
            // threshold_failure, so the three must keep one order, and the other two must be at
            // least as long as threshold_pass.
            for (std::size_t i = 0; i < a.threshold_pass.size(); ++i)
                verdicts.push_back({{"threshold", double(o.thresholds[i])},
                                    {"pass", bool(a.threshold_pass[i])},
                                    {"failing_entry", a.threshold_failure[i] ? json(*a.threshold_failure[i])
                                                                             : json(nullptr)}});
            json prog = {{"program", p.spec.variant},
                         {"path", p.spec.path},
                         {"reference", p.spec.reference},
                         {"runtime", p.runtime},
                         {"failure", p.failure ? json(*p.failure) : json(nullptr)},
                         {"skipped", p.skipped ? json(*p.skipped) : json(nullptr)},
                         {"status", row_status(a, result)},
                         {"kernel_ns", summary_json(a.kernel, kernel)},
                         {"wall_ns", summary_json(a.wall, wall)},
                         {"speedup", a.speedup ? json(*a.speedup) : json(nullptr)},
                         {"speedup_ci95", interval_json(a.speedup_ci95)}};
            // An invalid summary left kernel_ns null, and indexing a null json with a key would
            // turn it into an object holding only the interval. The check keeps it null.
            if (a.kernel.valid) prog["kernel_ns"]["median_ci95"] = interval_json(a.kernel_ci95);
            // Every measured run: where it ran, so that times are compared
            // only within one node.
            // With its values, so that covrun report reads the result back.
            json run_records = json::array();
            for (const RunRecord &r : p.runs) {
                // Written under record_keys, the same key set that program_from hands to
                // read_run_values; the two sides must stay in step. The node and job are then
                // merged into the same object.
                json run = run_values_json(r, record_keys);
                run.update(place_json(r.node, r.job_id));
                run["checked"] = r.checked;
                run_records.push_back(std::move(run));
            }
            prog["run_records"] = run_records;
            // Only a measured program gets entries, errors and verdicts. For others these keys are
            // absent and "value" alone is null, so a reader must test for them.
            if (a.measured) {
                prog["value"] = a.shown ? value_json(*a.shown) : json(nullptr);
                prog["worst_entry"] = a.worst_entry;
                json entries = json::array();
                // entry_errors runs parallel to logged. An entry with no logged value still gets
                // its element, so the index stays the position in the output.
                for (std::size_t i = 0; i < a.logged.size(); ++i)
                    entries.push_back({{"index", i},
                                       {"value", a.logged[i] ? value_json(*a.logged[i]) : json(nullptr)},
                                       {"abs_error", number_or_null(a.entry_errors[i].absolute)},
                                       {"rel_error", number_or_null(a.entry_errors[i].relative)},
                                       {"ulp_error", number_or_null(a.entry_errors[i].ulps)}});
                prog["entries"] = entries;
                prog["abs_error"] = number_or_null(a.error.absolute);
                prog["rel_error"] = number_or_null(a.error.relative);
                prog["ulp_error"] = number_or_null(a.error.ulps);
                prog["own_verdict"] = a.own_verdict ? json(*a.own_verdict) : json(nullptr);
                prog["threshold_verdicts"] = verdicts;
            } else {
                prog["value"] = nullptr;
            }
            fam["programs"].push_back(prog);
        }
        doc["families"].push_back(fam);
    }
    return doc;
}

namespace {

void write_json(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    out << result_json(result, rows).dump(2) << '\n';
}

}  // namespace

// Text output goes out as it is, whatever the file is called. The writer only fills the stream it
// is given; choosing the destination is left to the caller.
const Exporter json_exporter{"--json", "Write the results as JSON to FILE", OutputKind::text, write_json};

}  // namespace covrun
