/*
 * Takes the end of a text by cutting first to the last bytes, then into lines, then to the last
 * lines; the result can be set under a message or joined again.
 */
#include "base/text_tail.h"

#include "base/text_lines.h"

namespace covrun {

TextTail text_tail(std::string_view text, const TailLimits &limits) {
    if (text.size() > limits.bytes) text.remove_prefix(text.size() - limits.bytes);
    std::vector<std::string> lines = lines_of(text);
    // Empty lines go before counting, so they use up none of the line limit and are not in
    // dropped.
    if (limits.skip_empty) std::erase(lines, std::string());
    TextTail tail;
    // Five lines with a limit of 2 give dropped = 3, the index of the first line kept.
    tail.dropped = lines.size() > limits.lines ? lines.size() - limits.lines : 0;
    tail.lines.assign(std::make_move_iterator(lines.begin() + std::ptrdiff_t(tail.dropped)),
                      std::make_move_iterator(lines.end()));
    return tail;
}

std::string TextTail::indented(std::string_view indent) const {
    std::string r;
    for (const auto &line : lines) {
        r += '\n';
        r += indent;
        r += line;
    }
    return r;
}

std::string TextTail::joined() const {
    std::string r;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) r += '\n';
        r += lines[i];
    }
    return r;
}

std::string last_line(std::string_view text) {
    const std::size_t end = text.find_last_not_of("\n \t");
    if (end == std::string_view::npos) return "";
    // With the blanks at the end gone, the last line is sure to hold something: "a\nb \n\n" gives
    // "b".
    const TextTail tail = text_tail(text.substr(0, end + 1), {.lines = 1});
    return tail.lines.empty() ? "" : tail.lines.back();
}

}  // namespace covrun
