/*
 * Turns the text of a landmark file into named assignments in one pass, leaving the name=precision
 * words of each line to parse_assignment. The first line that fails ends the reading with an
 * Error, so a caller gets the complete list or none of it.
 */
#include "tune/landmarks.h"

#include "base/files.h"

#include <fmt/format.h>

namespace covrun {

Outcome<std::vector<Landmark>> read_landmarks(const std::string &path, const std::vector<Quantity> &quantities) {
    const auto text = read_file(path);
    if (!text) return text.error().within(fmt::format("cannot read landmark file '{}'", path));
    std::vector<Landmark> landmarks;
    int line_number = 0;
    for (std::size_t p = 0; p < text->size();) {
        std::size_t nl = text->find('\n', p);
        if (nl == std::string::npos) nl = text->size();
        std::string line = text->substr(p, nl - p);
        // A last line without a newline has nl at the text's size, so p goes past it and the loop
        // ends.
        p = nl + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // In "a pi=float" the name is "a" and " pi=float" goes to the parser; a name alone has
        // name_end at npos, which substr cuts to the line's end.
        const std::size_t name_end = line.find_first_of(" \t", start);
        const std::string name = line.substr(start, name_end - start);
        const auto a = parse_assignment(quantities, name_end == std::string::npos ? "" : line.substr(name_end));
        if (!a) return a.error().within(fmt::format("{}:{}: landmark {}", path, line_number, name));
        // "ref" is the reference's row: a landmark of that name is the reference or a second row of that name.
        if (name == "ref" && *a != defaults_of(quantities))
            return Error(fmt::format("{}:{}: landmark ref: ref is the reference, which keeps every default; name "
                                     "this assignment otherwise",
                                     path, line_number));
        for (const Landmark &l : landmarks)
            if (l.name == name) return Error(fmt::format("{}:{}: landmark {} is given twice", path, line_number, name));
        landmarks.push_back({name, *a});
    }
    return landmarks;
}

}  // namespace covrun
