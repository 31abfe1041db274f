/*
 * Converts runs to JSON and back, and gathers records read back into an ExperimentResult.
 * record_json lays the program, the options and the ideal values around what run_values_json
 * writes; parse_record undoes this, checking the required fields before it lets read_run_values
 * loose on them. result_from_records parses the records in order, files each run under its family
 * and program, and gives up at the first record that does not parse or contradicts its family. The
 * key names are a parameter, so that the run record and the journal share one writer and one
 * reader of values.
 */
#include "run/run_record.h"

#include "values/token_json.h"

#include <algorithm>

namespace covrun {

using nlohmann::json;

// The order follows the fields of RunKeys: the key of the logged tokens, then that of the verdict.
const RunKeys record_keys{"logged", "printed_verdict"};
const RunKeys journal_keys{"tokens", "printed"};

namespace {

// The optional measures, each null where it was not taken.
constexpr std::pair<const char *, std::optional<int64_t> RunRecord::*> kMeasures[] = {
    {"cpu_ns", &RunRecord::cpu_ns}, {"cycles", &RunRecord::cycles}, {"instructions", &RunRecord::instructions}};

json optional_text(const std::optional<std::string> &s) { return s ? json(*s) : json(nullptr); }

}  // namespace

json place_json(const std::optional<std::string> &node, const std::optional<std::string> &job_id) {
    return {{"node", optional_text(node)}, {"job_id", optional_text(job_id)}};
}

json run_values_json(const RunRecord &r, const RunKeys &keys) {
    json j = {{"round", r.round},
              {"kernel_ns", r.kernel_ns},
              {"wall_ns", r.wall_ns},
              {"sat", r.sat},
              {keys.printed_verdict, r.printed_verdict ? json(*r.printed_verdict) : json(nullptr)},
              {keys.logged, tokens_json(r.logged)}};
    // Each entry pairs a key with a pointer to the member it stands for, so writer and reader walk
    // the same table. A measure not taken is written as null, which read_run_values passes over
    // because it is not an integer.
    for (const auto &[key, field] : kMeasures) j[key] = (r.*field) ? json(*(r.*field)) : json(nullptr);
    return j;
}

// Fields go into `r` as they are read, so after an Error the round, the times, sat and the
// measures have already been overwritten, while `logged` is untouched.
Status read_run_values(const json &j, RunRecord &r, const RunKeys &keys) {
    r.round = j.at("round").get<int>();
    r.kernel_ns = j.at("kernel_ns").get<int64_t>();
    r.wall_ns = j.at("wall_ns").get<int64_t>();
    r.sat = j.at("sat").get<bool>();
    if (const auto it = j.find(keys.printed_verdict); it != j.end() && it->is_boolean())
        r.printed_verdict = it->get<bool>();
    // Measures that runs of older covruns, or of machines without counters, lack.
    for (const auto &[key, field] : kMeasures)
        if (const auto it = j.find(key); it != j.end() && it->is_number_integer()) r.*field = it->get<int64_t>();
    auto logged = entries_from(j.at(keys.logged));
    if (!logged) return logged.error();
    r.logged = std::move(*logged);
    return done();
}

// `failure` is written as an empty string for a run that succeeded, so a reader has to go by `ok`
// to tell whether there was one.
json record_json(const RunRecord &r, const RecordContext &c) {
    json j = run_values_json(r, record_keys);
    // The keys added here differ from those of run_values_json; update() would replace the value
    // of a key that both had.
    j.update({{"family", r.family},
              {"variant", r.variant},
              {"program", r.program},
              {"reference", r.reference},
              {"runtime", c.runtime},
              {"ok", r.ok()},
              {"failure", r.failure.value_or("")},
              {"ideal", tokens_json(c.ideal)},
              {"delta", token_json(c.delta)},
              {"tolerance", double(c.tolerance)},
              {"absolute", c.absolute},
              {"warmup", c.warmup},
              {"warm_up", r.warm_up},
              {"node", optional_text(r.node)},
              {"job_id", optional_text(r.job_id)},
              {"input_entries", r.input_entries},
              {"checked", r.checked},
              {"last_digits", tokens_json(r.last_digits)}});
    // Written only when true. parse_record leaves the flag false when the key is absent.
    if (r.infrastructure) j["infrastructure"] = true;
    if (!r.layouts.empty()) {
        j["layouts"] = json::array();
        for (const PrintedLayout &l : r.layouts) j["layouts"].push_back(layout_json(l));
    }
    return j;
}

namespace {

// The fields a record must have, each of its kind, all checked before any
// is read.
struct Field {
    const char *key;
    bool (json::*is_kind)() const noexcept;
    // Ends the message "key '...' is not ...", hence the article in the texts below.
    const char *kind;
};
// A key belongs here only if every record must have it. Keys that may be missing are checked
// apart, in check_fields or where parse_record reads them.
const Field kFields[] = {
    {"family", &json::is_string, "a string"},     {"variant", &json::is_string, "a string"},
    {"program", &json::is_string, "a string"},    {"reference", &json::is_boolean, "true or false"},
    {"round", &json::is_number, "a number"},      {"ok", &json::is_boolean, "true or false"},
    {"failure", &json::is_string, "a string"},    {"sat", &json::is_boolean, "true or false"},
    {"kernel_ns", &json::is_number, "a number"},  {"wall_ns", &json::is_number, "a number"},
    {"logged", &json::is_array, "a list"},        {"ideal", &json::is_array, "a list"},
    {"delta", &json::is_string, "a string"},      {"tolerance", &json::is_number, "a number"},
    {"absolute", &json::is_boolean, "true or false"}, {"warmup", &json::is_number, "a number"},
    {"runtime", &json::is_string, "a string"},
};

// parse_record relies on this having passed: it reads the required keys with operator[] on a const
// json, which is undefined for a missing key, and with get<>, which throws on a value of the wrong
// type.
Status check_fields(const json &j) {
    if (!j.is_object()) return Error("not a JSON object");
    for (const Field &f : kFields) {
        const auto it = j.find(f.key);
        if (it == j.end()) return Error(std::string("key '") + f.key + "' not found");
        // Calls the json predicate that the table names on the value found, such as is_string for
        // `family`.
        if (!((*it).*f.is_kind)()) return Error(std::string("key '") + f.key + "' is not " + f.kind);
    }
    // Kept out of the table because it may be of two kinds, boolean or null; the key itself must
    // still be there.
    const auto verdict = j.find("printed_verdict");
    if (verdict == j.end()) return Error("key 'printed_verdict' not found");
    if (!verdict->is_null() && !verdict->is_boolean()) return Error("key 'printed_verdict' is not true, false or null");
    // Records written before runs were placed on nodes lack these.
    for (const char *key : {"node", "job_id"}) {
        // Missing, null and a string are all accepted. The first two leave the run's field unset.
        const auto it = j.find(key);
        if (it != j.end() && !it->is_null() && !it->is_string())
            return Error(std::string("key '") + key + "' is not a string or null");
    }
    if (const auto it = j.find("warm_up"); it != j.end() && !it->is_boolean())
        return Error("key 'warm_up' is not true or false");
    return done();
}

Error not_tokens(const char *key) { return Error(std::string("field '") + key + "' holds something other than value tokens"); }

}  // namespace

Outcome<ParsedRecord> parse_record(const json &j) {
    if (const Status fields = check_fields(j); !fields) return fields.error();
    ParsedRecord p;
    RunRecord &r = p.run;
    r.family = j["family"].get<std::string>();
    r.variant = j["variant"].get<std::string>();
    r.program = j["program"].get<std::string>();
    r.reference = j["reference"].get<bool>();
    // `ok` decides, not the text: a failed run with an empty message still gets a `failure`, so
    // that RunRecord::ok() is false for it.
    if (!j["ok"].get<bool>()) r.failure = j["failure"].get<std::string>();
    if (const auto it = j.find("infrastructure"); it != j.end() && it->is_boolean()) r.infrastructure = it->get<bool>();
    r.warm_up = j.value("warm_up", false);
    for (auto [key, field] : {std::pair{"node", &r.node}, {"job_id", &r.job_id}})
        if (const auto it = j.find(key); it != j.end() && it->is_string()) *field = it->get<std::string>();
    const auto delta = token_from(j["delta"]);
    if (!delta) return Error("field 'delta' is not a value token");
    p.delta = *delta;
    // Records from before several inputs and printed values have none of these.
    if (const auto it = j.find("input_entries"); it != j.end()) {
        if (!it->is_array()) return Error("key 'input_entries' is not a list");
        for (const json &n : *it) {
            // Refuses negative numbers and fractions, such as -1 or 2.5, before they are converted
            // to a size.
            if (!n.is_number_unsigned()) return Error("key 'input_entries' holds something other than counts");
            r.input_entries.push_back(n.get<std::size_t>());
        }
    }
    if (const auto it = j.find("checked"); it != j.end()) {
        if (!it->is_boolean()) return Error("key 'checked' is not true or false");
        r.checked = it->get<bool>();
    }
    if (const auto it = j.find("last_digits"); it != j.end()) {
        if (!it->is_array()) return Error("key 'last_digits' is not a list");
        const auto units = values_from(*it);
        if (!units) return Error("key 'last_digits' holds something other than value tokens");
        for (const Image &u : *units) r.last_digits.push_back(value_of(u));
    }
    if (const auto it = j.find("layouts"); it != j.end()) {
        if (!it->is_array()) return Error("key 'layouts' is not a list");
        for (const json &l : *it) {
            auto layout = layout_from(l);
            if (!layout) return layout.error().within("key 'layouts'");
            r.layouts.push_back(std::move(*layout));
        }
    }
    // The reference run that finds the ideal values has none to record.
    if (j["round"].get<int>() != 0 || !j["ideal"].empty()) {
        // A measured run, say round 2, must bring at least one ideal value. Round 0 may have an
        // empty list, which skips this block, but if it has values they are read and checked like
        // the others.
        auto ideal = values_from(j["ideal"]);
        if (!ideal) return not_tokens("ideal");
        if (ideal->empty()) return Error("field 'ideal' is empty");
        p.ideal = std::move(*ideal);
    }
    // The keys and kinds of the other required values have been checked by now, so the token list
    // is what can still fail, and the message names it.
    if (const Status values = read_run_values(j, r, record_keys); !values) return not_tokens("logged");
    // A failed run may have logged nothing.
    if (r.ok() && r.logged.empty()) return Error("field 'logged' is empty");
    return p;
}

// Failed runs do not enter `runs`; they only mark their program as failed. Families and programs
// appear in the order of their first record, except that references are moved to the front at the
// end.
Outcome<ExperimentResult> result_from_records(const std::vector<json> &records, const ExperimentOptions &options) {
    ExperimentResult result;
    result.options = options;
    // Counted anew from the records: the largest number of completed runs of any one program. If
    // one program has 3 and another 5, it ends as 5; if every run failed, it stays 0.
    result.options.runs = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string which = "record " + std::to_string(i + 1);
        auto parsed = parse_record(records[i]);
        if (!parsed) return parsed.error().within(which + " is not a covrun run record");
        ParsedRecord &p = *parsed;
        RunRecord &r = p.run;
        const json &j = records[i];
        // Each record sets these three again, so the last one's values stand; with no records the
        // caller's options are kept.
        result.options.tolerance = j["tolerance"].get<double>();
        result.options.absolute = j["absolute"].get<bool>();
        result.options.warmup = j["warmup"].get<int>();

        auto f = std::find_if(result.families.begin(), result.families.end(),
                              [&](const FamilyResult &x) { return x.family == r.family; });
        if (f == result.families.end()) {
            // The first record of a family sets its ideal values and delta. Later ones must equal
            // them exactly, since the runs of a family are judged against one ideal.
            result.families.push_back(FamilyResult{r.family, true, p.ideal, p.delta, std::nullopt, {}});
            // push_back may move the elements, which would leave the old iterator dangling, so it
            // is taken again. The same goes for `prog` below.
            f = result.families.end() - 1;
        } else if (f->ideal != p.ideal || f->delta != p.delta) {
            return Error(which + " has another ideal or delta than the earlier records of " + r.family);
        }
        // Both the variant and the path must match: the same variant run from two paths makes two
        // programs.
        auto prog = std::find_if(f->programs.begin(), f->programs.end(), [&](const ProgramResult &x) {
            return x.spec.variant == r.variant && x.spec.path == r.program;
        });
        if (prog == f->programs.end()) {
            ProgramResult pr;
            pr.spec = {r.family, r.variant, r.program, r.reference};
            pr.runtime = j["runtime"].get<std::string>();
            f->programs.push_back(pr);
            prog = f->programs.end() - 1;
        }
        if (!r.ok()) {
            // The first failure in record order is kept, with its round in front, as in "run 3: "
            // and the message. Later ones are dropped.
            if (!prog->failure) prog->failure = "run " + std::to_string(r.round) + ": " + *r.failure;
        } else {
            prog->runs.push_back(r);
            result.options.runs = std::max(result.options.runs, int(prog->runs.size()));
        }
    }
    // The reference heads its family whatever order the records came in.
    for (FamilyResult &f : result.families)
        std::stable_partition(f.programs.begin(), f.programs.end(),
                              [](const ProgramResult &p) { return p.spec.reference; });
    return result;
}

}  // namespace covrun
