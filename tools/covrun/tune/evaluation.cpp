/*
 * Turns an analysis row into a judgement and carries judgements to JSON and back, with text forms
 * for tolerances and rules. The round trip is partial: own_verdict, rule and shown_entry are not
 * written, so a judgement read back holds their defaults.
 */
#include "tune/evaluation.h"

#include "report/result_table.h"
#include "run/plan.h"
#include "values/token_json.h"

#include <cmath>

namespace covrun {

using nlohmann::json;

Judgement judgement_of(const ProgramAnalysis &row, bool pass) {
    return {row.logged, row.shown, row.error, pass, row.own_verdict, false, std::nullopt, row.worst_entry};
}

std::string tolerance_text(const Tolerance &t) {
    switch (t.side) {
    case Side::both: return exact_text(t.rtol) + " " + exact_text(t.atol);
    case Side::at_most: return "<= " + exact_text(t.bound);
    case Side::at_least: return ">= " + exact_text(t.bound);
    }
    return {};
}

std::string rule_text(const EntryRule &r) {
    switch (r.side) {
    case Side::both: return "within " + threshold_label(r.limit);
    case Side::at_most: return "<= " + threshold_label(r.limit);
    case Side::at_least: return ">= " + threshold_label(r.limit);
    }
    return {};
}

json finite_or_null(const std::optional<long double> &v) {
    // Finiteness is tested after narrowing to double: where long double is wider, a finite 1e400
    // becomes infinity and is written as null.
    if (!v || !std::isfinite(double(*v))) return nullptr;
    return double(*v);
}

json judgement_json(const Judgement &j) {
    const auto error = [&](const std::optional<long double> &e) {
        return j.below_print_unit ? json(kBelowPrintUnit) : finite_or_null(e);
    };
    return {{"token", token_json(j.shown)},
            {"tokens", tokens_json(j.logged)},
            {"rel_error", error(j.error.relative)},
            {"abs_error", error(j.error.absolute)},
            {"pass", j.pass}};
}

namespace {

std::optional<long double> optional_number(const json &j) {
    if (!j.is_number()) return std::nullopt;
    return j.get<double>();
}

}  // namespace

Outcome<Judgement> judgement_from(const json &j) {
    Judgement r;
    auto logged = entries_from(j.at("tokens"));
    if (!logged) return logged.error();
    r.logged = std::move(*logged);
    // at() throws when the key is absent, so the const operator[] below, which does not check,
    // always finds it.
    if (!j.at("token").is_null()) {
        const auto v = token_from(j["token"]);
        if (!v) return v.error();
        r.shown = *v;
    }
    r.error.absolute = optional_number(j.at("abs_error"));
    r.error.relative = optional_number(j.at("rel_error"));
    // In this case both errors were written as the same text, which optional_number read as none:
    // the flag survives the round trip, the size of the error does not.
    r.below_print_unit = j.at("rel_error") == kBelowPrintUnit;
    r.pass = j.at("pass").get<bool>();
    return r;
}

}  // namespace covrun
