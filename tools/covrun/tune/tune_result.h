// Everything a search leaves for the table and the exports.
#ifndef COVRUN_TUNE_TUNE_RESULT_H
#define COVRUN_TUNE_TUNE_RESULT_H

#include "run/results.h"
#include "tune/evaluation.h"
#include "tune/landmarks.h"
#include "tune/program_threads.h"
#include "tune/timing.h"
#include "tune/validation.h"
#include "values/tolerance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct TuneCounts {
    std::size_t evaluations = 0;   // accuracy evaluations of this search, the journal's included
    std::size_t from_journal = 0;  // of them, taken from the journal
    std::size_t unused = 0;        // made to keep the workers busy, never consulted
    std::size_t failed = 0;
    std::size_t compilations = 0, cache_hits = 0;
    std::size_t unit_compilations = 0, units_reused = 0;  // of programs of --source, one unit at a time
    std::size_t restarts = 0;             // delta debugging over other orders
    std::size_t restart_evaluations = 0;  // assignments they consulted that the first search had not
};

struct PhaseTimes {
    int64_t accuracy_wall_ns = 0, accuracy_cpu_ns = 0;  // cpu: covrun and every process it waited for
    int64_t timing_wall_ns = 0, total_wall_ns = 0;
    int jobs = 1;
};

struct TuneResult {
    std::string name;    // the family, or the source's file name
    std::string family;  // empty for a user's source
    std::string source;     // its path, or the user's tree
    std::string annotated;  // with --annotate: the tunable copy of `source` that was searched
    std::string strategy;
    std::vector<std::string> over;  // the quantities of an exhaustive search; empty: all
    std::size_t candidates = 0;     // timed besides the reference, at most
    std::size_t restarts = 0;       // asked for
    std::optional<int> screen_reps;
    long double threshold = 1e-6L;
    bool absolute = false;
    double tie = kDefaultTie;  // the margin within which two are equivalent
    RaceSettings race;         // how the timing raced
    std::string metric_from = "--metric";  // or default_metric()'s reason
    ProgramThreads threads;     // the program's, and who said so
    int cores = 0;
    int confirm_rounds = 0;
    std::vector<Quantity> quantities;  // their defaults the reference's, their declared types the source's
    std::string scopes;                // the scopes file the blocks came from, if any
    std::size_t blocks = 0;            // the hierarchical search's
    std::vector<Image> ideal;  // the reference's values
    long double delta = 0;  // spec.cov's: the smallest of the entries' deltas
    EntryTolerances tolerance;
    std::vector<EntryRule> rules;  // each entry's: atol + rtol * |ideal|, or its bound
    std::vector<std::string> inputs;  // the search's argument lines, if any
    std::vector<ValidationCheck> held_back_checks;  // the chosen one first
    std::optional<Validation> validation;
    std::vector<Evaluation> evaluations;  // every assignment tried, in the order asked for
    std::optional<Assignment> minimal;    // delta debugging's result
    std::vector<Assignment> other_minimal;  // other 1-minimal assignments the restarts found
    std::vector<Landmark> landmarks;
    Timing timing;
    TuneCounts counts;
    PhaseTimes times;
    ExperimentOptions options;  // runs and warm-ups of the timing
    RunContext context;         // where and how the search ran
    std::string journal;
};

}  // namespace covrun

#endif
