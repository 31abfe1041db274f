// The tolerance of every entry as covrun tune and covrun run take it:
// atol + rtol * |ideal| (--rtol, --atol) and a file of single entries' own
// (--per-entry), beside the command's one number (tune's --threshold,
// run's --tolerance), with one set of checks and messages.
#ifndef COVRUN_COMMANDS_TOLERANCE_OPTIONS_H
#define COVRUN_COMMANDS_TOLERANCE_OPTIONS_H

#include "base/outcome.h"
#include "values/tolerance.h"

#include <CLI/CLI.hpp>

#include <string>

namespace covrun {

struct ToleranceOptions {
    std::string rtol, atol, per_entry;
    bool given() const { return !rtol.empty() || !atol.empty() || !per_entry.empty(); }
};

// --rtol (which excludes `number`, the command's own option, whose default
// it is), --atol and --per-entry, in the app's current group.
void add_tolerance_options(CLI::App &app, ToleranceOptions &o, CLI::Option *number);

// The tolerances: the rtol from --rtol, else `number_text` of the option
// `number_option`, which with `absolute` is the atol instead (and --rtol and
// --atol are then refused); --atol's; the file's entries.
Outcome<EntryTolerances> entry_tolerances_of(const ToleranceOptions &o, const std::string &number_text,
                                             const std::string &number_option, bool absolute);

}  // namespace covrun

#endif
