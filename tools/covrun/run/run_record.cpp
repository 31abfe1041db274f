#include "run/run_record.h"

#include <algorithm>

namespace covrun {

using nlohmann::json;

namespace {

json tokens_json(const Entries &entries) {
    json a = json::array();
    for (const auto &e : entries) a.push_back(e ? json(token_of(*e)) : json(nullptr));
    return a;
}

json last_digits_json(const std::vector<long double> &units) {
    json a = json::array();
    for (long double u : units) a.push_back(token_of(image_of(u)));
    return a;
}

}  // namespace

json record_json(const RunRecord &r, const RecordContext &c) {
    const Entries ideal(c.ideal.begin(), c.ideal.end());
    return {{"family", r.family},
            {"variant", r.variant},
            {"program", r.program},
            {"reference", r.reference},
            {"runtime", c.runtime},
            {"round", r.round},
            {"ok", r.ok()},
            {"failure", r.failure.value_or("")},
            {"printed_verdict", r.printed_verdict ? json(*r.printed_verdict) : json(nullptr)},
            {"sat", r.sat},
            {"kernel_ns", r.kernel_ns},
            {"wall_ns", r.wall_ns},
            {"cpu_ns", r.cpu_ns ? json(*r.cpu_ns) : json(nullptr)},
            {"cycles", r.cycles ? json(*r.cycles) : json(nullptr)},
            {"instructions", r.instructions ? json(*r.instructions) : json(nullptr)},
            {"logged", tokens_json(r.logged)},
            {"ideal", tokens_json(ideal)},
            {"delta", token_of(c.delta)},
            {"tolerance", double(c.tolerance)},
            {"absolute", c.absolute},
            {"warmup", c.warmup},
            {"warm_up", r.warm_up},
            {"node", r.node ? json(*r.node) : json(nullptr)},
            {"job_id", r.job_id ? json(*r.job_id) : json(nullptr)},
            {"input_entries", r.input_entries},
            {"checked", r.checked},
            {"last_digits", last_digits_json(r.last_digits)}};
}

namespace {

// The fields a record must have, each of its kind, all checked before any
// is read.
struct Field {
    const char *key;
    bool (json::*is_kind)() const noexcept;
    const char *kind;
};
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

Status check_fields(const json &j) {
    if (!j.is_object()) return Error("not a JSON object");
    for (const Field &f : kFields) {
        const auto it = j.find(f.key);
        if (it == j.end()) return Error(std::string("key '") + f.key + "' not found");
        if (!((*it).*f.is_kind)()) return Error(std::string("key '") + f.key + "' is not " + f.kind);
    }
    const auto verdict = j.find("printed_verdict");
    if (verdict == j.end()) return Error("key 'printed_verdict' not found");
    if (!verdict->is_null() && !verdict->is_boolean()) return Error("key 'printed_verdict' is not true, false or null");
    // Records written before runs were placed on nodes lack these.
    for (const char *key : {"node", "job_id"}) {
        const auto it = j.find(key);
        if (it != j.end() && !it->is_null() && !it->is_string())
            return Error(std::string("key '") + key + "' is not a string or null");
    }
    if (const auto it = j.find("warm_up"); it != j.end() && !it->is_boolean())
        return Error("key 'warm_up' is not true or false");
    return done();
}

Outcome<Image> token_field(const json &j, const char *key) {
    const Error not_token(std::string("field '") + key + "' is not a value token");
    if (!j.is_string()) return not_token;
    const auto image = parse_token(j.get<std::string>());
    if (!image) return not_token;
    return *image;
}

// A list of tokens, null where an entry was not set (and null is allowed).
Outcome<Entries> tokens_field(const json &j, const char *key, bool nulls) {
    Entries entries;
    for (const json &t : j[key]) {
        if (nulls && t.is_null()) {
            entries.emplace_back();
            continue;
        }
        const auto image = token_field(t, key);
        if (!image) return Error(std::string("field '") + key + "' holds something other than value tokens");
        entries.emplace_back(*image);
    }
    if (entries.empty()) return Error(std::string("field '") + key + "' is empty");
    return entries;
}

}  // namespace

Outcome<ParsedRecord> parse_record(const json &j) {
    if (const Status fields = check_fields(j); !fields) return fields.error();
    ParsedRecord p;
    RunRecord &r = p.run;
    r.family = j["family"].get<std::string>();
    r.variant = j["variant"].get<std::string>();
    r.program = j["program"].get<std::string>();
    r.reference = j["reference"].get<bool>();
    r.round = j["round"].get<int>();
    if (!j["ok"].get<bool>()) r.failure = j["failure"].get<std::string>();
    if (!j["printed_verdict"].is_null()) r.printed_verdict = j["printed_verdict"].get<bool>();
    r.sat = j["sat"].get<bool>();
    r.kernel_ns = j["kernel_ns"].get<int64_t>();
    r.wall_ns = j["wall_ns"].get<int64_t>();
    r.warm_up = j.value("warm_up", false);
    // Measures that records of older covruns, or of machines without
    // counters, lack.
    for (auto [key, field] : {std::pair{"cpu_ns", &r.cpu_ns}, {"cycles", &r.cycles}, {"instructions", &r.instructions}})
        if (const auto it = j.find(key); it != j.end() && it->is_number_integer()) *field = it->get<int64_t>();
    for (auto [key, field] : {std::pair{"node", &r.node}, {"job_id", &r.job_id}})
        if (const auto it = j.find(key); it != j.end() && it->is_string()) *field = it->get<std::string>();
    const auto delta = token_field(j["delta"], "delta");
    if (!delta) return delta.error();
    p.delta = *delta;
    // Records from before several inputs and printed values have none of these.
    if (const auto it = j.find("input_entries"); it != j.end()) {
        if (!it->is_array()) return Error("key 'input_entries' is not a list");
        for (const json &n : *it) {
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
        for (const json &t : *it) {
            const auto unit = parse_token(t.is_string() ? t.get<std::string>() : std::string());
            if (!unit) return Error("key 'last_digits' holds something other than value tokens");
            r.last_digits.push_back(value_of(*unit));
        }
    }
    // The reference run that finds the ideal values has none to record.
    if (r.round != 0 || !j["ideal"].empty()) {
        const auto ideal = tokens_field(j, "ideal", false);
        if (!ideal) return ideal.error();
        for (const auto &e : *ideal) p.ideal.push_back(*e);
    }
    // A failed run may have logged nothing.
    if (r.ok() || !j["logged"].empty()) {
        auto logged = tokens_field(j, "logged", true);
        if (!logged) return logged.error();
        r.logged = std::move(*logged);
    }
    return p;
}

Outcome<ExperimentResult> result_from_records(const std::vector<json> &records, const ExperimentOptions &options) {
    ExperimentResult result;
    result.options = options;
    result.options.runs = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string which = "record " + std::to_string(i + 1);
        auto parsed = parse_record(records[i]);
        if (!parsed) return parsed.error().within(which + " is not a covrun run record");
        ParsedRecord &p = *parsed;
        RunRecord &r = p.run;
        const json &j = records[i];
        result.options.tolerance = j["tolerance"].get<double>();
        result.options.absolute = j["absolute"].get<bool>();
        result.options.warmup = j["warmup"].get<int>();

        auto f = std::find_if(result.families.begin(), result.families.end(),
                              [&](const FamilyResult &x) { return x.family == r.family; });
        if (f == result.families.end()) {
            result.families.push_back(FamilyResult{r.family, true, p.ideal, p.delta, std::nullopt, {}});
            f = result.families.end() - 1;
        } else if (f->ideal != p.ideal || f->delta != p.delta) {
            return Error(which + " has another ideal or delta than the earlier records of " + r.family);
        }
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
