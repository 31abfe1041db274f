/*
 * Rebuilds an experiment result from an exported JSON document, going down from settings to
 * families, programs and runs. Missing or mistyped fields make nlohmann throw, and
 * result_from_json catches that, so the helpers must run inside its try block. Problems they
 * detect themselves come back as an Error, to which each level adds the program or family name.
 */
#include "export/json_results.h"

#include "run/run_record.h"
#include "values/token_json.h"

#include <fmt/format.h>

namespace covrun {

using nlohmann::json;

bool is_result_json(const json &doc) { return doc.is_object() && doc.contains("families") && doc.contains("runs"); }

namespace {

// A missing key, a null and a value that is not a string all give nullopt, so this never reports a
// malformed field.
std::optional<std::string> text_or_null(const json &j, const char *key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Outcome<ProgramResult> program_from(const json &j, const std::string &family) {
    ProgramResult p;
    p.spec = {family, j.at("program").get<std::string>(), j.at("path").get<std::string>(),
              j.at("reference").get<bool>()};
    p.runtime = j.at("runtime").get<std::string>();
    p.failure = text_or_null(j, "failure");
    p.skipped = text_or_null(j, "skipped");
    // Only this one status is taken from the document; any other leaves the flag false.
    p.interrupted = j.value("status", "") == "interrupted";
    for (const json &run : j.at("run_records")) {
        // Tested before the run is read, so that a document without values gets this explanation
        // rather than a message about a missing key.
        if (!run.contains(record_keys.logged))
            return Error("its runs hold no values: an older covrun wrote it; run the programs again to report them");
        RunRecord r;
        // The run's identity comes from the program around it, not from the run's own object.
        r.family = family;
        r.variant = p.spec.variant;
        r.program = p.spec.path;
        r.reference = p.spec.reference;
        if (const Status s = read_run_values(run, r, record_keys); !s) return s.error();
        r.node = text_or_null(run, "node");
        r.job_id = text_or_null(run, "job_id");
        // A record without this key counts as checked.
        r.checked = run.value("checked", true);
        p.runs.push_back(std::move(r));
    }
    return p;
}

Outcome<FamilyResult> family_from(const json &j) {
    FamilyResult f;
    f.family = j.at("family").get<std::string>();
    f.failure = text_or_null(j, "failure");
    json tokens = json::array();
    for (const json &v : j.at("ideal_entries")) tokens.push_back(v.at("token"));
    auto ideal = values_from(tokens);
    if (!ideal) return Error("its ideal_entries are not value tokens");
    f.ideal = std::move(*ideal);
    // The document has no flag for this: an empty ideal_entries list means there is no ideal. The
    // export then writes delta as null, so delta is only looked up when there is one.
    f.have_ideal = !f.ideal.empty();
    if (f.have_ideal) {
        const auto delta = token_from(j.at("delta").at("token"));
        if (!delta) return Error("its delta is not a value token");
        f.delta = *delta;
    }
    for (const json &p : j.at("programs")) {
        auto program = program_from(p, f.family);
        if (!program) return program.error().within(fmt::format("program {}", p.value("program", "?")));
        f.programs.push_back(std::move(*program));
    }
    return f;
}

}  // namespace

Outcome<ExperimentResult> result_from_json(const json &doc) {
    ExperimentResult result;
    ExperimentOptions &o = result.options;
    // nlohmann's exceptions say which key is missing or of the wrong type.
    try {
        o.runs = doc.at("runs").get<int>();
        o.warmup = doc.at("warmup").get<int>();
        // Any mode other than "absolute" is read as relative.
        o.absolute = doc.at("tolerance").at("mode").get<std::string>() == "absolute";
        o.tolerance = doc.at("tolerance").at("value").get<double>();
        // atol and per_entry may be missing, and then mean 0 and no tolerances of single entries.
        o.atol = doc.at("tolerance").value("atol", 0.0);
        for (const json &e : doc.at("tolerance").value("per_entry", json::array())) {
            const std::string side = e.at("side").get<std::string>();
            Tolerance t{e.at("rtol").get<double>(), e.at("atol").get<double>(),
                        side == "at_most" ? Side::at_most : side == "at_least" ? Side::at_least : Side::both,
                        e.at("bound").get<double>()};
            // If an index occurs twice, the later tolerance wins.
            o.by_entry[e.at("index").get<std::size_t>()] = t;
        }
        // Drops whatever a fresh ExperimentOptions holds, so that only the document's thresholds
        // remain.
        o.thresholds.clear();
        for (const json &t : doc.at("thresholds")) o.thresholds.push_back(t.get<double>());
        result.interrupted = doc.value("interrupted", false);
        for (const json &f : doc.at("families")) {
            auto family = family_from(f);
            if (!family) return family.error().within(fmt::format("family {}", f.value("family", "?")));
            result.families.push_back(std::move(*family));
        }
    } catch (const json::exception &e) {
        return Error(e.what());
    }
    return result;
}

}  // namespace covrun
