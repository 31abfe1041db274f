/*
 * Turns a finished search into one JSON document. Small helpers convert intervals, judgements,
 * runs and rows, and tune_json at the end puts their results together. An assignment met in
 * several roles, such as reference, minimal or landmark, goes through assignment_result, which
 * prefers its timed row and falls back on its evaluation, so these entries share the shape made by
 * row_json. Missing values mostly become null, while a few top-level keys are left out when the
 * search has nothing for them. The helpers only read the result, and several follow indices or
 * pointers into its rows and evaluations, so it must stay unchanged while the document is built.
 */
#include "export/tune_exports.h"

#include "export/exporter.h"
#include "run/run_record.h"
#include "tune/journal.h"
#include "tune/tune_report.h"
#include "values/token_json.h"

namespace covrun {

namespace {

using nlohmann::json;

// Null without an interval, otherwise a two-element array, low bound first.
json interval_json(const std::optional<Interval> &i) {
    if (!i) return nullptr;
    return json::array({i->low, i->high});
}

// The journal case leaves the switch to share the final return, which also gives the function a
// result for a value outside the enumerators. With no default label, compilers can warn when a new
// origin is not handled.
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
    // Null in three cases: no evaluation, an evaluation that names no input, or an index beyond
    // the list of inputs. The test for a null pointer must come first, since row_json passes
    // r.screening, which may be null.
    if (!e || !e->input || *e->input >= result.inputs.size()) return nullptr;
    return result.inputs[*e->input];
}

// The rule that judged the shown entry (the journal does without: it is
// judged again on resuming).
json rule_json(const Judgement &j) { return j.rule ? json(rule_text(*j.rule)) : json(nullptr); }

// The entry a judgement shows, as the suite's programs have it: its index
// and its value with the number beside the exact decimal.
void shown_entry_json(const Judgement &judged, json &j) {
    // Both fields depend on judged.shown: without a shown value the index is null too, so a reader
    // never takes a leftover index for a real entry.
    j["worst_entry"] = judged.shown ? json(judged.shown_entry) : json(nullptr);
    j["value"] = judged.shown ? value_json(*judged.shown) : json(nullptr);
}

json evaluation_json(const TuneResult &result, const Evaluation &e) {
    // The judgement's fields are the base that the rest is added to. An update replaces a key
    // already present, so a name used twice would keep the later value.
    json j = judgement_json(e);
    j["rule"] = rule_json(e);
    shown_entry_json(e, j);
    j.update({{"input", input_json(result, &e)},
              // Its difference from the reference, not every quantity:
              // a thousand quantities over thousands of evaluations would
              // make hundreds of megabytes.
              {"difference", difference(result.quantities, e.assignment)},
              {"failure", e.failure ? json(*e.failure) : json(nullptr)},
              {"build", origin_name(e.origin)}});
    j.update(place_json(e.node, e.job_id));
    return j;
}

json kernel_list(const std::vector<RunRecord> &runs) {
    json j = json::array();
    for (const RunRecord &run : runs) j.push_back(run.kernel_ns);
    return j;
}

json kernel_runs(const TimedRow &r) { return kernel_list(r.runs); }

// Where each run ran, by round: {"node": [...], "job_id": [...]}, null
// entries locally.
json places_json(const std::vector<RunRecord> &runs) {
    // Two parallel arrays with one element per run, in the order of the runs, so position i in
    // both belongs to the same run.
    json nodes = json::array(), jobs = json::array();
    for (const RunRecord &r : runs) {
        const json place = place_json(r.node, r.job_id);
        nodes.push_back(place.at("node"));
        jobs.push_back(place.at("job_id"));
    }
    return {{"node", nodes}, {"job_id", jobs}};
}

// Every measure the timed runs took, by round; null where none was.
json measures_json(const std::vector<RunRecord> &runs) {
    json j = json::object();
    // Pairs each output key with a pointer to an optional member of RunRecord, so one loop below
    // handles them all. Another optional measure of the same type needs only a new pair.
    const std::pair<const char *, std::optional<int64_t> RunRecord::*> optional[] = {
        {"cpu_ns", &RunRecord::cpu_ns}, {"cycles", &RunRecord::cycles}, {"instructions", &RunRecord::instructions}};
    json rounds = json::array(), kernel = json::array(), wall = json::array();
    for (const RunRecord &r : runs) {
        rounds.push_back(r.round);
        kernel.push_back(r.kernel_ns);
        wall.push_back(r.wall_ns);
    }
    j["round"] = rounds;
    j["kernel_ns"] = kernel;
    j["wall_ns"] = wall;
    // Builds a column as long as the round column, with null where a run lacks the measure, so
    // positions still match. If no run has it, the whole column becomes null: 5, none, 7 gives [5,
    // null, 7], but three times none gives a single null.
    for (const auto &[key, field] : optional) {
        json list = json::array();
        bool any = false;
        for (const RunRecord &r : runs) {
            list.push_back((r.*field) ? json(*(r.*field)) : json(nullptr));
            any |= (r.*field).has_value();
        }
        j[key] = any ? list : json(nullptr);
    }
    j.update(places_json(runs));
    return j;
}

// The quantities an assignment puts above the source's types, by name.
json above_source(const std::vector<Quantity> &quantities, const Assignment &a) {
    json j = json::array();
    // Relies on Precision comparing greater for a higher precision. A quantity declared float and
    // assigned double is listed; one that keeps its declared type or goes below it is not.
    for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i)
        if (a[i] > quantities[i].declared) j.push_back(quantities[i].name);
    return j;
}

// A timed row; its accuracy from the timed runs, else from its evaluation.
json row_json(const TuneResult &result, const TimedRow &r) {
    json j = {{"assignment", assignment_json(result.quantities, r.assignment)},
              {"compact", compact(result.quantities, r.assignment)},
              {"difference", difference(result.quantities, r.assignment)},
              {"lowered_quantities", lowered_quantities(result.quantities, r.assignment)},
              {"above_source", above_source(result.quantities, r.assignment)},
              {"timed", r.measured},
              {"failure", r.failure ? json(*r.failure) : json(nullptr)},
              {"input", input_json(result, r.screening)}};
    // An empty judgement for a row that was neither measured nor screened, so the fields below are
    // present in that case too. It must outlive the reference that may bind to it.
    const Judgement none;
    const Judgement &judged = r.measured ? r : r.screening ? *r.screening : none;
    j.update(judgement_json(judged));
    j["rule"] = rule_json(judged);
    shown_entry_json(judged, j);
    // Kernel statistics exist only for measured rows. For others kernel_ns is null and the keys
    // measures and run_records are absent, so readers must not expect them in every row.
    if (r.measured) {
        j["kernel_ns"] = {{"median", r.kernel.median},
                          {"mean", r.kernel.mean},
                          {"stddev", r.kernel.stddev},
                          {"min", r.kernel.min},
                          {"max", r.kernel.max},
                          {"median_ci95", interval_json(r.kernel_ci95)},
                          {"runs", kernel_runs(r)}};
        // By round as columns, and the same runs as rows.
        j["measures"] = measures_json(r.runs);
        j["run_records"] = run_records_json(r.runs);
    } else {
        j["kernel_ns"] = nullptr;
    }
    j["speedup"] = r.speedup ? json(*r.speedup) : json(nullptr);
    j["speedup_ci95"] = interval_json(r.speedup_ci95);
    j["incomparable"] = r.incomparable ? json(*r.incomparable) : json(nullptr);
    j["rounds"] = r.runs.size();
    j["dropped_after"] = r.dropped_after ? json(*r.dropped_after) : json(nullptr);
    return j;
}

// Returns a pointer into result.timing.rows, or null when the assignment was not timed. The first
// equal row wins.
const TimedRow *row_of(const TuneResult &result, const Assignment &a) {
    for (const TimedRow &r : result.timing.rows)
        if (r.assignment == a) return &r;
    return nullptr;
}

json assignment_result(const TuneResult &result, const Assignment &a) {
    if (const TimedRow *r = row_of(result, a)) return row_json(result, *r);
    // Without a timed row, a temporary one carries the assignment and points to its evaluation, so
    // row_json can treat both alike. The loop does not stop at a match, so the last equal
    // evaluation is used. The pointer refers to the result's own element, which outlives the
    // temporary.
    TimedRow untimed;
    untimed.assignment = a;
    for (const Evaluation &e : result.evaluations)
        if (e.assignment == a) untimed.screening = &e;
    return row_json(result, untimed);
}

double seconds(int64_t ns) { return double(ns) / 1e9; }

// The failed_input values are indices into the held-back inputs of their own round, not into the
// full input list. If a round holds back two inputs and the index is 1, the second of them is
// written out in its place.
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

// As in origin_name, the last enumerator shares the final return, so a value outside the
// enumeration also reads as unresolved.
const char *standing_name(Rival::Standing s) {
    switch (s) {
    case Rival::Standing::slower: return "slower";
    case Rival::Standing::equivalent: return "equivalent";
    case Rival::Standing::no_better: return "no_better";
    case Rival::Standing::within_margin: return "within_margin";
    case Rival::Standing::dropped: return "dropped";
    case Rival::Standing::incomparable: return "incomparable";
    case Rival::Standing::unresolved: break;
    }
    return "unresolved";
}

// How the speedups' intervals are made: the sign test's, exact over the
// rounds a race may stop at.
json intervals_json(const MedianBounds &b) {
    return {{"method", "sign test"},
            {"first_round", b.first()},
            {"last_round", b.last()},
            {"per_round_error", b.per_look()},
            {"error", b.error()}};
}

// Null when there is no speedup; otherwise the estimate with its interval and the number of rounds
// behind it.
json speedup_json(const std::optional<Speedup> &s) {
    if (!s) return nullptr;
    return {{"speedup", s->estimate}, {"speedup_ci95", interval_json(s->ci95)}, {"rounds", s->rounds}};
}

// The chosen one, its speedup the confirmation's (1 for the reference, none
// when they were not run) and the race's beside it as its selection; when
// nothing was shown faster than the reference, the reference with the best
// one beside it.
json chosen_json(const TuneResult &result) {
    // Starts from the plain row and then replaces its speedup, so the order of the steps below
    // matters. A search without a choice gives null.
    const Timing &t = result.timing;
    if (!t.chosen) return nullptr;
    const TimedRow &r = t.rows[*t.chosen];
    json j = row_json(result, r);
    // This must run before the speedup fields are overwritten further down. When the row has no
    // separate selection, the race's figures are copied from the row's JSON, and later they would
    // already be the fixed or cleared values.
    j["selection"] = r.selection ? speedup_json(r.selection)
                                 : json{{"speedup", j["speedup"]}, {"speedup_ci95", j["speedup_ci95"]}, {"rounds", j["rounds"]}};
    j["shown_faster"] = !r.reference;
    j["best"] = nullptr;
    // The row a confirmation is about: the best rival when the reference was kept, since that is
    // the one that failed to be shown faster, otherwise the chosen row. It can be empty when the
    // reference was kept and no best row exists.
    const std::optional<std::size_t> confirmed = t.decision.kept_reference ? t.decision.best : t.chosen;
    // Only a kept reference has a best row beside it. Its confirmed field tells whether the row
    // has a separate selection, in which case the race's figures appear there.
    if (t.decision.kept_reference && t.decision.best) {
        const TimedRow &b = t.rows[*t.decision.best];
        j["best"] = {{"compact", compact(result.quantities, b.assignment)},
                     {"lowered_quantities", lowered_quantities(result.quantities, b.assignment)},
                     {"speedup", b.speedup ? json(*b.speedup) : json(nullptr)},
                     {"speedup_ci95", interval_json(b.speedup_ci95)},
                     {"confirmed", b.selection.has_value()},
                     {"selection", b.selection ? speedup_json(b.selection) : json(nullptr)}};
    }
    j["confirmation"] = nullptr;
    // The reference compared with itself is exactly 1, with an interval of no width. Another
    // choice without a confirmed speedup has its figures cleared, so the race's estimate remains
    // only under selection and is not read as a confirmed result.
    if (r.reference) {
        j["speedup"] = 1.0;
        j["speedup_ci95"] = json::array({1.0, 1.0});
    } else if (!(t.confirmation && t.confirmation->speedup)) {
        j["speedup"] = nullptr;
        j["speedup_ci95"] = nullptr;
    }
    // The field stays null unless there is something to tell: the full figures with the runs of
    // both sides when a speedup was obtained for a known row, or just the failure's text when the
    // confirmation failed.
    if (t.confirmation && t.confirmation->speedup && confirmed) {
        const Speedup &s = *t.confirmation->speedup;
        j["confirmation"] = {{"of", compact(result.quantities, t.rows[*confirmed].assignment)},
                             {"speedup", s.estimate},
                             {"speedup_ci95", interval_json(s.ci95)},
                             {"rounds", s.rounds},
                             {"reused", t.confirmation->reused},
                             {"intervals", intervals_json(race_bounds(t.confirmation->settings))},
                             {"reference_kernel_ns", kernel_list(t.confirmation->reference)},
                             {"chosen_kernel_ns", kernel_list(t.confirmation->chosen)},
                             {"reference_places", places_json(t.confirmation->reference)},
                             {"chosen_places", places_json(t.confirmation->chosen)},
                             {"reference_run_records", run_records_json(t.confirmation->reference)},
                             {"chosen_run_records", run_records_json(t.confirmation->chosen)}};
    } else if (t.confirmation && t.confirmation->failure) {
        j["confirmation"] = {{"failure", *t.confirmation->failure}};
    }
    return j;
}

json race_json(const TuneResult &result) {
    const RaceSettings &s = result.race;
    // A time budget of zero or less is written as null, so a reader does not take it for a limit
    // of zero seconds.
    return {{"rounds", result.timing.rounds},
            {"end", race_end_name(result.timing.end)},
            {"min_rounds", s.min_rounds},
            {"max_rounds", s.max_rounds},
            {"time_budget_s", s.budget_seconds > 0 ? json(s.budget_seconds) : json(nullptr)},
            {"metric", metric_name(s.metric)},
            {"metric_from", result.metric_from},
            {"confirm_rounds", result.confirm_rounds},
            {"intervals", intervals_json(race_bounds(s))}};
}

// How the choice was made and how sure it is.
json decision_json(const TuneResult &result) {
    const auto &q = result.quantities;
    const auto &rows = result.timing.rows;
    const Decision &d = result.timing.decision;
    // Each rival refers to its row by index, so the rows must be the ones the decision was made
    // from. A rival without a ratio has null for the ratio and its interval, and 0 rounds.
    json rivals = json::array();
    for (const Rival &r : d.rivals)
        rivals.push_back({{"compact", compact(q, rows[r.row].assignment)},
                          {"standing", standing_name(r.standing)},
                          {"ratio", r.ratio ? json(r.ratio->estimate) : json(nullptr)},
                          {"ratio_ci95", r.ratio ? interval_json(r.ratio->ci95) : json(nullptr)},
                          {"rounds", r.ratio ? json(r.ratio->rounds) : json(0)}});
    return {{"tie", result.tie},
            {"resolved", d.resolved},
            {"kept_reference", d.kept_reference},
            {"fastest", d.fastest ? json(compact(q, rows[*d.fastest].assignment)) : json(nullptr)},
            {"could_be_faster", d.could_be_faster ? json(*d.could_be_faster) : json(nullptr)},
            {"rivals", rivals}};
}

// The load average before and after each timing phase.
json loads_json(const std::vector<PhaseLoad> &loads) {
    // Keyed by phase name, so a later entry with the same name replaces the earlier one. A load
    // that could not be given is null on its own, without dropping the other.
    json j = json::object();
    auto value = [](const std::optional<double> &v) { return v ? json(*v) : json(nullptr); };
    for (const PhaseLoad &l : loads) j[l.phase] = {{"before", value(l.before)}, {"after", value(l.after)}};
    return j;
}

}  // namespace

json tune_json(const TuneResult &result) {
    const auto &q = result.quantities;
    // The default nlohmann json object keeps its keys sorted, so the order of the assignments here
    // does not set the order in the file. It matters only where a later step reads or extends an
    // earlier one.
    json doc = json::object();
    // Exactly one of the two keys is present, so their presence tells a reader which kind of
    // search this was.
    if (!result.family.empty()) doc["family"] = result.family;
    else doc["source"] = result.source;
    // --annotate tunes a copy in the build cache: `source` is the user's own.
    if (!result.annotated.empty()) doc["annotated"] = result.annotated;
    // The limits are converted to double, the floating type a default nlohmann json number holds.
    doc["threshold"] = double(result.threshold);
    doc["absolute"] = result.absolute;
    doc["delta"] = double(result.delta);
    doc["rtol"] = double(result.tolerance.all.rtol);
    doc["atol"] = double(result.tolerance.all.atol);
    json deltas = json::array(), per_entry = json::array();
    // A one-sided entry has a bound, not a delta.
    for (const EntryRule &r : result.rules) deltas.push_back(r.side == Side::both ? json(double(r.limit)) : json(nullptr));
    // Entries with their own tolerance have one of two shapes: a two-sided one has rtol and atol,
    // a one-sided one has a rule and its bound. For instance, Side::at_most with bound 3 gives the
    // rule <= and the bound 3.
    for (const auto &[index, t] : result.tolerance.by_entry)
        per_entry.push_back(t.side == Side::both
                                ? json{{"entry", index}, {"rtol", double(t.rtol)}, {"atol", double(t.atol)}}
                                : json{{"entry", index}, {"rule", t.side == Side::at_most ? "<=" : ">="},
                                       {"bound", double(t.bound)}});
    doc["deltas"] = deltas;
    doc["per_entry"] = per_entry;
    doc["inputs"] = result.inputs;
    if (result.validation) doc["validation"] = validation_json(result, *result.validation);
    doc["strategy"] = result.strategy;
    doc["settings"] = {{"over", result.over},
                       {"candidates", result.candidates},
                       {"screen_reps", result.screen_reps ? json(*result.screen_reps) : json(nullptr)},
                       {"tie", result.tie},
                       {"restarts", result.restarts}};
    json names = json::array();
    for (const Quantity &x : q) names.push_back(x.name);
    doc["quantities"] = names;
    // The source's types; a raised search's reference is above some of them.
    Assignment declared;
    // These are the declared types, whereas the reference further down is built from defaults_of.
    // The two can differ in a raised search, so one must not be used for the other.
    for (const Quantity &x : q) declared.push_back(x.declared);
    doc["defaults"] = assignment_json(q, declared);
    json raised = json::object(), fixed = json::array();
    for (const Quantity &x : q) {
        // Lists only quantities whose starting precision differs from the declared one: declared
        // float with a default of double appears under its name as double, and an unraised search
        // gives an empty object.
        if (x.default_precision != x.declared) raised[x.name] = name_of(x.default_precision);
        if (x.fixed) fixed.push_back(x.name);
    }
    doc["raised"] = raised;
    doc["fixed"] = fixed;
    doc["blocks"] = nullptr;
    // A count of zero leaves blocks null. With blocks but no scopes, the object is written and
    // only its scopes are null.
    if (result.blocks)
        doc["blocks"] = {{"count", result.blocks},
                         {"scopes", result.scopes.empty() ? json(nullptr) : json(result.scopes)}};
    // Must come before the values and numbers are added, because assigning the reference replaces
    // the whole object.
    doc["reference"] = assignment_result(result, defaults_of(q));
    json values = json::array(), numbers = json::array();
    // Each ideal value is written twice, as decimal text and as a number object. The arrays grow
    // together, so equal positions describe the same entry.
    for (const Image &v : result.ideal) {
        values.push_back(render(v).decimal);
        numbers.push_back(number_json(v));
    }
    doc["reference"]["values"] = values;
    doc["reference"]["numbers"] = numbers;
    // The keys minimal and other_minimal are left out altogether when the search found no minimal
    // assignment. When there is one, other_minimal is present even as an empty array.
    if (result.minimal) doc["minimal"] = assignment_result(result, *result.minimal);
    if (result.minimal) {
        json others = json::array();
        for (const Assignment &a : result.other_minimal) others.push_back(assignment_result(result, a));
        doc["other_minimal"] = others;
    }
    doc["chosen"] = chosen_json(result);
    doc["decision"] = decision_json(result);
    doc["race"] = race_json(result);
    if (!result.landmarks.empty()) {
        json landmarks = json::array();
        for (const Landmark &l : result.landmarks) {
            // The landmark's name is added after the shared form is built, because row_json knows
            // nothing about landmarks.
            json j = assignment_result(result, l.assignment);
            j["name"] = l.name;
            landmarks.push_back(j);
        }
        doc["landmarks"] = landmarks;
    }
    json candidates = json::array();
    // Only rows flagged as candidates are listed; a row timed for another reason does not appear
    // here.
    for (const TimedRow &r : result.timing.rows)
        if (r.candidate) candidates.push_back(row_json(result, r));
    doc["candidates"] = candidates;
    json evaluations = json::array();
    for (const Evaluation &e : result.evaluations) evaluations.push_back(evaluation_json(result, e));
    doc["evaluations"] = evaluations;
    const TuneCounts &n = result.counts;
    doc["counts"] = {{"evaluations", n.evaluations}, {"from_journal", n.from_journal}, {"unused", n.unused},
                     {"failed", n.failed},           {"compilations", n.compilations}, {"cache_hits", n.cache_hits},
                     {"unit_compilations", n.unit_compilations}, {"units_reused", n.units_reused},
                     {"restarts", n.restarts},       {"restart_evaluations", n.restart_evaluations}};
    const PhaseTimes &t = result.times;
    // CPU seconds per job, with at least one job assumed so that a count of zero cannot divide by
    // zero. Dividing by the wall time gives the efficiency: 30 CPU seconds over 4 jobs are 7.5,
    // and with 10 seconds of wall time that makes 0.75. Without wall time the efficiency is null.
    const double cpu_per_job = seconds(t.accuracy_cpu_ns) / double(std::max(t.jobs, 1));
    doc["phases"] = {{"accuracy",
                      {{"wall_s", seconds(t.accuracy_wall_ns)},
                       {"cpu_s", seconds(t.accuracy_cpu_ns)},
                       {"jobs", t.jobs},
                       {"parallel_efficiency",
                        t.accuracy_wall_ns > 0 ? json(cpu_per_job / seconds(t.accuracy_wall_ns)) : json(nullptr)}}},
                     {"timing", {{"wall_s", seconds(t.timing_wall_ns)},
                                 {"reused", result.timing.reused},
                                 {"cores", result.context.cores},
                                 {"load", loads_json(result.timing.loads)}}},
                     {"total_wall_s", seconds(t.total_wall_ns)}};
    // A multithreaded program's runs are timed one at a time with nothing
    // else of covrun's running; the accuracy phase gives each job a core per thread.
    doc["threads"] = {{"count", result.threads.count},
                      {"from", result.threads.from},
                      {"accuracy_jobs", t.jobs},
                      {"timed_alone", result.timing.times_comparable}};
    // The same flag as timed_alone above, given again at the top level; a change to its meaning
    // affects both keys.
    doc["times_comparable"] = result.timing.times_comparable;
    doc["context"] = context_json(result.context);
    // The warnings are worked out from the result at this point and are not stored in it, so they
    // reflect its state when the document is written.
    doc["warnings"] = warnings_json(tune_warnings(result));
    doc["runs"] = result.options.runs;
    doc["warmup"] = result.options.warmup;
    doc["journal"] = result.journal;
    return doc;
}

}  // namespace covrun
