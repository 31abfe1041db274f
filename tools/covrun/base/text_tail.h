// The last lines of a text, for messages that show the end of what a
// program or a command said: split on line feeds (a final one ends the last
// line rather than starting an empty one), cut to the last bytes and the
// last lines asked for, and set under a message's first line.
#ifndef COVRUN_BASE_TEXT_TAIL_H
#define COVRUN_BASE_TEXT_TAIL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

struct TailLimits {
    std::size_t lines = std::string::npos;  // the last lines kept
    std::size_t bytes = std::string::npos;  // only the last bytes are looked at; the first line may be cut
    bool skip_empty = false;                // empty lines are neither kept nor counted
};

struct TextTail {
    std::vector<std::string> lines;
    std::size_t dropped = 0;  // lines before them left out, within the bytes looked at

    // "\n<indent><line>" for each line: to follow a message's first line.
    std::string indented(std::string_view indent = "    ") const;
    // The lines joined by line feeds, with no line feed at the end.
    std::string joined() const;
};

TextTail text_tail(std::string_view text, const TailLimits &limits);

// The last line that holds more than blanks, without the blanks at its end;
// empty when there is none.
std::string last_line(std::string_view text);

}  // namespace covrun

#endif
