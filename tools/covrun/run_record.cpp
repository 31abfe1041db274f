/*
 * Writes one run as a flat JSON object and rebuilds an experiment's result from a list of such
 * objects. Each object repeats the context of the experiment (ideal, delta, tolerance, warmup), so
 * the records alone are enough to read it back. Reading groups the runs by family and then by
 * program, in the order they first appear, and puts the references first at the end.
 */
#include "run_record.h"

#include <algorithm>

namespace covrun {

using nlohmann::json;

// The keys must match those that result_from_records reads, which asks for each of them with at()
// and so refuses a record that lacks one. A verdict that was not printed is written as null, which
// reading takes back to an empty optional.
json record_json(const RunRecord &r, const RecordContext &c) {
    return {{"family", r.family},
            {"variant", r.variant},
            {"program", r.program},
            {"reference", r.reference},
            {"runtime", c.runtime},
            {"round", r.round},
            {"ok", r.ok},
            {"failure", r.failure},
            {"printed_verdict", r.printed_verdict ? json(*r.printed_verdict) : json(nullptr)},
            {"sat", r.sat},
            {"kernel_ns", r.kernel_ns},
            {"wall_ns", r.wall_ns},
            {"logged", token_of(r.logged)},
            {"ideal", token_of(c.ideal)},
            {"delta", token_of(c.delta)},
            {"tolerance", double(c.tolerance)},
            {"absolute", c.absolute},
            {"warmup", c.warmup}};
}

namespace {

// Throws on a bad token, as at() and get() do on a missing key or a wrong type, so that one
// handler in result_from_records turns them all into an error with the record's number.
Image token_field(const json &j, const char *key) {
    const auto image = parse_token(j.at(key).get<std::string>());
    if (!image) throw std::runtime_error(std::string("field '") + key + "' is not a value token");
    return *image;
}

}  // namespace

// Clears result first and fills it as it goes: after a false return it holds only the records
// before the bad one, perhaps with some options of that one. No records give true and no families.
bool result_from_records(const std::vector<json> &records, const ExperimentOptions &options,
                         ExperimentResult &result, std::string &error) {
    result = ExperimentResult{};
    result.options = options;
    // Counted anew from the records: it ends as the largest number of successful runs that a
    // program has.
    result.options.runs = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        try {
            const json &j = records[i];
            RunRecord r;
            r.family = j.at("family").get<std::string>();
            r.variant = j.at("variant").get<std::string>();
            r.program = j.at("program").get<std::string>();
            r.reference = j.at("reference").get<bool>();
            r.round = j.at("round").get<int>();
            r.ok = j.at("ok").get<bool>();
            r.failure = j.at("failure").get<std::string>();
            if (!j.at("printed_verdict").is_null()) r.printed_verdict = j.at("printed_verdict").get<bool>();
            r.sat = j.at("sat").get<bool>();
            r.kernel_ns = j.at("kernel_ns").get<int64_t>();
            r.wall_ns = j.at("wall_ns").get<int64_t>();
            r.logged = token_field(j, "logged");
            const Image ideal = token_field(j, "ideal"), delta = token_field(j, "delta");
            // Each record sets these three options again, so those of the last record stay.
            result.options.tolerance = j.at("tolerance").get<double>();
            result.options.absolute = j.at("absolute").get<bool>();
            result.options.warmup = j.at("warmup").get<int>();

            auto f = std::find_if(result.families.begin(), result.families.end(),
                                  [&](const FamilyResult &x) { return x.family == r.family; });
            if (f == result.families.end()) {
                result.families.push_back(FamilyResult{r.family, true, ideal, delta, "", {}});
                f = result.families.end() - 1;
            } else if (f->ideal != ideal || f->delta != delta) {
                // Records count from 1 in messages: index 0 is "record 1".
                error = "record " + std::to_string(i + 1) + " has another ideal or delta than the earlier records of " +
                        r.family;
                return false;
            }
            // Within its family a program is known by variant and path together.
            auto p = std::find_if(f->programs.begin(), f->programs.end(), [&](const ProgramResult &x) {
                return x.spec.variant == r.variant && x.spec.path == r.program;
            });
            if (p == f->programs.end()) {
                ProgramResult pr;
                pr.spec = {r.family, r.variant, r.program, r.reference};
                pr.runtime = j.at("runtime").get<std::string>();
                f->programs.push_back(pr);
                p = f->programs.end() - 1;
            }
            if (!r.ok) {
                // Keeps only the program's first failure, as "run 3: ..."; a failed run is not
                // added to runs.
                if (p->failure.empty()) p->failure = "run " + std::to_string(r.round) + ": " + r.failure;
            } else {
                p->runs.push_back(r);
                result.options.runs = std::max(result.options.runs, int(p->runs.size()));
            }
        } catch (const std::exception &e) {
            error = "record " + std::to_string(i + 1) + " is not a covrun run record: " + e.what();
            return false;
        }
    }
    // The reference heads its family whatever order the records came in.
    for (FamilyResult &f : result.families)
        std::stable_partition(f.programs.begin(), f.programs.end(),
                              [](const ProgramResult &p) { return p.spec.reference; });
    return true;
}

}  // namespace covrun
