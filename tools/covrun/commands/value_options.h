// Where covrun reads a program's values, as covrun tune and covrun run take
// it: --values (log, stdout, or file:PATH[:REGEX], repeatable),
// --values-regex and --max-output, with one set of checks and messages.
#ifndef COVRUN_COMMANDS_VALUE_OPTIONS_H
#define COVRUN_COMMANDS_VALUE_OPTIONS_H

#include "base/outcome.h"
#include "run/results.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace covrun {

struct ValueOptions {
    std::vector<std::string> values;  // as given; none: log
    std::string regex;                // --values-regex
};

// The options, in the app's current group; --max-output into `max_output`.
void add_value_options(CLI::App &app, ValueOptions &o, std::size_t &max_output);

// The source they name. A file's path must stay inside the run directory:
// an absolute path, or one that climbs out of it with "..", is refused.
Outcome<ValueSource> value_source_of(const ValueOptions &o);

}  // namespace covrun

#endif
