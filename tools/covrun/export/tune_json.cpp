#include "export/tune_exports.h"

#include "tune/journal.h"
#include "tune/tune_report.h"

#include <cmath>

namespace covrun {

namespace {

using nlohmann::json;

json number_or_null(const std::optional<long double> &v) {
    if (!v || !std::isfinite(double(*v))) return nullptr;
    return double(*v);
}

json tokens_json(const Entries &entries) {
    json j = json::array();
    for (const auto &e : entries) j.push_back(e ? json(token_of(*e)) : json(nullptr));
    return j;
}

json interval_json(const std::optional<Interval> &i) {
    if (!i) return nullptr;
    return json::array({i->low, i->high});
}

const char *origin_name(Evaluation::Origin o) {
    switch (o) {
    case Evaluation::Origin::compiled: return "compiled";
    case Evaluation::Origin::cache: return "cache";
    case Evaluation::Origin::journal: break;
    }
    return "journal";
}

// The argument line of the input an evaluation shows (its worst), with
// several inputs.
json input_json(const TuneResult &result, const Evaluation *e) {
    if (!e || !e->input || *e->input >= result.inputs.size()) return nullptr;
    return result.inputs[*e->input];
}

json evaluation_json(const TuneResult &result, const Evaluation &e) {
    return {{"input", input_json(result, &e)},
            {"assignment", assignment_json(result.quantities, e.assignment)},
            {"compact", compact(result.quantities, e.assignment)},
            {"token", e.shown ? json(token_of(*e.shown)) : json(nullptr)},
            {"tokens", tokens_json(e.logged)},
            {"rel_error", number_or_null(e.error.relative)},
            {"abs_error", number_or_null(e.error.absolute)},
            {"pass", e.pass},
            {"failure", e.failure ? json(*e.failure) : json(nullptr)},
            {"build", origin_name(e.origin)}};
}

json kernel_runs(const TimedRow &r) {
    json j = json::array();
    for (const RunRecord &run : r.runs) j.push_back(run.kernel_ns);
    return j;
}

// A timed row; its accuracy from the timed runs, else from its evaluation.
json row_json(const TuneResult &result, const TimedRow &r) {
    json j = {{"assignment", assignment_json(result.quantities, r.assignment)},
              {"compact", compact(result.quantities, r.assignment)},
              {"lowered_quantities", lowered_quantities(result.quantities, r.assignment)},
              {"timed", r.measured},
              {"failure", r.failure ? json(*r.failure) : json(nullptr)},
              {"input", input_json(result, r.screening)}};
    if (r.measured) {
        j["token"] = r.shown ? json(token_of(*r.shown)) : json(nullptr);
        j["tokens"] = tokens_json(r.logged);
        j["rel_error"] = number_or_null(r.error.relative);
        j["abs_error"] = number_or_null(r.error.absolute);
        j["pass"] = r.pass;
        j["kernel_ns"] = {{"median", r.kernel.median},
                          {"mean", r.kernel.mean},
                          {"stddev", r.kernel.stddev},
                          {"min", r.kernel.min},
                          {"max", r.kernel.max},
                          {"median_ci95", interval_json(r.kernel_ci95)},
                          {"runs", kernel_runs(r)}};
    } else {
        const Evaluation *e = r.screening;
        j["token"] = e && e->shown ? json(token_of(*e->shown)) : json(nullptr);
        j["tokens"] = e ? tokens_json(e->logged) : json::array();
        j["rel_error"] = e ? number_or_null(e->error.relative) : json(nullptr);
        j["abs_error"] = e ? number_or_null(e->error.absolute) : json(nullptr);
        j["pass"] = e && e->pass;
        j["kernel_ns"] = nullptr;
    }
    j["speedup"] = r.speedup ? json(*r.speedup) : json(nullptr);
    j["speedup_ci95"] = interval_json(r.speedup_ci95);
    return j;
}

const TimedRow *row_of(const TuneResult &result, const Assignment &a) {
    for (const TimedRow &r : result.timing.rows)
        if (r.assignment == a) return &r;
    return nullptr;
}

json assignment_result(const TuneResult &result, const Assignment &a) {
    if (const TimedRow *r = row_of(result, a)) return row_json(result, *r);
    TimedRow untimed;
    untimed.assignment = a;
    for (const Evaluation &e : result.evaluations)
        if (e.assignment == a) untimed.screening = &e;
    return row_json(result, untimed);
}

double seconds(int64_t ns) { return double(ns) / 1e9; }

json validation_json(const TuneResult &result, const Validation &v) {
    const auto &q = result.quantities;
    json rounds = json::array();
    for (const ValidationRound &r : v.rounds) {
        json checked = json::array();
        for (const ValidationCheck &c : r.checked)
            checked.push_back({{"assignment", assignment_json(q, c.assignment)},
                               {"compact", compact(q, c.assignment)},
                               {"chosen", c.chosen},
                               {"pass", c.pass},
                               {"failed_input", c.failed_input ? json(r.held_back[*c.failed_input]) : json(nullptr)},
                               {"failure", c.failure ? json(*c.failure) : json(nullptr)}});
        rounds.push_back({{"search_inputs", r.search_inputs},
                          {"held_back", r.held_back},
                          {"chosen", r.chosen ? json(compact(q, *r.chosen)) : json(nullptr)},
                          {"failed_input", r.failed_input ? json(r.held_back[*r.failed_input]) : json(nullptr)},
                          {"checked", checked}});
    }
    return {{"inputs", v.inputs}, {"holds", v.holds}, {"rounds", rounds}};
}

}  // namespace

json tune_json(const TuneResult &result) {
    const auto &q = result.quantities;
    json doc = json::object();
    if (!result.family.empty()) doc["family"] = result.family;
    else doc["source"] = result.source;
    doc["threshold"] = double(result.threshold);
    doc["absolute"] = result.absolute;
    doc["delta"] = double(result.delta);
    doc["rtol"] = double(result.tolerance.all.rtol);
    doc["atol"] = double(result.tolerance.all.atol);
    json deltas = json::array(), per_entry = json::array();
    for (long double d : result.deltas) deltas.push_back(double(d));
    for (const auto &[index, t] : result.tolerance.by_entry)
        per_entry.push_back({{"entry", index}, {"rtol", double(t.rtol)}, {"atol", double(t.atol)}});
    doc["deltas"] = deltas;
    doc["per_entry"] = per_entry;
    doc["inputs"] = result.inputs;
    if (result.validation) doc["validation"] = validation_json(result, *result.validation);
    doc["strategy"] = result.strategy;
    json names = json::array();
    for (const Quantity &x : q) names.push_back(x.name);
    doc["quantities"] = names;
    doc["defaults"] = assignment_json(q, defaults_of(q));
    doc["reference"] = assignment_result(result, defaults_of(q));
    json values = json::array();
    for (const Image &v : result.ideal) values.push_back(render(v).decimal);
    doc["reference"]["values"] = values;
    if (result.minimal) doc["minimal"] = assignment_result(result, *result.minimal);
    doc["chosen"] = result.timing.chosen ? row_json(result, result.timing.rows[*result.timing.chosen]) : json(nullptr);
    if (!result.landmarks.empty()) {
        json landmarks = json::array();
        for (const Landmark &l : result.landmarks) {
            json j = assignment_result(result, l.assignment);
            j["name"] = l.name;
            landmarks.push_back(j);
        }
        doc["landmarks"] = landmarks;
    }
    json candidates = json::array();
    for (const TimedRow &r : result.timing.rows)
        if (r.candidate) candidates.push_back(row_json(result, r));
    doc["candidates"] = candidates;
    json evaluations = json::array();
    for (const Evaluation &e : result.evaluations) evaluations.push_back(evaluation_json(result, e));
    doc["evaluations"] = evaluations;
    const TuneCounts &n = result.counts;
    doc["counts"] = {{"evaluations", n.evaluations}, {"from_journal", n.from_journal}, {"unused", n.unused},
                     {"failed", n.failed},           {"compilations", n.compilations}, {"cache_hits", n.cache_hits}};
    const PhaseTimes &t = result.times;
    const double cpu_per_job = seconds(t.accuracy_cpu_ns) / double(std::max(t.jobs, 1));
    doc["phases"] = {{"accuracy",
                      {{"wall_s", seconds(t.accuracy_wall_ns)},
                       {"cpu_s", seconds(t.accuracy_cpu_ns)},
                       {"jobs", t.jobs},
                       {"parallel_efficiency",
                        t.accuracy_wall_ns > 0 ? json(cpu_per_job / seconds(t.accuracy_wall_ns)) : json(nullptr)}}},
                     {"timing", {{"wall_s", seconds(t.timing_wall_ns)}, {"reused", result.timing.reused}}},
                     {"total_wall_s", seconds(t.total_wall_ns)}};
    doc["runs"] = result.options.runs;
    doc["warmup"] = result.options.warmup;
    doc["journal"] = result.journal;
    return doc;
}

}  // namespace covrun
