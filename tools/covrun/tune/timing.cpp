/*
 * Times the rows a search ends with and picks one of them. time_rows() builds the rows that have
 * not failed, races them or takes the same race from the journal, checks what they logged, works
 * out speedups and lets choose() decide. A confirmation race then measures the chosen one afresh,
 * and settle_on_confirmation() may hand the choice back to the reference. Rows, builds and
 * programs are separate lists tied together by index, and the reference has to be the first of
 * them.
 */
#include "tune/timing.h"

#include "run/elf_needed.h"
#include "run/experiment.h"
#include "run/load_average.h"
#include "run/process.h"
#include "values/tolerance.h"

#include <fmt/format.h>

#include <algorithm>

namespace covrun {

namespace {

// The key under which the journal keeps a race: its kind, its settings and its assignments in
// order. A change in one of these gives another digest, so the race is run again and not reused.
// The firm and width lines enter the text only when those settings are above 0.
std::string timing_set(const std::vector<TimedRow> &rows, const std::vector<Quantity> &quantities,
                       const RaceSettings &s, const char *what) {
    std::string text = fmt::format("{} rounds {} to {} budget {} tie {} metric {} warmup {}\n", what, s.min_rounds,
                                   s.max_rounds, s.budget_seconds, s.tie, metric_name(s.metric), s.warmup);
    if (s.firm_rounds > 0) text += fmt::format("firm {} cheap {}\n", s.firm_rounds, s.cheap_seconds);
    if (s.stop_width > 0) text += fmt::format("width {}\n", s.stop_width);
    for (const TimedRow &r : rows) text += compact(quantities, r.assignment) + "\n";
    return digest_of(text);
}

std::string label_of(const TimedRow &r, const std::vector<Quantity> &quantities) {
    // Tested first because the reference's row can carry landmark names as well, when a landmark
    // has the default assignment.
    if (r.reference) return "ref";
    if (!r.landmarks.empty()) {
        std::string s;
        for (const auto &l : r.landmarks) s += (s.empty() ? "" : ",") + l;
        return s;
    }
    return compact(quantities, r.assignment);
}

// A race as the journal keeps it: a program with fewer rounds than the
// race and no failure was dropped after its last one.
RaceResult race_of(const JournalTiming &t, const std::vector<TimedRow> &rows) {
    RaceResult r;
    for (const TimedRow &row : rows) {
        const TimedProgram *found = nullptr;
        // Programs are matched by assignment, not by position. A row without a match gets no runs
        // and a failure, so it cannot be chosen.
        for (const TimedProgram &tp : t.programs)
            if (tp.assignment == row.assignment) found = &tp;
        r.runs.push_back(found ? found->runs : std::vector<RunRecord>{});
        r.failure.push_back(found ? found->failure : std::optional<std::string>("not in the journal's timing"));
        r.rounds = std::max(r.rounds, int(r.runs.back().size()));
    }
    // A loop of its own, since it needs the final number of rounds. With 12, 5 and 12 runs and no
    // failure, the second program was dropped after 5 and the others not at all.
    for (std::size_t i = 0; i < rows.size(); ++i)
        r.dropped_after.push_back(!r.failure[i] && int(r.runs[i].size()) < r.rounds
                                      ? std::optional<int>(int(r.runs[i].size()))
                                      : std::nullopt);
    r.end = RaceEnd::max_rounds;
    return r;
}

JournalTiming journal_of(const std::string &set, const RaceResult &r, const std::vector<TimedRow> &rows,
                         const std::vector<Image> &ideal) {
    JournalTiming t;
    t.set = set;
    t.ideal = ideal;
    for (std::size_t k = 0; k < rows.size() && k < r.runs.size(); ++k)
        t.programs.push_back({rows[k].assignment, r.failure[k], r.runs[k]});
    return t;
}

// A race, or the same race taken from the journal, which it then joins.
Outcome<RaceRun> race_or_reuse(const std::vector<ProgramSpec> &programs, const std::vector<TimedRow> &rows,
                               const std::vector<RaceEntry> &entries, const RaceSettings &settings,
                               const TimingSetup &setup, const ExperimentOptions &o, Journal &journal,
                               const std::vector<JournalTiming> &earlier, const std::vector<Image> &ideal,
                               const char *what, bool &reused) {
    const std::string set = timing_set(rows, setup.quantities, settings, what);
    const auto found = std::find_if(earlier.begin(), earlier.end(), [&](const JournalTiming &t) { return t.set == set; });
    // The first earlier timing with the same digest is taken whole, with its failure if it has
    // one, and nothing is run or recorded.
    if (found != earlier.end()) {
        reused = true;
        return RaceRun{race_of(*found, rows), found->failure, std::nullopt};
    }
    // A negative spec_delta means that none is set, and delta is then worked out from the
    // tolerance and the ideal; 0 counts as set.
    const long double delta = setup.spec_delta >= 0 ? setup.spec_delta : delta_for(o.tolerance, o.absolute, ideal);
    auto ran = race_on_one_node(programs, entries, settings, ideal, setup.per_input, delta, o, *setup.executor, what);
    if (!ran) return ran.error();
    // A race that failed as a whole or was interrupted is handed back but not recorded, so that
    // the journal cannot offer it for reuse later.
    if (ran->failure || ran->result.end == RaceEnd::interrupted || interrupted()) return ran;
    if (const Status s = journal.record_timing(journal_of(set, ran->result, rows, ideal), setup.quantities); !s)
        return s.error();
    return ran;
}

// What analyse() takes: one family, the reference first.
ExperimentResult experiment_of(const std::vector<ProgramSpec> &programs, const RaceResult &race,
                               const TimingSetup &setup, const ExperimentOptions &o, const std::vector<Image> &ideal) {
    ExperimentResult result;
    result.options = o;
    result.context = setup.context;
    FamilyResult f;
    f.family = setup.name;
    f.have_ideal = true;
    f.ideal = ideal;
    f.input_entries = setup.per_input;
    f.delta = image_of(delta_for(o.tolerance, o.absolute, ideal));
    // The order of the programs is kept, as time_rows() takes the analysis at k to be that of
    // programs[k]. A program the race has no entry for stays without runs.
    for (std::size_t i = 0; i < programs.size(); ++i) {
        ProgramResult p;
        p.spec = programs[i];
        p.runtime = runtime_mode(programs[i].path);
        if (i < race.runs.size()) {
            p.runs = race.runs[i];
            p.failure = race.failure[i];
        }
        f.programs.push_back(std::move(p));
    }
    result.families.push_back(std::move(f));
    return result;
}

// Why `runs` have no ratio against the reference's in any round.
std::string why_incomparable(const std::vector<RunRecord> &reference, const std::vector<RunRecord> &runs,
                             Metric metric) {
    const auto zero = [&](const std::vector<RunRecord> &list) {
        // A round without a measure counts as 0, and an empty list counts as zero throughout,
        // since all_of over nothing is true.
        return std::all_of(list.begin(), list.end(), [&](const RunRecord &r) { return measure_of(r, metric).value_or(0) <= 0; });
    };
    const char *what = metric == Metric::kernel ? "kernel time" : metric == Metric::cpu ? "CPU time" : "cycle count";
    // The reference is looked at first: if both are 0 in every round, the message names the
    // reference, which spoils the ratio for every program.
    if (zero(reference)) return fmt::format("the reference's {} is 0 in every round: no ratio to compare", what);
    if (zero(runs)) return fmt::format("its {} is 0 in every round: no ratio to compare", what);
    return fmt::format("no round gives a ratio of {} with the reference's", what);
}

// A timed row that failed, among the timing's warnings: standard error
// names it under the table, and the JSON's warnings hold it.
void tell_failure(Timing &timing, const std::string &who, const std::string &failure) {
    timing.warnings.push_back({who, "failed_run", failure});
}

}  // namespace

// Gives one row to each distinct assignment: one that is both a landmark and a candidate carries
// both marks on the same row. The reference comes first, then the landmarks, then the candidates
// not seen yet.
std::vector<TimedRow> rows_to_time(const std::vector<Quantity> &quantities, const std::vector<Landmark> &landmarks,
                                   const std::vector<Assignment> &candidates, const std::optional<Assignment> &minimal,
                                   const Screening &screening) {
    std::vector<TimedRow> rows;
    // The reference returned points into `rows`, and the next call may move them by its push_back,
    // so it must not be kept across calls.
    auto row_for = [&](const Assignment &a) -> TimedRow & {
        for (TimedRow &r : rows)
            if (r.assignment == a) return r;
        TimedRow r;
        r.assignment = a;
        r.screening = screening.find(a);
        rows.push_back(r);
        return rows.back();
    };
    row_for(defaults_of(quantities)).reference = true;
    for (const Landmark &l : landmarks) row_for(l.assignment).landmarks.push_back(l.name);
    for (const Assignment &a : candidates) {
        TimedRow &r = row_for(a);
        r.candidate = true;
        // This marks a candidate and adds no row: a minimal assignment that is not among the
        // candidates shows up nowhere.
        r.minimal = minimal && *minimal == a;
    }
    return rows;
}

// The reference must be the first of `rows`, as rows_to_time() puts it, because the first program
// is taken for it in the speedups and in the confirmation. Another row's failure is noted on that
// row and the timing goes on; a reference that fails, or a build that logs other values than
// expected, ends it with an error.
Outcome<Timing> time_rows(std::vector<TimedRow> rows, const TimingSetup &setup, BuildCache &cache, Journal &journal,
                          const std::vector<JournalTiming> &earlier, const std::vector<Image> &ideal) {
    Timing timing;
    const auto &q = setup.quantities;
    // Rows whose screening already failed are shown, not timed.
    std::vector<std::size_t> timed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].screening && rows[i].screening->failure) rows[i].failure = "its accuracy evaluation failed";
        else timed.push_back(i);
    }
    std::vector<BuildRequest> requests;
    for (std::size_t i : timed) requests.push_back({rows[i].assignment, std::nullopt});
    // builds[k] answers requests[k], which stands for rows[timed[k]].
    const auto builds = cache.build_all(requests, setup.options.jobs, setup.options.progress);
    if (const auto f = cache.fault()) return *f;
    // Asked before the builds' failures are read, so that an interruption is not put down to a row
    // as a build that does not compile.
    if (interrupted()) {
        timing.interrupted = true;
        timing.rows = std::move(rows);
        return timing;
    }
    std::vector<ProgramSpec> programs;
    std::vector<std::size_t> program_row;
    for (std::size_t k = 0; k < timed.size(); ++k) {
        TimedRow &r = rows[timed[k]];
        if (builds[k].failure) {
            // The other rows are compared with the reference, so without its build there is
            // nothing to go on with.
            if (r.reference)
                return Error(fmt::format("the full build of the reference ({}) does not compile:\n{}",
                                         compact(q, r.assignment), *builds[k].failure));
            r.failure = "its full build does not compile:\n" + *builds[k].failure;
            say(fmt::format("{}: {}", compact(q, r.assignment), *r.failure));
            continue;
        }
        programs.push_back({setup.name, label_of(r, q), builds[k].program, r.reference, setup.inputs, setup.values});
        // Grows in step with `programs`. With five rows, of which row 2 failed its screening and
        // row 3 does not compile, `timed` is 0, 1, 3, 4 and program_row is 0, 1, 4.
        program_row.push_back(timed[k]);
    }
    std::vector<TimedRow> only_timed;
    std::vector<RaceEntry> entries;
    for (std::size_t i : program_row) {
        const TimedRow &r = rows[i];
        only_timed.push_back(r);
        // The second flag is set for the rows that may be chosen, the reference and the candidates
        // that passed screening. A row that is just a landmark is raced for its figure and gets
        // false.
        entries.push_back({r.reference, r.reference || (r.candidate && r.screening && r.screening->pass),
                           lowered_quantities(q, r.assignment)});
    }

    ExperimentOptions o = setup.options;
    o.jobs = 1;  // times are only comparable one at a time
    o.tolerance = setup.threshold;
    // A single threshold, so that the front of threshold_pass below is the verdict on it.
    o.thresholds = {setup.threshold};
    o.absolute = setup.absolute;

    timing.loads.push_back({"race", load_average(), std::nullopt});
    auto ran = race_or_reuse(programs, only_timed, entries, setup.race, setup, o, journal, earlier, ideal, "timing",
                             timing.reused);
    timing.loads.back().after = load_average();
    if (!ran) return ran.error();
    // The rows go back without figures from this race, and no choice is made.
    if (ran->result.end == RaceEnd::interrupted || interrupted()) {
        timing.interrupted = true;
        timing.rows = std::move(rows);
        return timing;
    }
    if (ran->failure) return Error(fmt::format("timing {}: {}", setup.name, *ran->failure), exit_run_failed);
    if (ran->result.end == RaceEnd::reference_failed)
        return Error(fmt::format("timing {}: the reference ({}) {}", setup.name, compact(q, defaults_of(q)),
                                 ran->result.failure.empty() || !ran->result.failure.front()
                                     ? std::string("could not be timed")
                                     : *ran->result.failure.front()),
                     exit_run_failed);
    if (ran->times_note) {
        timing.times_comparable = false;
        timing.times_note = *ran->times_note;
    }
    timing.rounds = ran->result.rounds;
    timing.end = ran->result.end;
    const ExperimentResult result = experiment_of(programs, ran->result, setup, o, ideal);
    auto analysis = analyse(result);
    for (std::size_t k = 0; k < analysis.size(); ++k) {
        ProgramAnalysis &a = analysis[k];
        TimedRow &r = rows[program_row[k]];
        // A failure does not end the row's turn: if the analysis has a measurement all the same,
        // the row still gets its figures, while choose() passes it over for the failure.
        if (a.program->failure) {
            r.failure = "a timed run failed, " + *a.program->failure + "; it was timed no more";
            tell_failure(timing, compact(q, r.assignment), *r.failure);
        }
        if (!a.measured) continue;
        // Screening and timing use different builds of one assignment, and the accuracy verdict
        // holds for the timed one only if both logged the same. Where the screening has no values
        // to show, the ideal ones are expected.
        const Entries expected = r.screening && r.screening->shown ? r.screening->logged
                                                                  : Entries(ideal.begin(), ideal.end());
        for (const RunRecord &run : a.program->runs) {
            Entries logged = run.logged;
            // Brought to the expected length before comparing: entries beyond it are cut off, and
            // missing ones become default entries.
            logged.resize(expected.size());
            if (logged != expected)
                return Error(fmt::format("{}: the timed build logged {}, but its screening build logged {}",
                                         compact(q, r.assignment), tokens_of(logged), tokens_of(expected)),
                             exit_run_failed);
        }
        r.measured = true;
        // Assigns just the Judgement part of the row and leaves its marks and screening alone.
        // With rules, the row passes if none of them fails; without, it passes by the single
        // threshold, and an empty threshold_pass counts as not passing.
        static_cast<Judgement &>(r) =
            judgement_of(a, setup.rules.empty() ? !a.threshold_pass.empty() && a.threshold_pass.front()
                                                : !first_failing(a.logged, ideal, setup.rules));
        // The bound keeps this off when there are no rules, or none for that entry.
        if (a.worst_entry < setup.rules.size()) r.rule = setup.rules[a.worst_entry];
        // It logged what its screening build logged: the same print.
        r.below_print_unit = r.screening && r.screening->below_print_unit;
        r.runs = a.program->runs;
        r.kernel = a.kernel;
        r.kernel_ci95 = a.kernel_ci95;
        r.dropped_after = ran->result.dropped_after[k];
        // Pairs the row's rounds with those of the reference, which is the first program; the
        // reference's own row is compared with itself.
        const auto s = paired_speedup(analysis.front().program->runs, r.runs, setup.metric, race_bounds(setup.race));
        r.speedup = s ? std::optional(s->estimate) : std::nullopt;
        r.speedup_ci95 = s ? s->ci95 : std::nullopt;
        a.speedup_ci95 = r.speedup_ci95;  // the warnings speak of the interval the table shows
        if (!s) {
            r.incomparable = why_incomparable(analysis.front().program->runs, r.runs, setup.metric);
            timing.warnings.push_back({compact(q, r.assignment), "incomparable",
                                       *r.incomparable + "; it cannot be compared, and is not chosen"});
        }
    }
    // A wide interval matters for what stayed in the race; one shown slower
    // was shown slower all the same.
    for (const Warning &w : find_warnings(result, analysis)) {
        // A warning names its program by label, so the row is found through the label. One that
        // matches no program counts as not dropped and is kept.
        bool dropped = false;
        for (std::size_t k = 0; k < programs.size(); ++k)
            dropped |= w.program == programs[k].variant && rows[program_row[k]].dropped_after.has_value();
        if (!(dropped && w.kind == "wide_interval")) timing.warnings.push_back(w);
    }
    // From here on the rows live in `timing`, in the same order, so the indices in program_row
    // still hold.
    timing.rows = std::move(rows);
    timing.decision = choose(timing.rows, q, setup.tie, setup.metric, race_bounds(setup.race));
    timing.chosen = timing.decision.chosen;
    // Confirmation: the chosen one's figure from rounds that did not choose
    // it. A failed run of the chosen one there fails it, and the choice falls
    // to the next.
    while (timing.chosen && !timing.rows[*timing.chosen].reference && setup.confirm_rounds > 0) {
        // The search finds the chosen row: only measured rows contend, and only rows listed in
        // program_row were measured.
        const auto at = std::find(program_row.begin(), program_row.end(), *timing.chosen);
        // The reference goes first, as the results below are read with 0 for it and 1 for the
        // chosen one.
        const std::vector<ProgramSpec> pair{programs.front(), programs[std::size_t(at - program_row.begin())]};
        const std::vector<TimedRow> pair_rows{timing.rows[program_row.front()], timing.rows[*timing.chosen]};
        const RaceSettings fixed = confirmation_settings(setup);
        Confirmation c;
        c.settings = fixed;
        timing.loads.push_back({"confirmation", load_average(), std::nullopt});
        // The word "confirmation" is part of the digest, so the selecting race is not taken from
        // the journal in place of this one, even with equal settings.
        auto confirmed = race_or_reuse(pair, pair_rows, {{true, true, 0}, {false, false, 0}}, fixed, setup, o, journal,
                                       earlier, ideal, "confirmation", c.reused);
        timing.loads.back().after = load_average();
        if (!confirmed) return confirmed.error();
        if (confirmed->result.end == RaceEnd::interrupted || interrupted()) {
            timing.interrupted = true;
            return timing;
        }
        if (confirmed->times_note) {
            timing.times_comparable = false;
            timing.times_note = *confirmed->times_note;
        }
        // Only a failed run of the chosen one itself moves the choice on. A failure of the whole
        // race or of the reference says nothing against the chosen one and is kept in the
        // confirmation below.
        if (!confirmed->failure && confirmed->result.failure.size() == 2 && confirmed->result.failure[1]) {
            TimedRow &fallen = timing.rows[*timing.chosen];
            fallen.failure = fmt::format("chosen, then a run of its confirmation failed, {}; the choice fell to the next",
                                         *confirmed->result.failure[1]);
            tell_failure(timing, compact(q, fallen.assignment), *fallen.failure);
            timing.fallen.push_back(*timing.chosen);
            // Reopened: rows dropped during the race contend again, since the one they fell behind
            // may be the one now out. Each pass marks one more row as failed and choose() leaves
            // failed rows out, so the loop ends.
            timing.decision = choose(timing.rows, q, setup.tie, setup.metric, race_bounds(setup.race), true);
            timing.chosen = timing.decision.chosen;
            continue;
        }
        // Noted in the confirmation and not returned as an error, so the race's figures are kept.
        if (confirmed->failure) c.failure = *confirmed->failure;
        else if (confirmed->result.failure[0]) c.failure = "the reference: " + *confirmed->result.failure[0];
        // Without runs the speedup stays unset, and settle_on_confirmation() then leaves the
        // race's choice as it is.
        if (!confirmed->result.runs.empty()) {
            c.reference = confirmed->result.runs[0];
            c.chosen = confirmed->result.runs[1];
            c.speedup = paired_speedup(c.reference, c.chosen, setup.metric, race_bounds(fixed));
        }
        timing.confirmation = std::move(c);
        settle_on_confirmation(timing);
        break;
    }
    return timing;
}

RaceSettings confirmation_settings(const TimingSetup &setup) {
    RaceSettings fixed = setup.race;
    // With confirm_rounds at 10 the confirmation is exactly 10 rounds. With cheap_confirm_seconds
    // above 0 as well, 10 become the firm rounds and the most is 30.
    fixed.min_rounds = fixed.max_rounds = setup.confirm_rounds;
    fixed.firm_rounds = 0;
    // Quick programs get more rounds while they cost little, as in the
    // race, until the interval is narrow: on a loaded machine their figures
    // need them most.
    if (setup.cheap_confirm_seconds > 0) {
        fixed.firm_rounds = setup.confirm_rounds;
        fixed.max_rounds = 3 * setup.confirm_rounds;
        fixed.cheap_seconds = setup.cheap_confirm_seconds;
        fixed.stop_width = setup.confirm_width;
    }
    // The race's time budget is not carried over to the confirmation.
    fixed.budget_seconds = 0;
    return fixed;
}

Decision choose(const std::vector<TimedRow> &rows, const std::vector<Quantity> &quantities, double tie, Metric metric,
                const MedianBounds &bounds, bool reopened) {
    // The contenders hold indices and pointers into `rows`, so `rows` must stay unchanged until
    // decide() returns. A row without a speedup enters with 0, and its last flag tells that from a
    // real figure. With `reopened` no contender counts as dropped.
    std::vector<Contender> contenders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TimedRow &r = rows[i];
        if ((r.reference || r.candidate) && r.measured && r.pass && !r.failure)
            contenders.push_back({i, &r.runs, lowered_quantities(quantities, r.assignment), r.speedup.value_or(0),
                                  r.dropped_after.has_value() && !reopened, r.reference, r.speedup.has_value()});
    }
    return decide(contenders, tie, metric, bounds);
}

void settle_on_confirmation(Timing &timing) {
    // Without a speedup from fresh rounds there is nothing to settle by, and the choice and its
    // figure from the race stay.
    if (!timing.chosen || !timing.confirmation || !timing.confirmation->speedup) return;
    TimedRow &chosen = timing.rows[*timing.chosen];
    if (chosen.reference) return;
    const Speedup &s = *timing.confirmation->speedup;
    // One figure for the chosen one, the confirmation's; the race's beside it.
    if (chosen.speedup) chosen.selection = Speedup{*chosen.speedup, chosen.speedup_ci95, chosen.runs.size()};
    // Replaced whatever comes of the confirmation, so a row that loses the choice below also shows
    // the fresh figure.
    chosen.speedup = s.estimate;
    chosen.speedup_ci95 = s.ci95;
    // The whole interval has to lie above 1: from 1.02 to 1.10 keeps the choice, from 0.99 to 1.10
    // gives it up, and so does having no interval.
    if (s.ci95 && s.ci95->low > 1.0) return;
    // Fresh rounds did not show it faster: the reference stands.
    const auto reference = std::find_if(timing.rows.begin(), timing.rows.end(), [](const TimedRow &r) { return r.reference; });
    if (reference == timing.rows.end()) return;
    Decision &d = timing.decision;
    d.kept_reference = true;
    // Keeps the row that was turned down as the best, with its confirmed speedup. It must be read
    // before timing.chosen is overwritten with the reference below.
    d.best = timing.chosen;
    d.best_speedup = s;
    d.chosen = timing.chosen = std::size_t(reference - timing.rows.begin());
}

}  // namespace covrun
