// The timing of a search as a race: rounds that run every program still in
// the race once, one run at a time, so that every ratio is taken side by
// side, in an order that is shuffled afresh in odd rounds and reversed in
// even ones, so that over every two rounds each program runs as often early
// as late; after the first few rounds, a program whose
// ratio against the current fastest contender is shown slower is timed no
// more, nor is a landmark (compared, never chosen) after the first
// judgement, and the race ends once the choice is resolved (decision.h) or a
// budget is spent: the most rounds, or a wall time. The same loop with a
// fixed count of rounds, or one that stops once the interval is narrow,
// gives the confirmation rounds of the chosen one. Every interval is exact
// over the rounds the race may look at (report/median_bounds.h).
// The loop gets its runs and its clock from the caller, so that it can be
// driven by set times; as a task of an executor it runs whole on one node.
#ifndef COVRUN_TUNE_RACING_H
#define COVRUN_TUNE_RACING_H

#include "base/outcome.h"
#include "report/confidence.h"
#include "run/executor.h"
#include "run/results.h"
#include "tune/decision.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct RaceEntry {
    bool reference = false;  // never dropped: every ratio is paired with it
    bool contender = false;  // may be chosen: the reference or a passing candidate; else compared only (a landmark)
    int lowered = 0;         // lowered quantities
};

struct RaceSettings {
    int min_rounds = 4;       // rounds before anything is dropped or decided
    int max_rounds = 30;
    double budget_seconds = 0;  // the wall time the race may take; 0: no limit
    double tie = kDefaultTie;
    Metric metric = Metric::kernel;
    int warmup = 1;           // warm-up runs of every program before the first round
    // Past this many rounds (0: no such limit) the race goes on to
    // max_rounds only while it has spent less than cheap_seconds: more
    // rounds of quick programs cost next to nothing.
    int firm_rounds = 0;
    double cheap_seconds = 0;
    // Above 0, a confirmation of entry 1 against the reference: from
    // min_rounds on it ends once the interval of its speedup spans at most
    // this fraction of it; nothing is judged or dropped.
    double stop_width = 0;
};

// The intervals of a race of these settings: exact over every round from
// its first judgement to its last.
MedianBounds race_bounds(const RaceSettings &settings);

enum class RaceEnd { resolved, max_rounds, budget, interrupted, reference_failed };
const char *race_end_name(RaceEnd end);

struct RaceResult {
    std::vector<std::vector<RunRecord>> runs;         // per entry, the measured runs that completed, by round
    std::vector<std::optional<std::string>> failure;  // per entry: why it was timed no more
    std::vector<std::optional<int>> dropped_after;    // per entry: the round after which it was shown slower
    int rounds = 0;
    RaceEnd end = RaceEnd::max_rounds;
};

// One run of an entry: a measured run of `round`, or a warm-up run (round 0).
using RunOne = std::function<RunRecord(std::size_t entry, int round, bool warm_up)>;

// The rounds a landmark runs: those before the first judgement, and at
// least enough for an interval.
int landmark_rounds(const RaceSettings &settings);

RaceResult race(const std::vector<RaceEntry> &entries, const RaceSettings &settings, const RunOne &run_one,
                const std::function<int64_t()> &clock_ns, const std::function<bool()> &stopping);

// The race of `programs` (the entries' programs, in order) as one task of
// `executor`, judged against `ideal` and the delta of `options`. An Error
// when the task could not be run.
extern const TaskKind race_task;
struct RaceRun {
    RaceResult result;
    std::optional<std::string> failure;     // the task did not finish
    std::optional<std::string> times_note;  // why times of this executor are not comparable
};
// `spec` is what every run's spec.cov holds: the ideal values (with several
// inputs, how many belong to each) and the delta.
Outcome<RaceRun> race_on_one_node(const std::vector<ProgramSpec> &programs, const std::vector<RaceEntry> &entries,
                                  const RaceSettings &settings, const std::vector<Image> &ideal,
                                  const std::vector<std::size_t> &per_input, long double delta,
                                  const ExperimentOptions &options, Executor &executor, const std::string &title);

}  // namespace covrun

#endif
