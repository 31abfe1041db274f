// One whole search: the quantities from the preprocessor, the journal and
// the build cache, the accuracy phase by a strategy, the candidates, their
// timing and the choice. The command line only asks for it and shows it.
#ifndef COVRUN_TUNE_TUNER_H
#define COVRUN_TUNE_TUNER_H

#include "base/outcome.h"
#include "run/executor.h"
#include "run/results.h"
#include "tune/decision.h"
#include "report/confidence.h"
#include "tune/toolchain.h"
#include "tune/tune_result.h"

#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct TuneRequest {
    std::string name;       // the family, or the source's file name
    std::string family;     // empty for a user's source
    std::string source;     // absolute
    std::string landmarks;  // a landmark file, or empty
    Toolchain toolchain;
    std::optional<int> screen_reps;
    std::string strategy = "dd";  // or "exhaustive"
    std::vector<std::string> over;
    std::size_t candidates = 12;
    std::size_t restarts = 2;   // delta debugging again over other orders of the quantities
    long double threshold = 1e-6L;
    bool absolute = false;
    ExperimentOptions options;  // jobs, timeout, lib_dir, work_dir, keep, progress; runs and warm-ups of the timing
    std::optional<int> pin;     // the timed runs' CPU
    double tie = kDefaultTie;   // two timed ones are equivalent when their ratio is shown within 1 ± tie
    Metric metric = Metric::kernel;
    int max_runs = 30;          // rounds of the race at most; options.runs: before it may drop or stop
    double time_budget = 0;     // seconds the race may take; 0: no limit
    int confirm = 10;           // confirmation rounds
    std::string cache_dir, journal;
    bool resume = false;
    Executor *executor = nullptr;  // where the runs go; none: this machine
};

// The search's result; an Error with exit_interrupted after Ctrl-C (the
// journal then holds what was evaluated).
Outcome<TuneResult> run_tune(const TuneRequest &request);

}  // namespace covrun

#endif
