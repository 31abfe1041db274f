// The values of a run that were not logged: the numbers a program printed
// on standard output, or wrote to files in its run directory, read once it
// has ended, in the order its ValueSource names them. Read where the run
// ran, so that on a cluster the node reads them and only the values travel.
#ifndef COVRUN_RUN_PROGRAM_VALUES_H
#define COVRUN_RUN_PROGRAM_VALUES_H

#include "base/outcome.h"
#include "run/process.h"
#include "run/results.h"
#include "values/check.h"
#include "values/printed_layout.h"

#include <cstddef>
#include <string>
#include <vector>

namespace covrun {

struct ProgramValues {
    Entries logged;
    std::vector<long double> last_digits;  // a unit in each entry's last printed digit
    PrintedLayout layout;                  // with several files, their lines counted on from one to the next
};

// The values of a completed run in `dir`, `entries` of them (0: as many as
// there are, as for the reference that finds the ideal), each where
// `expected` (the reference's) has it. An Error, said of the program ("left
// no out.txt", "printed no floating-point number"), when there are none,
// too many or too few, or when its output or a file is larger than
// `max_output` bytes, which --max-output raises.
Outcome<ProgramValues> program_values(const ValueSource &source, const std::string &dir, std::size_t entries,
                                      const PrintedLayout *expected, const ProcessResult &run, std::size_t max_output);

// The source as a line of text, for what tells two searches apart: empty
// for log.cov, "printed" or "printed REGEX" for standard output, else the
// files as --values names them.
std::string value_source_text(const ValueSource &source);

// A size as --max-output takes it: "64 KiB", "3 MiB", or "1000 bytes" when
// it is no whole number of KiB.
std::string size_text(std::size_t bytes);

}  // namespace covrun

#endif
