#include "run/run_record.h"

#include <algorithm>

namespace covrun {

using nlohmann::json;

json record_json(const RunRecord &r, const RecordContext &c) {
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
            {"logged", token_of(r.logged)},
            {"ideal", token_of(c.ideal)},
            {"delta", token_of(c.delta)},
            {"tolerance", double(c.tolerance)},
            {"absolute", c.absolute},
            {"warmup", c.warmup}};
}

namespace {

// The fields of one record, each checked for its kind before it is read.
class Fields {
public:
    explicit Fields(const json &j) : j_(j) {}

    Outcome<std::string> text(const char *key) const { return get<std::string>(key, &json::is_string, "a string"); }
    Outcome<bool> flag(const char *key) const { return get<bool>(key, &json::is_boolean, "true or false"); }
    template <typename Number>
    Outcome<Number> number(const char *key) const {
        return get<Number>(key, &json::is_number, "a number");
    }
    Outcome<Image> token(const char *key) const {
        const auto t = text(key);
        if (!t) return t.error();
        const auto image = parse_token(*t);
        if (!image) return Error(std::string("field '") + key + "' is not a value token");
        return *image;
    }
    bool is_null(const char *key) const { return j_.is_object() && j_.contains(key) && j_[key].is_null(); }

private:
    template <typename T>
    Outcome<T> get(const char *key, bool (json::*is_kind)() const noexcept, const char *kind) const {
        if (!j_.is_object()) return Error("not a JSON object");
        const auto it = j_.find(key);
        if (it == j_.end()) return Error(std::string("key '") + key + "' not found");
        if (!((*it).*is_kind)()) return Error(std::string("key '") + key + "' is not " + kind);
        return it->template get<T>();
    }

    const json &j_;
};

// Reads each field in turn into `out`; the first one that fails stops it.
#define COVRUN_READ(out, expr)                 \
    do {                                       \
        auto field_ = (expr);                  \
        if (!field_) return field_.error();    \
        out = std::move(*field_);              \
    } while (0)

struct ParsedRecord {
    RunRecord run;
    std::string runtime;
    Image ideal{}, delta{};
    double tolerance = 0;
    bool absolute = false;
    int warmup = 0;
};

Outcome<ParsedRecord> parse_record(const json &j) {
    const Fields f(j);
    ParsedRecord p;
    RunRecord &r = p.run;
    bool ok = false;
    std::string failure;
    COVRUN_READ(r.family, f.text("family"));
    COVRUN_READ(r.variant, f.text("variant"));
    COVRUN_READ(r.program, f.text("program"));
    COVRUN_READ(r.reference, f.flag("reference"));
    COVRUN_READ(r.round, f.number<int>("round"));
    COVRUN_READ(ok, f.flag("ok"));
    COVRUN_READ(failure, f.text("failure"));
    if (!ok) r.failure = failure;
    if (!f.is_null("printed_verdict")) COVRUN_READ(r.printed_verdict, f.flag("printed_verdict"));
    COVRUN_READ(r.sat, f.flag("sat"));
    COVRUN_READ(r.kernel_ns, f.number<int64_t>("kernel_ns"));
    COVRUN_READ(r.wall_ns, f.number<int64_t>("wall_ns"));
    COVRUN_READ(r.logged, f.token("logged"));
    COVRUN_READ(p.ideal, f.token("ideal"));
    COVRUN_READ(p.delta, f.token("delta"));
    COVRUN_READ(p.tolerance, f.number<double>("tolerance"));
    COVRUN_READ(p.absolute, f.flag("absolute"));
    COVRUN_READ(p.warmup, f.number<int>("warmup"));
    COVRUN_READ(p.runtime, f.text("runtime"));
    return p;
}

#undef COVRUN_READ

}  // namespace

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
        result.options.tolerance = p.tolerance;
        result.options.absolute = p.absolute;
        result.options.warmup = p.warmup;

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
            pr.runtime = p.runtime;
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
