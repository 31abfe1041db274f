#include "tune/timing.h"

#include "execute/one_node.h"
#include "run/elf_needed.h"
#include "run/experiment.h"
#include "run/process.h"
#include "values/tolerance.h"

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
    if (const auto f = cache.fault()) return *f;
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
        programs.push_back(
            {setup.name, label_of(r, programs.size()), builds[k].program, r.reference, setup.inputs, setup.values});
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
        r.pass = setup.deltas.empty() ? !a.threshold_pass.empty() && a.threshold_pass.front()
                                      : !first_failing(a.logged, ideal, setup.deltas);
        r.own_verdict = a.own_verdict;
        r.runs = a.program->runs;
        r.kernel = a.kernel;
        r.kernel_ci95 = a.kernel_ci95;
        r.speedup = a.speedup;
        r.speedup_ci95 = a.speedup_ci95;
    }
    timing.rows = std::move(rows);
    timing.chosen = choose(timing.rows, q);
    return timing;
}

std::optional<std::size_t> choose(const std::vector<TimedRow> &rows, const std::vector<Quantity> &quantities) {
    std::vector<std::size_t> eligible;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if ((rows[i].reference || rows[i].candidate) && rows[i].measured && rows[i].pass && rows[i].speedup &&
            !rows[i].failure)
            eligible.push_back(i);
    if (eligible.empty()) return std::nullopt;
    const std::size_t fastest = *std::max_element(eligible.begin(), eligible.end(), [&](std::size_t a, std::size_t b) {
        return *rows[a].speedup < *rows[b].speedup;
    });
    // Paired by round like every speedup: the ratio's interval is far
    // narrower than either speedup's, since both ran in the same rounds. For
    // the reference it is the fastest one's own speedup interval.
    auto as_fast = [&](std::size_t i) {
        if (i == fastest) return true;
        const auto s = paired_speedup(rows[i].runs, rows[fastest].runs);
        return s && s->ci95 && s->ci95->low <= 1.0 && 1.0 <= s->ci95->high;
    };
    std::size_t chosen = fastest;
    for (std::size_t i : eligible) {
        if (!as_fast(i)) continue;
        const int li = lowered_quantities(quantities, rows[i].assignment);
        const int lc = lowered_quantities(quantities, rows[chosen].assignment);
        if (li < lc || (li == lc && *rows[i].speedup > *rows[chosen].speedup)) chosen = i;
    }
    return chosen;
}

}  // namespace covrun
