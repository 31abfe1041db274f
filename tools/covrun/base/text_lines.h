// Text cut into its lines, for messages that show or indent a part of what
// a program or a compiler said.
#ifndef COVRUN_BASE_TEXT_LINES_H
#define COVRUN_BASE_TEXT_LINES_H

#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// The lines without their line feeds; a last line feed ends the last line
// rather than starting an empty one.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace covrun

#endif
