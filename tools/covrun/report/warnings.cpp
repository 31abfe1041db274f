/*
 * Turns the runs and analysed figures of an experiment into warning messages for its readers.
 * find_warnings first compares run counts across the measured programs, then takes each measured
 * program in turn, puts its runs in round order and applies the checks to them. The slow-first-run
 * check comes before the outlier check, because its answer decides whether the first run may be
 * listed as an outlier. Warnings gather in one vector, those on the whole experiment ahead of
 * those on single programs.
 */
#include "report/warnings.h"

#include "base/durations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace covrun {

// Scores come back in the order of the samples, one for each, so callers can index both alike. The
// sign is kept: a run faster than the median scores below zero.
std::vector<double> modified_z_scores(const std::vector<double> &samples) {
    std::vector<double> z(samples.size(), 0.0);
    if (samples.size() < kFewestForOutliers) return z;
    const double median = median_of(samples);
    std::vector<double> deviation;
    for (double x : samples) deviation.push_back(std::fabs(x - median));
    const double mad = median_of(deviation);
    double scale = 0;
    if (mad > 0) {
        // For 10, 11, 12, 13, 30 the median is 12 and the deviations 2, 1, 0, 1, 18 have median 1,
        // so the scale is about 1.48 and 30 scores about 12.1.
        scale = mad / 0.6745;
    } else {
        // For 10, 10, 10, 10, 20 the median deviation is 0 but the mean is 2, so the scale is
        // about 2.51 and 20 scores about 3.99, still above kOutlierScore.
        double sum = 0;
        for (double d : deviation) sum += d;
        scale = 1.253314 * sum / double(deviation.size());
    }
    // Going on with a zero scale would divide 0 by 0 and fill the scores with NaN.
    if (scale <= 0) return z;  // all equal
    for (std::size_t i = 0; i < samples.size(); ++i) z[i] = (samples[i] - median) / scale;
    return z;
}

// Expects the samples in the order they ran. 160, 100, 100, 155 gives true: 160 exceeds both 1.5 ×
// 100 and 155. With 170 in place of 155 it gives false, as a later run was slower still.
bool first_much_slower(const std::vector<double> &samples) {
    if (samples.size() < 2) return false;
    const std::vector<double> rest(samples.begin() + 1, samples.end());
    return samples[0] > kSlowFirstRun * median_of(rest) && samples[0] > *std::max_element(rest.begin(), rest.end());
}

namespace {

struct Timed {
    int round;
    double ns;
};

std::string runs_word(std::size_t n) { return n == 1 ? "run" : "runs"; }

// With skip_first the first run is only left out of the list: it still counts in the scores, the
// median and the total that the message gives.
void outliers(std::vector<Warning> &out, const std::string &name, const std::vector<Timed> &runs, bool skip_first) {
    std::vector<double> ns;
    for (const Timed &t : runs) ns.push_back(t.ns);
    const auto z = modified_z_scores(ns);
    std::vector<std::string> which;
    for (std::size_t i = skip_first ? 1 : 0; i < runs.size(); ++i)
        if (std::fabs(z[i]) > kOutlierScore) which.push_back(fmt::format("run {} ({})", runs[i].round, format_duration(runs[i].ns)));
    if (which.empty()) return;
    std::string listed;
    // At most five runs are named, while the message's count still covers all of them.
    for (std::size_t i = 0; i < which.size() && i < 5; ++i) listed += (i ? ", " : "") + which[i];
    if (which.size() > 5) listed += ", ...";
    out.push_back({name, "outlier",
                   fmt::format("{} of {} kernel times {} (modified Z-score above {:g}, from the median absolute "
                               "deviation): {}; median {}. Other processes or the machine's power management may "
                               "have interfered: try more runs, --pin, or a quieter machine.",
                               which.size(), runs.size(),
                               which.size() == 1 ? "is a statistical outlier" : "are statistical outliers",
                               kOutlierScore, listed, format_duration(median_of(ns)))});
}

}  // namespace

std::vector<Warning> find_warnings(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows) {
    std::vector<Warning> out;
    // Too few runs for an interval: once for the experiment when every
    // program has the same count, else for each program.
    std::vector<std::size_t> counts;
    for (const auto &a : rows)
        if (a.measured) counts.push_back(a.kernel.runs);
    // The emptiness test comes first so that front() is never called on an empty vector; with no
    // measured program neither message below is added.
    const bool same_count = !counts.empty() && std::all_of(counts.begin(), counts.end(), [&](std::size_t n) {
        return n == counts.front();
    });
    // Advice to raise --runs only to one who asked for too few: fewer that
    // completed than were asked for is the interruption's doing, or the runs'.
    const std::size_t asked = std::size_t(std::max(result.options.runs, 0));
    // If 10 runs were asked for and every program completed 2, this branch reports the shortfall;
    // if 2 were asked for, the next one advises raising --runs. A negative option was clamped to 0
    // above, so it cannot wrap to a huge unsigned count.
    if (same_count && counts.front() < kFewestForInterval && counts.front() < asked)
        out.push_back({std::nullopt, "few_runs",
                       fmt::format("{} {} of each program completed{}, of the {} asked for: with fewer than {} there "
                                   "are no confidence intervals.",
                                   counts.front(), runs_word(counts.front()),
                                   result.interrupted ? " before covrun was interrupted" : "", asked,
                                   kFewestForInterval)});
    else if (same_count && counts.front() < kFewestForInterval)
        out.push_back({std::nullopt, "few_runs",
                       fmt::format("{} {} of each program: with fewer than {} there are no confidence intervals; use "
                                   "--runs {} or more.",
                                   counts.front(), runs_word(counts.front()), kFewestForInterval, kFewestForInterval)});
    const int64_t resolution = result.context.clock_resolution_ns;
    for (const auto &a : rows) {
        if (!a.measured) continue;
        const std::string &name = a.program->spec.variant;
        std::vector<Timed> runs;
        for (const RunRecord &r : a.program->runs) runs.push_back({r.round, double(r.kernel_ns)});
        // first_much_slower and skip_first both take element 0 as the earliest run, so the order
        // must be settled before either is used.
        std::stable_sort(runs.begin(), runs.end(), [](const Timed &x, const Timed &y) { return x.round < y.round; });
        // Equal counts were already dealt with once for the experiment, so this speaks only when
        // programs differ.
        if (!same_count && runs.size() < kFewestForInterval)
            out.push_back({name, "few_runs",
                           fmt::format("only {} completed {}: no confidence interval.", runs.size(),
                                       runs_word(runs.size()))});
        std::vector<double> ns;
        for (const Timed &t : runs) ns.push_back(t.ns);
        const bool slow_first = first_much_slower(ns);
        if (slow_first) {
            // Never empty here, since slow_first requires at least two times; median_of depends on
            // that.
            const std::vector<double> rest(ns.begin() + 1, ns.end());
            out.push_back({name, "slow_first_run",
                           fmt::format("the first run took {}, more than {:g} times the median of the others ({}) and "
                                       "above all of them: caches, page faults or the CPU's clock were still "
                                       "settling; give more warm-up runs (--warmup).",
                                       format_duration(ns[0]), kSlowFirstRun, format_duration(median_of(rest)))});
        }
        // Passing slow_first keeps a first run that was just reported from being reported again as
        // an outlier.
        outliers(out, name, runs, slow_first);
        // The test for a positive speedup protects the division below. An interval of 1.70–1.95
        // around 1.92 has a relative width of about 0.13 and is warned about; 1.88–1.95 gives
        // about 0.04 and is not.
        if (!a.program->spec.reference && a.speedup && a.speedup_ci95 && *a.speedup > 0) {
            const double width = (a.speedup_ci95->high - a.speedup_ci95->low) / *a.speedup;
            if (width > kWideInterval)
                out.push_back({name, "wide_interval",
                               fmt::format("the 95% interval of the speedup, {:.2f}–{:.2f}, spans {:.0f}% of the "
                                           "speedup {:.2f}×, more than {:.0f}%: the times vary too much for this "
                                           "figure; use more runs, --pin, or a quieter machine.",
                                           a.speedup_ci95->low, a.speedup_ci95->high, width * 100, *a.speedup,
                                           kWideInterval * 100)});
        }
        // At a resolution of 20 ns, medians under 20,000 ns are reported. A resolution of zero or
        // less turns the check off.
        if (a.kernel.valid && resolution > 0 && a.kernel.median < kClockSteps * double(resolution))
            out.push_back({name, "short_kernel",
                           fmt::format("the median kernel time, {}, is under {:g} times the clock's resolution ({} ns, "
                                       "the smallest step between two clock reads measured here): the reads of the "
                                       "clock weigh in its time and its speedup; lengthen the kernel.",
                                       format_duration(a.kernel.median), kClockSteps, resolution)});
    }
    return out;
}

}  // namespace covrun
