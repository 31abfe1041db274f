#include "report/confidence.h"

#include "report/median_bounds.h"
#include "report/statistics.h"

#include <algorithm>
#include <map>
#include <random>

namespace covrun {

namespace {

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15;  // fixed, so that intervals are reproducible

// A uniform index below n; multiplying keeps it free of the bias of a modulo
// and, unlike std::uniform_int_distribution, the same on every library.
std::size_t draw(std::mt19937_64 &rng, std::size_t n) {
    return std::size_t((static_cast<unsigned __int128>(rng()) * n) >> 64);
}

}  // namespace

std::optional<Interval> median_ci95(const std::vector<double> &samples) {
    const std::size_t n = samples.size();
    if (n < kFewestForInterval) return std::nullopt;
    std::mt19937_64 rng(kSeed);
    std::vector<double> medians(kBootstrapResamples), resample(n);
    for (double &m : medians) {
        for (double &x : resample) x = samples[draw(rng, n)];
        m = median_of(resample);
    }
    std::sort(medians.begin(), medians.end());
    const std::size_t tail = kBootstrapResamples * 25 / 1000;
    return Interval{medians[tail], medians[kBootstrapResamples - 1 - tail]};
}

const char *metric_name(Metric metric) {
    switch (metric) {
    case Metric::cpu: return "cpu";
    case Metric::cycles: return "cycles";
    case Metric::kernel: break;
    }
    return "kernel";
}

std::optional<Metric> metric_named(const std::string &name) {
    for (Metric m : {Metric::kernel, Metric::cpu, Metric::cycles})
        if (name == metric_name(m)) return m;
    return std::nullopt;
}

std::optional<double> measure_of(const RunRecord &run, Metric metric) {
    switch (metric) {
    case Metric::cpu: return run.cpu_ns ? std::optional<double>(double(*run.cpu_ns)) : std::nullopt;
    case Metric::cycles: return run.cycles ? std::optional<double>(double(*run.cycles)) : std::nullopt;
    case Metric::kernel: break;
    }
    return double(run.kernel_ns);
}

namespace {

// Reference / program in every round both completed on one node.
std::vector<double> paired_ratios(const std::vector<RunRecord> &reference, const std::vector<RunRecord> &program,
                                  Metric metric) {
    // A round's runs are paired only where they ran on one node: records of
    // separate jobs (a plan's lines) may name different ones.
    std::map<std::pair<int, std::string>, double> ref_by_round;
    for (const RunRecord &r : reference)
        if (const auto m = measure_of(r, metric)) ref_by_round.emplace(std::pair{r.round, r.node.value_or("")}, *m);
    std::vector<double> ratios;
    for (const RunRecord &r : program) {
        const auto ref = ref_by_round.find({r.round, r.node.value_or("")});
        const auto m = measure_of(r, metric);
        if (ref == ref_by_round.end() || !m || *m <= 0 || ref->second <= 0) continue;  // 0: no ratio
        ratios.push_back(ref->second / *m);
    }
    return ratios;
}

}  // namespace

std::optional<Speedup> paired_speedup(const std::vector<RunRecord> &reference, const std::vector<RunRecord> &program,
                                      Metric metric) {
    const std::vector<double> ratios = paired_ratios(reference, program, metric);
    if (ratios.empty()) return std::nullopt;
    return Speedup{median_of(ratios), median_ci95(ratios), ratios.size()};
}

std::optional<Speedup> paired_speedup(const std::vector<RunRecord> &reference, const std::vector<RunRecord> &program,
                                      Metric metric, const MedianBounds &bounds) {
    const std::vector<double> ratios = paired_ratios(reference, program, metric);
    if (ratios.empty()) return std::nullopt;
    return Speedup{median_of(ratios), median_interval(ratios, bounds), ratios.size()};
}

}  // namespace covrun
