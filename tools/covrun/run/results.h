// What an experiment is made of and what it leaves: the programs and
// options going in, one record per run and the results per program and
// family coming out. A program or family that could not be measured keeps
// the reason in `failure`, which the table and the exports show.
#ifndef COVRUN_RUN_RESULTS_H
#define COVRUN_RUN_RESULTS_H

#include "run/process.h"
#include "run/run_context.h"
#include "values/check.h"
#include "values/printed_layout.h"
#include "values/tolerance.h"
#include "values/value_format.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

// A file a program writes its values to, read once it has ended: `path`
// relative to its run directory, every number in it, or what `regex`
// picks (values/printed_values.h).
struct ValueFile {
    std::string path;
    std::string regex;  // empty: every number, integers too
    bool operator==(const ValueFile &) const = default;
};

// Where a program's values come from: log.cov and score.cov as the
// protocol has them, or the numbers it prints (values/printed_values.h),
// all of them or those a regular expression picks, or the numbers of
// files it writes, one after another, timed as a process.
struct ValueSource {
    bool printed = false;  // not logged: printed, or in `files`
    std::string regex;     // of standard output; empty: every number
    std::vector<ValueFile> files{};  // none: standard output
    // Where the reference printed them, one layout per input; none before
    // the reference's first run has found them.
    std::vector<PrintedLayout> layouts{};
    bool operator==(const ValueSource &) const = default;
};

struct ProgramSpec {
    std::string family;
    std::string variant;  // the name shown in the table
    std::string path;
    bool reference = false;
    // The argument lists of its inputs. With several, a run runs the
    // program once per input, one after another, in directories of their
    // own; it logs their entries in order and takes the sum of their times.
    // None: one run without arguments.
    std::vector<std::vector<std::string>> inputs{};
    ValueSource values{};
};

struct ExperimentOptions {
    int runs = 5;
    int warmup = 1;
    long double tolerance = 1e-6L;  // written into spec.cov as the programs' delta
    std::vector<long double> thresholds{1e-3L, 1e-6L, 1e-9L, 1e-12L};
    bool absolute = false;          // tolerances are deltas, not fractions of |ideal|
    // Beside each relative threshold, the absolute part of every entry's
    // tolerance (--atol), and single entries' own (--per-entry, from the file
    // named `per_entry_path`), as covrun tune has them.
    long double atol = 0;
    std::map<std::size_t, Tolerance> by_entry{};
    std::string per_entry_path;
    double timeout_seconds = 600;
    std::string lib_dir;            // LD_LIBRARY_PATH of every run; empty: inherited
    std::string work_dir;           // parent of the scratch directory; empty: $TMPDIR or /tmp
    bool keep = false;              // leave the scratch directory behind
    int jobs = 1;
    bool progress = true;
    bool wide = false;              // the table with every column, whatever the width
    int plot_width = 600, plot_height = 392;  // the plots' data area in pixels
    std::optional<int> pin_cpu;     // every run on this one CPU
    std::vector<std::string> env{}; // NAME=value in every run's environment (OMP_NUM_THREADS of --threads)
    // The most bytes of standard output, or of a file of values, that a run's
    // values are read from (--max-output).
    std::size_t max_output = kOutputTail;
};

struct RunRecord {
    std::string family, variant, program;
    bool reference = false;
    int round = 0;                       // 1-based measured run; 0 for the run that found the ideal
    std::optional<std::string> failure;  // why the run does not count
    // The failure was the machine's (the shared directory, the node, the
    // batch system), not the program's: it says nothing of the program.
    bool infrastructure = false;
    std::optional<bool> printed_verdict;
    bool sat = false;
    int64_t kernel_ns = 0, wall_ns = 0;
    // The CPU time (user + system) of the program and its descendants, and
    // the user-space cycles and instructions, where they were counted.
    std::optional<int64_t> cpu_ns, cycles, instructions;
    Entries logged;                      // one per value of the family's reference
    bool warm_up = false;                // a warm-up run, recorded only when it failed
    std::optional<std::string> node;     // where it ran: the cluster node, or none when local
    std::optional<std::string> job_id;   // the batch job that ran it
    // With several inputs: how many of the entries each input logged.
    std::vector<std::size_t> input_entries{};
    // Values printed rather than logged: no verdict of the program's own,
    // and a unit in the last printed digit of each entry.
    bool checked = true;
    std::vector<long double> last_digits{};
    std::vector<PrintedLayout> layouts{};  // one per input
    bool ok() const { return !failure; }
    // Stopped by covrun's interruption rather than failed.
    bool interrupted() const;
};

struct ProgramResult {
    ProgramSpec spec;
    std::string runtime;
    std::vector<RunRecord> runs;         // measured runs that completed
    std::optional<std::string> failure;  // the first failure
    std::optional<std::string> skipped;  // why it never ran, when that was no fault of its own
    bool interrupted = false;            // a run of it was stopped by covrun's interruption
};

struct FamilyResult {
    std::string family;
    bool have_ideal = false;
    std::vector<Image> ideal;  // every value the reference logged; the programs are judged on as many
    Image delta{};
    std::optional<std::string> failure;
    std::vector<ProgramResult> programs;
    std::vector<std::size_t> input_entries{};  // the reference's, with several inputs
};

struct ExperimentResult {
    ExperimentOptions options;
    std::vector<FamilyResult> families;
    bool times_comparable = true;
    std::string times_note;  // why they are not, when the executor says
    bool interrupted = false;
    RunContext context;
};

// The delta that spec.cov holds for the programs' own check: itself when
// absolute, tolerance * |ideal| (in extended) when relative. spec.cov has
// one delta for every entry, so with several ideal values it is taken from
// the smallest finite magnitude and no entry passes beyond the relative
// bound. covrun's own columns judge each entry with its own delta
// (values/tolerance.h).
long double delta_for(long double tolerance, bool absolute, const std::vector<Image> &ideal);

// Every entry's tolerance of a threshold's column: the threshold as the rtol
// with the options' atol, or as the atol when absolute, and the single
// entries' own.
EntryTolerances threshold_tolerances(const ExperimentOptions &o, long double threshold);

// spec.cov's delta of the options' tolerance: delta_for's, or with an atol or
// single entries' own, the smallest of the two-sided entries' deltas.
long double spec_delta(const ExperimentOptions &o, const std::vector<Image> &ideal);

}  // namespace covrun

#endif
