/*
 * Turns the records of an experiment into one judged row per program. For each family, analyse()
 * summarizes the times of a program's runs, has judge_values() hold what the last run logged
 * against the family's ideal values and, once the family's rows exist, adds the speedups over its
 * reference program. judge_runs() goes through judge_values() too, for runs that belong to no
 * experiment. The rows from analyse() point into the ExperimentResult they were made from, so it
 * must outlive them.
 */
#include "report/analysis.h"

#include "run/results.h"
#include "values/check.h"
#include "values/tolerance.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace covrun {

// Tries d digits from at_least upward until as many different strings come out as there are
// distinct images. Duplicates go first, since equal images could never print apart. With no values
// the default at_least of 10 is returned at once; when 20 digits still leave two alike, the answer
// is 21.
int distinguishing_digits(const std::vector<Image> &values, int at_least) {
    std::set<Image> distinct(values.begin(), values.end());
    for (int d = at_least; d < 21; ++d) {
        std::set<std::string> printed;
        for (const auto &v : distinct) printed.insert(short_decimal(v, d));
        if (printed.size() == distinct.size()) return d;
    }
    return 21;
}

std::vector<int64_t> kernel_times(const std::vector<RunRecord> &runs) {
    std::vector<int64_t> t;
    for (const RunRecord &r : runs) t.push_back(r.kernel_ns);
    return t;
}

std::vector<int64_t> wall_times(const std::vector<RunRecord> &runs) {
    std::vector<int64_t> t;
    for (const RunRecord &r : runs) t.push_back(r.wall_ns);
    return t;
}

std::vector<std::string> family_nodes(const FamilyResult &f) {
    std::vector<std::string> nodes;
    for (const ProgramResult &p : f.programs)
        for (const RunRecord &r : p.runs)
            if (r.node && std::find(nodes.begin(), nodes.end(), *r.node) == nodes.end()) nodes.push_back(*r.node);
    return nodes;
}

namespace {

// How far off an entry is, for finding the worst: no value, then a value
// that is not finite, then the greatest difference.
std::pair<int, long double> distance(const std::optional<Image> &logged, const ErrorMetrics &error) {
    // Pairs compare by their first member, so a missing value {2, 0} outranks a non-finite one {1,
    // 0}, which outranks even {0, 1e30}.
    if (!logged) return {2, 0};
    if (!error.absolute) return {1, 0};
    return {0, *error.absolute};
}

// What the runs logged, against the ideal; the entries judged only when
// `measured`.
void judge_values(ProgramAnalysis &a, const std::vector<RunRecord> &runs, const std::vector<Image> &ideal,
                  const std::vector<long double> &thresholds, const ExperimentOptions &o, bool measured) {
    if (!runs.empty()) {
        a.logged = runs.back().logged;
        // Brought to the ideal's length, so that both can be indexed by the same i: entries the
        // run did not reach become empty, surplus ones are dropped.
        a.logged.resize(ideal.size());
        for (const RunRecord &r : runs) {
            Entries e = r.logged;
            e.resize(ideal.size());
            a.value_changed |= e != a.logged;
        }
        const RunRecord &last = runs.back();
        // A program whose values are read from its output checks nothing itself.
        if (last.checked) a.own_verdict = last.printed_verdict ? *last.printed_verdict : last.sat;
        for (const RunRecord &r : runs) a.printed_differs_from_sat |= r.printed_verdict && *r.printed_verdict != r.sat;
    }
    // An unmeasured row with runs keeps the values and verdicts above but gets no errors and no
    // threshold results.
    if (!measured) return;
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        const auto &logged = a.logged[i];
        a.entry_errors.push_back(logged ? measure_error(*logged, ideal[i]) : ErrorMetrics{});
        a.logged_count += logged.has_value();
        // The strict comparison keeps the first of equals: for errors 1e-9, 3e-9 and 3e-9 the
        // worst entry is 1.
        if (i == 0 || distance(logged, a.entry_errors[i]) > distance(a.logged[a.worst_entry], a.error)) {
            a.worst_entry = i;
            a.error = a.entry_errors[i];
        }
    }
    a.shown = a.logged[a.worst_entry];
    // The checker's rule, entry by entry, each entry with its own delta.
    for (long double t : thresholds) {
        const auto failing = first_failing(a.logged, ideal, entry_rules(threshold_tolerances(o, t), ideal));
        // Both vectors grow by one element per threshold, in the order of `thresholds`; the tables
        // rely on it to line up cells and headers.
        a.threshold_pass.push_back(!failing);
        a.threshold_failure.push_back(failing);
    }
}

}  // namespace

ProgramAnalysis judge_runs(const std::vector<RunRecord> &runs, const std::vector<Image> &ideal,
                           const std::vector<long double> &thresholds, bool absolute) {
    ProgramAnalysis a;
    a.measured = !runs.empty();
    // Apart from `absolute` the options stay at their defaults; the thresholds come in as an
    // argument.
    ExperimentOptions o;
    o.absolute = absolute;
    judge_values(a, runs, ideal, thresholds, o, a.measured);
    return a;
}

std::string row_status(const ProgramAnalysis &a, const ExperimentResult &result) {
    const ProgramResult &p = *a.program;
    if (a.measured) return "measured";
    if (p.failure) return "failed";
    if (p.skipped) return "skipped";
    if (p.interrupted) return "interrupted";
    if (result.interrupted) return "not run";
    // Reached, for one, by a program whose runs completed in a family without ideal values.
    return "failed";
}

std::vector<ProgramAnalysis> analyse(const ExperimentResult &result) {
    std::vector<ProgramAnalysis> out;
    const ExperimentOptions &o = result.options;
    for (const FamilyResult &f : result.families) {
        const ProgramResult *reference = nullptr;
        std::size_t first = out.size();
        for (const ProgramResult &p : f.programs) {
            ProgramAnalysis a;
            a.family = &f;
            a.program = &p;
            const std::vector<int64_t> kernel = kernel_times(p.runs), wall = wall_times(p.runs);
            a.kernel = summarize(kernel);
            a.wall = summarize(wall);
            a.kernel_ci95 = median_ci95(std::vector<double>(kernel.begin(), kernel.end()));
            a.measured = !p.failure && !p.runs.empty() && f.have_ideal;
            judge_values(a, p.runs, f.ideal, o.thresholds, o, a.measured);
            // Without a measured reference the family's speedups stay empty.
            if (a.measured && p.spec.reference) reference = &p;
            out.push_back(a);
        }
        // A second pass over the family's rows, because the reference may be listed after programs
        // that are compared with it.
        for (std::size_t i = first; i < out.size() && reference; ++i)
            if (out[i].measured)
                if (const auto s = paired_speedup(reference->runs, out[i].program->runs)) {
                    out[i].speedup = s->estimate;
                    out[i].speedup_ci95 = s->ci95;
                }
    }
    return out;
}

}  // namespace covrun
