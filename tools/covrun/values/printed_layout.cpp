/*
 * Records on which line of an output each value stood, with the number and the line as printed,
 * and puts the first mismatch between two such records into words. In a layout, `lines` and
 * `numbers` run in parallel, one element per entry, while `texts` is keyed by line number, so
 * entries that share a line share its text. The JSON pair carries a layout out and back.
 */
#include "values/printed_layout.h"

#include <fmt/format.h>

#include <algorithm>

namespace covrun {

using nlohmann::json;

namespace {

std::string cut_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= kShownLine) return std::string(line);
    // The dots count towards the limit: a line of 80 characters keeps its first 69.
    return std::string(line.substr(0, kShownLine - 3)) + "...";
}

std::string line_words(const PrintedLayout &l, std::size_t entry) {
    const std::size_t line = l.lines[entry];
    const auto text = l.texts.find(line);
    // A layout read from JSON may have no text for a line; the message then shows empty quotes.
    return fmt::format("line {} (\"{}\")", line, text == l.texts.end() ? std::string() : text->second);
}

}  // namespace

PrintedLayout layout_of(std::string_view output, const std::vector<PrintedValue> &values) {
    PrintedLayout l;
    std::size_t line = 1, at = 0;  // `at`: where line `line` starts
    for (const PrintedValue &v : values) {
        l.lines.push_back(v.line);
        l.numbers.push_back(v.text);
        if (l.texts.count(v.line)) continue;
        // The scan moves forward and never back, so `values` must come in order of line, as
        // printed_values gives them.
        for (; line < v.line && at < output.size(); ++line) {
            const std::size_t nl = output.find('\n', at);
            at = nl == std::string_view::npos ? output.size() : nl + 1;
        }
        // A last line without a line feed makes find return npos, which min turns into the end of
        // the output.
        const std::size_t end = std::min(output.find('\n', at), output.size());
        l.texts[v.line] = cut_line(output.substr(at, end - at));
    }
    return l;
}

std::optional<std::string> layout_difference(const PrintedLayout &reference, const PrintedLayout &run) {
    const std::size_t ours = run.lines.size(), theirs = reference.lines.size();
    std::size_t k = 0;
    while (k < ours && k < theirs && run.lines[k] == reference.lines[k]) ++k;
    if (k == ours && k == theirs) return std::nullopt;
    const std::string count = ours == theirs
                                  ? std::string("its values are not where the reference printed them")
                                  : fmt::format("it printed {} value{} where the reference printed {}", ours,
                                                ours == 1 ? "" : "s", theirs);
    // The run ended first, so `k` is still a valid index into the reference, but not into the run.
    if (k == ours)
        return fmt::format("{}: entry {}, {} on {} of the reference's output, is missing", count, k,
                           reference.numbers[k], line_words(reference, k));
    if (k == theirs)
        return fmt::format("{}: entry {}, {} on {}, is one the reference did not print", count, k, run.numbers[k],
                           line_words(run, k));
    return fmt::format("{}: entry {} is {} on {}, where the reference printed {} on {}", count, k, run.numbers[k],
                       line_words(run, k), reference.numbers[k], line_words(reference, k));
}

json layout_json(const PrintedLayout &l) {
    json texts = json::object();
    // JSON object keys are strings, hence the decimal text that layout_from turns back with stoul.
    for (const auto &[line, text] : l.texts) texts[std::to_string(line)] = text;
    return {{"lines", l.lines}, {"numbers", l.numbers}, {"texts", texts}};
}

Outcome<PrintedLayout> layout_from(const json &j) {
    PrintedLayout l;
    try {
        l.lines = j.at("lines").get<std::vector<std::size_t>>();
        l.numbers = j.at("numbers").get<std::vector<std::string>>();
        for (const auto &[line, text] : j.at("texts").items()) l.texts[std::stoul(line)] = text.get<std::string>();
    } catch (const std::exception &e) {
        return Error(fmt::format("not a layout of printed values: {}", e.what()));
    }
    // layout_difference indexes `numbers` with positions it checked against `lines`, so unequal
    // lengths must not get through.
    if (l.lines.size() != l.numbers.size()) return Error("not a layout of printed values: as many lines as numbers");
    return l;
}

}  // namespace covrun
