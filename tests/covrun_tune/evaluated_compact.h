// An evaluation of a search's JSON as compact text ("x=f h=d"): the JSON
// keeps an evaluation as its difference from the reference, and the tests
// name assignments whole.
#ifndef COVRUN_TESTS_EVALUATED_COMPACT_H
#define COVRUN_TESTS_EVALUATED_COMPACT_H

#include "tune/assignment.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace covtest {

inline std::string evaluated_compact(const nlohmann::json &doc, const nlohmann::json &evaluation) {
    std::vector<covrun::Quantity> q;
    for (const auto &name : doc.at("quantities")) {
        const std::string n = name.get<std::string>();
        const auto &raised = doc.at("raised");
        const std::string p = raised.contains(n) ? raised.at(n).get<std::string>() : doc.at("defaults").at(n).get<std::string>();
        q.push_back({n, *covrun::precision_named(p)});
    }
    const auto a = covrun::parse_difference(q, evaluation.at("difference").get<std::string>());
    return a ? covrun::compact(q, *a) : "(" + a.error().message() + ")";
}

}  // namespace covtest

#endif
