// Where a program printed its values: the line of each entry and the text
// of those lines. A run whose values are not where the reference printed
// them (one value more, because the reference printed 3 with %g where a
// lowering prints 3.5; one fewer; one on another line) compares values
// that are not the same quantity, so it fails, and the first difference is
// named by its line and text, which a person finds in the output at once.
#ifndef COVRUN_VALUES_PRINTED_LAYOUT_H
#define COVRUN_VALUES_PRINTED_LAYOUT_H

#include "base/outcome.h"
#include "values/printed_values.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

struct PrintedLayout {
    std::vector<std::size_t> lines;            // of each entry, from 1
    std::vector<std::string> numbers;          // each entry's text as printed
    std::map<std::size_t, std::string> texts;  // each line that holds an entry, cut to kShownLine characters
    bool operator==(const PrintedLayout &) const = default;
};

constexpr std::size_t kShownLine = 72;

PrintedLayout layout_of(std::string_view output, const std::vector<PrintedValue> &values);

// Why `run` does not have its entries where `reference` has them, naming
// the first entry that differs; nothing when every entry is on its line.
std::optional<std::string> layout_difference(const PrintedLayout &reference, const PrintedLayout &run);

nlohmann::json layout_json(const PrintedLayout &layout);
Outcome<PrintedLayout> layout_from(const nlohmann::json &j);

}  // namespace covrun

#endif
