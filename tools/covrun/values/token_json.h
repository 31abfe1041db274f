// Value tokens in JSON, the one form every file covrun writes gives them
// (run records, tasks, journals, exports): a value as its token, a list of
// values as an array of tokens with null where an entry was not set, and
// back. A bad token is one Error, which the caller places with within() or
// words for its own file.
#ifndef COVRUN_VALUES_TOKEN_JSON_H
#define COVRUN_VALUES_TOKEN_JSON_H

#include "base/outcome.h"
#include "values/check.h"
#include "values/value_format.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace covrun {

nlohmann::json token_json(const Image &value);
nlohmann::json token_json(const std::optional<Image> &value);  // null for none
nlohmann::json tokens_json(const Entries &entries);
nlohmann::json tokens_json(const std::vector<Image> &values);
// Each as its nearest extended value's token.
nlohmann::json tokens_json(const std::vector<long double> &values);

// A value as a JSON number for readers that want one (jq, pandas): the
// nearest double, or null when the value is not finite or that double is
// not (it overflows, or a value that is not zero underflows to zero). The
// token and the decimal beside it stay the exact value.
nlohmann::json number_json(const Image &value);

// A string holding exactly a token; otherwise the Error of parse_token.
Outcome<Image> token_from(const nlohmann::json &j);
// A list of tokens, null for an entry not set.
Outcome<Entries> entries_from(const nlohmann::json &j);
// A list of tokens, every one set (it may be empty).
Outcome<std::vector<Image>> values_from(const nlohmann::json &j);

}  // namespace covrun

#endif
