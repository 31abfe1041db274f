// The table of a search, for people: the reference, the landmarks, the
// chosen assignment and the other timed candidates, each with its error,
// verdict, kernel time and speedup with their 95% intervals, and under it
// the lines that say what was searched and why the chosen one was chosen.
#ifndef COVRUN_TUNE_TUNE_REPORT_H
#define COVRUN_TUNE_TUNE_REPORT_H

#include "tune/tune_result.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace covrun {

// The rows in the table's order: the reference, the landmarks, the chosen
// one, the other candidates by speedup.
std::vector<std::size_t> table_order(const TuneResult &result);
// "ref", "a, b", "chosen, minimal", "candidate".
std::string row_roles(const TuneResult &result, std::size_t row);

// The verdict column's head: "rel 1e-6", "abs 1e-9", "rel 1e-6 + abs
// 1e-12", with " + per entry" when a tolerance file gives some entries
// their own.
std::string tolerance_label(const EntryTolerances &tolerance);

// The wide form (--wide), column by column: every quantity, the token,
// both errors, min and max.
std::vector<std::string> tune_wide_header(const TuneResult &result);
std::vector<std::string> tune_wide_cells(const TuneResult &result, std::size_t row);

// The table and the notes under it: the wide form with --wide, else the
// compact one in at most `width` columns, each assignment written as its
// difference from the reference and cut to the room left ("+N more").
void write_tune_table(const TuneResult &result, std::ostream &out, std::size_t width);
// The same, as wide as the terminal that `out` (std::cout or std::cerr)
// writes to; 100 columns when that is no terminal, or for any other stream.
void write_tune_table(const TuneResult &result, std::ostream &out);
std::vector<std::string> tune_notes(const TuneResult &result);
// The suite's warnings about the timed runs, and the choice's own: a
// decision left unresolved, a confirmed figure with a wide interval.
std::vector<Warning> tune_warnings(const TuneResult &result);
// When the load average beside a timing phase exceeded the cores: the
// speedups describe a loaded machine.
std::optional<Warning> load_warning(const TuneResult &result);
// Rows whose kernel (wall) times vary far more than their CPU times, when
// the ratios are not the CPU time's already.
std::optional<Warning> wall_spread_warning(const TuneResult &result);
// More jobs x threads than cores, or a reference that used several cores
// when nothing said it runs threads.
inline constexpr double kThreadedCpuPerWall = 1.5;
std::vector<Warning> thread_warnings(const TuneResult &result);
// The note that says how many threads a run had, how the phases ran and
// what the ratios compare.
std::string threads_note(const TuneResult &result);
// How the timing ran: the race, what it dropped, the confirmation.
std::vector<std::string> timing_notes(const TuneResult &result);
// What bounded the search: a raised reference, and which quantities the
// chosen and the 1-minimal assignments keep above the source's types (the
// answer to "which of this float code needs double"); the fixed quantities.
std::vector<std::string> bounds_notes(const TuneResult &result);
// Why the chosen one was chosen, and how sure the choice is.
std::string choice_note(const TuneResult &result);

}  // namespace covrun

#endif
