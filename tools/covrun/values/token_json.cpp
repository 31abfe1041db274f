/*
 * Turns values into JSON tokens and reads them back, with null standing for an entry that was not
 * set. The writers build on the one-value token_json; the readers build on each other, values_from
 * on entries_from and that on token_from, and the first bad element ends the reading with its
 * Error.
 */
#include "values/token_json.h"

#include <cmath>
#include <string>

namespace covrun {

using nlohmann::json;

json token_json(const Image &value) { return token_of(value); }

json token_json(const std::optional<Image> &value) { return value ? token_json(*value) : json(nullptr); }

json tokens_json(const Entries &entries) {
    json a = json::array();
    for (const auto &e : entries) a.push_back(token_json(e));
    return a;
}

json tokens_json(const std::vector<Image> &values) {
    json a = json::array();
    for (const Image &v : values) a.push_back(token_json(v));
    return a;
}

json tokens_json(const std::vector<long double> &values) {
    json a = json::array();
    for (long double v : values) a.push_back(token_json(image_of(v)));
    return a;
}

json number_json(const Image &value) {
    if (!is_finite(value)) return nullptr;
    const long double exact = value_of(value);
    const double nearest = double(exact);
    // 1e400 becomes infinite as a double and 1e-400 becomes zero, so both give null; a true zero
    // passes.
    if (!std::isfinite(nearest) || (nearest == 0 && exact != 0)) return nullptr;
    return nearest;
}

Outcome<Image> token_from(const json &j) {
    // get_ref throws on a value that is not a string, so such a value goes to parse_token as empty
    // text instead.
    return parse_token(j.is_string() ? j.get_ref<const std::string &>() : std::string());
}

Outcome<Entries> entries_from(const json &j) {
    if (!j.is_array()) return Error("no list of tokens");
    Entries entries;
    for (const json &t : j) {
        // Null is tested before token_from, which would treat it as a bad token. The empty entry
        // keeps later ones at their index.
        if (t.is_null()) {
            entries.emplace_back();
            continue;
        }
        const auto v = token_from(t);
        if (!v) return v.error();
        entries.emplace_back(*v);
    }
    return entries;
}

Outcome<std::vector<Image>> values_from(const json &j) {
    const auto entries = entries_from(j);
    if (!entries) return entries.error();
    std::vector<Image> values;
    for (const auto &e : *entries) {
        // One null refuses the whole list, since dropping it would shift the values after it.
        if (!e) return Error("a value missing");
        values.push_back(*e);
    }
    return values;
}

}  // namespace covrun
