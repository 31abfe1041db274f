/*
 * Cuts text at its line feeds: "a\n\nb\n" gives "a", an empty line and "b", and empty text gives
 * no lines.
 */
#include "base/text_lines.h"

namespace covrun {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t nl = text.find('\n', p);
        if (nl == std::string_view::npos) nl = text.size();
        lines.emplace_back(text.substr(p, nl - p));
        p = nl + 1;
    }
    return lines;
}

}  // namespace covrun
