// One whole search: the quantities from the preprocessor, the journal and
// the build cache, the accuracy phase by a strategy, the candidates, their
// timing and the choice. The command line only asks for it and shows it.
#ifndef COVRUN_TUNE_TUNER_H
#define COVRUN_TUNE_TUNER_H

#include "base/outcome.h"
#include "base/paths.h"
#include "run/executor.h"
#include "run/results.h"
#include "tune/decision.h"
#include "tune/program_threads.h"
#include "report/confidence.h"
#include "tune/toolchain.h"
#include "tune/tune_result.h"
#include "values/tolerance.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct ProgramInput {
    std::string line;  // as given
    std::vector<std::string> args;
};

struct TuneRequest {
    std::string name;       // the family, or the source's file name
    std::string family;     // empty for a user's source
    std::string source;     // absolute
    // With --annotate `source` is the tunable copy, and this what it is a copy of.
    std::string annotated_from;
    std::string landmarks;  // a landmark file, or empty
    Toolchain toolchain;
    std::optional<int> screen_reps;
    std::string strategy = "dd";  // "hierarchical", "exhaustive"; empty: by the number of quantities
    std::vector<std::string> over;
    std::string reference;           // a raised reference (tune/search_bounds.h), or empty: the source's types
    std::vector<std::string> fixed;  // quantities kept at the reference's precision
    std::string scopes;              // a scopes file for the hierarchical search's blocks, or empty
    std::size_t candidates = 12;
    std::size_t restarts = 0;   // delta debugging again over other orders of the quantities
    long double threshold = 1e-6L;  // the rtol, or with absolute the atol
    bool absolute = false;
    EntryTolerances tolerance;      // what decides, per entry
    std::string per_entry_path;     // its tolerance file, if any
    // The search's inputs, each an argument line and its words (none: one
    // run without arguments), and where the values come from.
    std::vector<ProgramInput> inputs;
    ValueSource values;
    // Inputs held back: the chosen assignment and the candidates are checked
    // on them once the search has chosen (tune/validation.h).
    std::vector<ProgramInput> validation;
    // Evaluations that failed on some of the inputs, which fail on all of
    // them as well: a search on more inputs does not run them again.
    std::vector<Evaluation> known_failures;
    ExperimentOptions options;  // jobs, timeout, lib_dir, work_dir, keep, progress; runs and warm-ups of the timing
    std::optional<int> pin;     // the timed runs' CPU
    double tie = kDefaultTie;   // two timed ones are equivalent when their ratio is shown within 1 ± tie
    Metric metric = Metric::kernel;
    bool metric_asked = false;  // by --metric; else default_metric() chooses
    ProgramThreads threads;     // how many the program runs, and who said so
    int cores = 0;              // covrun's
    int max_runs = 30;          // rounds of the race at most; options.runs: before it may drop or stop
    double time_budget = 0;     // seconds the race may take; 0: no limit
    int firm_runs = 0;          // past these rounds, more only while the race has spent under cheap_seconds
    double cheap_seconds = 0;
    int confirm = 10;           // confirmation rounds
    double cheap_confirm_seconds = 0;  // above 0: up to 3 x confirm rounds while they have spent less
    std::string cache_dir, journal;
    // The file at the journal's path replaced whatever it holds: a journal
    // named on the command line, or this search's own of fewer inputs.
    bool replace_journal = false;
    bool resume = false;
    std::vector<NamedPath> outputs;  // every file the search writes, the journal among them: none may be an input

    Executor *executor = nullptr;  // where the runs go: required, the command chooses it
    // Asked before an exhaustive search starts, with the number of
    // quantities searched over; an Error stops the search before it starts.
    std::function<Status(std::size_t quantities)> confirm_exhaustive;
};

// The search's result; an Error with exit_interrupted after Ctrl-C (the
// journal then holds what was evaluated).
Outcome<TuneResult> run_tune(const TuneRequest &request);

}  // namespace covrun

#endif
