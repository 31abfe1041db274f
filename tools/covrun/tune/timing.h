// The speed phase of a search: the reference, the landmarks and the
// candidates, each built in full, timed by the run protocol of the suite
// (warm-up runs, then rounds that run every program once, one run at a
// time), and judged again; then the choice among them.
#ifndef COVRUN_TUNE_TIMING_H
#define COVRUN_TUNE_TIMING_H

#include "base/outcome.h"
#include "report/analysis.h"
#include "report/confidence.h"
#include "report/statistics.h"
#include "report/warnings.h"
#include "run/executor.h"
#include "run/results.h"
#include "tune/build_cache.h"
#include "tune/decision.h"
#include "tune/journal.h"
#include "values/tolerance.h"
#include "tune/landmarks.h"
#include "tune/racing.h"
#include "tune/screening.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace covrun {

// A row of the timing; its judgement as covrun's table has it, from the
// timed runs, its `pass` at the threshold.
struct TimedRow : Judgement {
    Assignment assignment;
    bool reference = false, candidate = false, minimal = false;
    std::vector<std::string> landmarks;  // the landmarks with this assignment
    const Evaluation *screening = nullptr;

    bool measured = false;
    std::optional<std::string> failure;
    std::vector<RunRecord> runs;     // the timed runs, by round
    Summary kernel;
    std::optional<Interval> kernel_ci95;  // of the median
    std::optional<double> speedup;        // the median of the rounds' ratios reference / this
    std::optional<Interval> speedup_ci95;
    // The race's figure when the speedup above is the confirmation's (the
    // chosen one, or the best one when the reference was kept).
    std::optional<Speedup> selection;
    std::optional<int> dropped_after;  // the round after which the race stopped timing it
    // Measured but without a speedup: why no round gives a ratio (a time of
    // 0 in every round). Such a row cannot be compared, and is never chosen.
    std::optional<std::string> incomparable;
};

struct TimingSetup {
    std::string name;
    std::vector<Quantity> quantities;
    long double threshold = 1e-6L;
    bool absolute = false;
    ExperimentOptions options;  // runs, warmup, timeout, lib_dir, work_dir, keep, progress, jobs (for builds)
    Executor *executor = nullptr;  // the timing is one task of it, on one node
    std::vector<EntryRule> rules{};  // each entry's own, as the screening judged
    long double spec_delta = -1;        // spec.cov's, the smallest of them; below 0: from the threshold
    std::vector<std::size_t> per_input{};  // the reference's entries per input, with several
    std::vector<std::vector<std::string>> inputs{};  // every timed run runs them all
    ValueSource values{};
    double tie = kDefaultTie;
    Metric metric = Metric::kernel;
    RaceSettings race;      // its tie and metric are the two above
    int confirm_rounds = 10;  // fresh rounds of the reference and the chosen one; 0: none
    // Above 0: past confirm_rounds, up to 3 x as many while they have spent
    // less and the interval spans more than confirm_width of the speedup.
    double cheap_confirm_seconds = 0;
    double confirm_width = kWideInterval;  // the width the warnings call wide
    RunContext context;       // for the warnings: the clock's step
};

// The chosen one timed again with the reference, in rounds that played no
// part in choosing it. When a run of the chosen one fails there, the row
// fails and the choice falls to the next, which is confirmed in turn.
struct Confirmation {
    std::vector<RunRecord> reference, chosen;
    std::optional<Speedup> speedup;
    RaceSettings settings;  // how its rounds ran
    std::optional<std::string> failure;
    bool reused = false;
};

// The load average beside a timing phase, before and after it.
struct PhaseLoad {
    std::string phase;  // "race", "confirmation"
    std::optional<double> before, after;
};

struct Timing {
    std::vector<TimedRow> rows;  // the reference first
    std::optional<std::size_t> chosen;
    Decision decision;
    int rounds = 0;  // of the race
    RaceEnd end = RaceEnd::max_rounds;
    std::optional<Confirmation> confirmation;  // none when the reference is chosen, or no rounds were asked for
    std::vector<std::size_t> fallen;  // rows chosen first whose confirmation failed, in that order
    std::vector<Warning> warnings;             // about the timed runs, as the suite finds them
    bool times_comparable = true;
    std::string times_note;  // why not, when the executor says
    bool reused = false;  // from the journal
    bool interrupted = false;
    std::vector<PhaseLoad> loads;
};

// Rows for the reference, then every distinct assignment of `landmarks` and
// `candidates` (a landmark or candidate equal to the reference shares its row).
std::vector<TimedRow> rows_to_time(const std::vector<Quantity> &quantities, const std::vector<Landmark> &landmarks,
                                   const std::vector<Assignment> &candidates, const std::optional<Assignment> &minimal,
                                   const Screening &screening);

// Races the rows (or takes a finished race of the same rows from the
// journal), chooses, and confirms the chosen one in fresh rounds. An Error
// when the timed reference cannot be measured, or a timed build logs
// another token than its screening build.
Outcome<Timing> time_rows(std::vector<TimedRow> rows, const TimingSetup &setup, BuildCache &cache, Journal &journal,
                          const std::vector<JournalTiming> &earlier, const std::vector<Image> &ideal);

// The confirmation's race: confirm_rounds fixed rounds, or with
// cheap_confirm_seconds up to 3 times as many while they have spent less
// (race() reads the time from the clock it is handed).
RaceSettings confirmation_settings(const TimingSetup &setup);

// The decision among the rows that pass, the reference and the candidates
// (landmarks are compared, not chosen), by decide(). `reopened`: rows the
// race dropped compete again, as after the one they were shown slower than
// has failed.
Decision choose(const std::vector<TimedRow> &rows, const std::vector<Quantity> &quantities, double tie, Metric metric,
                const MedianBounds &bounds, bool reopened = false);

// The confirmation's figure becomes the chosen one's speedup (the race's
// kept as its selection); when its interval does not lie above 1, the
// reference is chosen instead, the confirmed one kept as the best.
void settle_on_confirmation(Timing &timing);

}  // namespace covrun

#endif
