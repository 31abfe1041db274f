#include "tune/timing.h"

#include "execute/one_node.h"
#include "run/elf_needed.h"
#include "run/experiment.h"
#include "run/process.h"

#include <fmt/format.h>

#include <algorithm>

namespace covrun {

namespace {

std::string timing_set(const std::vector<TimedRow> &rows, const std::vector<Quantity> &quantities,
                       const ExperimentOptions &o) {
    std::string text = fmt::format("runs {} warmup {}\n", o.runs, o.warmup);
    for (const TimedRow &r : rows) text += compact(quantities, r.assignment) + "\n";
    return digest_of(text);
}

std::string label_of(const TimedRow &r, std::size_t i) {
    if (r.reference) return "ref";
    if (!r.landmarks.empty()) {
        std::string s;
        for (const auto &l : r.landmarks) s += (s.empty() ? "" : ",") + l;
        return s;
    }
    return fmt::format("candidate{}", i);
}

// What run_experiment would have returned, from the journal.
ExperimentResult from_journal(const JournalTiming &t, const std::vector<ProgramSpec> &programs,
                              const std::vector<TimedRow> &rows, const TimingSetup &setup) {
    ExperimentResult result;
    result.options = setup.options;
    FamilyResult f;
    f.family = setup.name;
    f.failure = t.failure;
    if (t.ideal) {
        f.have_ideal = true;
        f.ideal = *t.ideal;
        f.delta = image_of(delta_for(setup.options.tolerance, setup.absolute, f.ideal));
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        ProgramResult p;
        p.spec = programs[i];
        p.runtime = runtime_mode(programs[i].path);
        for (const TimedProgram &tp : t.programs)
            if (tp.assignment == rows[i].assignment) {
                p.failure = tp.failure;
                p.runs = tp.runs;
            }
        f.programs.push_back(p);
    }
    result.families.push_back(f);
    return result;
}

}  // namespace

std::vector<TimedRow> rows_to_time(const std::vector<Quantity> &quantities, const std::vector<Landmark> &landmarks,
                                   const std::vector<Assignment> &candidates, const std::optional<Assignment> &minimal,
                                   const Screening &screening) {
    std::vector<TimedRow> rows;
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
        r.minimal = minimal && *minimal == a;
    }
    return rows;
}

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
    const auto builds = cache.build_all(requests, setup.options.jobs, setup.options.progress);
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
            if (r.reference)
                return Error(fmt::format("the full build of the reference ({}) does not compile:\n{}",
                                         compact(q, r.assignment), *builds[k].failure));
            r.failure = "its full build does not compile:\n" + *builds[k].failure;
            say(fmt::format("{}: {}", compact(q, r.assignment), *r.failure));
            continue;
        }
        programs.push_back({setup.name, label_of(r, programs.size()), builds[k].program, r.reference});
        program_row.push_back(timed[k]);
    }
    std::vector<TimedRow> only_timed;
    for (std::size_t i : program_row) only_timed.push_back(rows[i]);
    const std::string set = timing_set(only_timed, q, setup.options);

    ExperimentOptions o = setup.options;
    o.jobs = 1;  // times are only comparable one at a time
    o.tolerance = setup.threshold;
    o.thresholds = {setup.threshold};
    o.absolute = setup.absolute;

    ExperimentResult result;
    const auto reuse = std::find_if(earlier.begin(), earlier.end(), [&](const JournalTiming &t) { return t.set == set; });
    if (reuse != earlier.end()) {
        result = from_journal(*reuse, programs, only_timed, {setup.name, q, setup.threshold, setup.absolute, o});
        timing.reused = true;
    } else {
        auto ran = run_experiment_on_one_node(programs, o, *setup.executor);
        if (!ran) return ran.error();
        result = std::move(*ran);
        if (result.interrupted || interrupted()) {
            timing.interrupted = true;
            timing.rows = std::move(rows);
            return timing;
        }
        JournalTiming t;
        t.set = set;
        const FamilyResult &f = result.families.front();
        if (f.have_ideal) t.ideal = f.ideal;
        t.failure = f.failure;
        for (std::size_t k = 0; k < f.programs.size() && k < program_row.size(); ++k)
            t.programs.push_back({rows[program_row[k]].assignment, f.programs[k].failure, f.programs[k].runs});
        if (const Status s = journal.record_timing(t, q); !s) return s.error();
    }
    const FamilyResult &f = result.families.front();
    if (f.failure) return Error(fmt::format("timing {}: {}", setup.name, *f.failure), exit_run_failed);
    if (f.ideal != ideal)
        return Error(fmt::format("the reference ({}): the timed build logged {}, but its screening build logged {}",
                                 compact(q, defaults_of(q)), tokens_of(f.ideal), tokens_of(ideal)),
                     exit_run_failed);

    const auto analysis = analyse(result);
    for (std::size_t k = 0; k < analysis.size(); ++k) {
        const ProgramAnalysis &a = analysis[k];
        TimedRow &r = rows[program_row[k]];
        if (a.program->failure) r.failure = *a.program->failure;
        if (!a.measured) continue;
        const Entries expected = r.screening && r.screening->shown ? r.screening->logged
                                                                  : Entries(ideal.begin(), ideal.end());
        for (const RunRecord &run : a.program->runs) {
            Entries logged = run.logged;
            logged.resize(expected.size());
            if (logged != expected)
                return Error(fmt::format("{}: the timed build logged {}, but its screening build logged {}",
                                         compact(q, r.assignment), tokens_of(logged), tokens_of(expected)),
                             exit_run_failed);
        }
        r.measured = true;
        r.logged = a.logged;
        r.shown = a.shown;
        r.error = a.error;
        r.pass = !a.threshold_pass.empty() && a.threshold_pass.front();
        r.own_verdict = a.own_verdict;
        r.runs = a.program->runs;
        r.kernel = a.kernel;
        r.kernel_ci95 = a.kernel_ci95;
        r.speedup = a.speedup;
        r.speedup_ci95 = a.speedup_ci95;
    }
    timing.rows = std::move(rows);
    timing.decision = choose(timing.rows, q, setup.tie, setup.metric);
    timing.chosen = timing.decision.chosen;
    return timing;
}

Decision choose(const std::vector<TimedRow> &rows, const std::vector<Quantity> &quantities, double tie, Metric metric) {
    std::vector<Contender> contenders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TimedRow &r = rows[i];
        if ((r.reference || r.candidate) && r.measured && r.pass && r.speedup && !r.failure)
            contenders.push_back({i, &r.runs, lowered_quantities(quantities, r.assignment), *r.speedup,
                                  r.dropped_after.has_value()});
    }
    return decide(contenders, tie, metric);
}

}  // namespace covrun
