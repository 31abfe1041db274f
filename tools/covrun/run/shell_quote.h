// Quoting for POSIX shells, for the command lines that --print-plan prints.
#ifndef COVRUN_RUN_SHELL_QUOTE_H
#define COVRUN_RUN_SHELL_QUOTE_H

#include <string>
#include <string_view>
#include <vector>

namespace covrun {

std::string shell_quote(std::string_view word);
std::string shell_join(const std::vector<std::string> &words);

}  // namespace covrun

#endif
