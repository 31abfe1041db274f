// A program's argument line split into words as a POSIX shell splits them,
// without running one: blanks separate words; single quotes keep
// everything up to the next single quote; double quotes keep everything but
// a backslash before $, `, ", \ or a line feed; a backslash outside quotes
// keeps the next character. Nothing is expanded: $, `, *, ? and ~ are
// ordinary characters.
#ifndef COVRUN_RUN_SHELL_WORDS_H
#define COVRUN_RUN_SHELL_WORDS_H

#include "base/outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// An Error for an unterminated quote or a trailing backslash.
Outcome<std::vector<std::string>> shell_words(std::string_view line);

}  // namespace covrun

#endif
