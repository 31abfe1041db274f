// How often covrun tune calls two identical programs different: simulated
// races (and confirmations) of two programs whose runs come from one
// distribution, with scripted noise and no real timing. A race calls them
// different when it drops one as slower or chooses the other over the
// reference; a confirmation, when its interval of the speedup leaves out 1.
// Each scenario prints that rate with its 95 % interval (Wilson's) and the
// bound its intervals claim (exact for a sequence that looks at every round
// it may stop at; one that stops early spends less); the bench exits 1 unless every
// rate is shown to be at most 5 % (the upper end of its interval).
//
//   race_error_bench [--races N] [--seed S]
#include "report/median_bounds.h"
#include "tune/decision.h"
#include "tune/racing.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace covrun;

namespace {

constexpr double kClaimed = 0.05;

struct Noise {
    const char *what;
    double spread;   // of the lognormal factor on every run
    double drift;    // every program alike, round to round: up to this fraction slower
    double outlier;  // the chance that a run takes twice as long
};

struct Scenario {
    const char *what;
    RaceSettings settings;
    bool confirmation;
    Noise noise;
};

// Two identical programs: one race of them, and whether it called them different.
bool called_different(const Scenario &s, std::mt19937_64 &rng) {
    std::lognormal_distribution<double> jitter(0.0, s.noise.spread);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> round_drift(std::size_t(s.settings.max_rounds) + 1);
    for (double &d : round_drift) d = 1e6 * (1 + s.noise.drift * unit(rng));
    auto one = [&](std::size_t, int round, bool) {
        RunRecord run;
        run.round = round;
        const double outlier = unit(rng) < s.noise.outlier ? 2.0 : 1.0;
        run.kernel_ns = int64_t(round_drift[std::size_t(round)] * jitter(rng) * outlier);
        return run;
    };
    const std::vector<RaceEntry> entries{{true, true, 0}, {false, !s.confirmation, 1}};
    const RaceResult r = race(entries, s.settings, one, [] { return int64_t(0); }, [] { return false; });
    const MedianBounds bounds = race_bounds(s.settings);
    if (s.confirmation) {
        const auto c = paired_speedup(r.runs[0], r.runs[1], Metric::kernel, bounds);
        return c && c->ci95 && (c->ci95->low > 1 || c->ci95->high < 1);
    }
    std::vector<Contender> contenders;
    for (std::size_t i = 0; i < 2; ++i)
        contenders.push_back({i, &r.runs[i], int(i), paired_speedup(r.runs[0], r.runs[i], Metric::kernel, bounds)->estimate,
                              r.dropped_after[i].has_value(), i == 0});
    const Decision d = decide(contenders, s.settings.tie, Metric::kernel, bounds);
    return r.dropped_after[1].has_value() || d.chosen == std::size_t(1);
}

// Wilson's score interval of a rate of k in n, at 95 %.
std::pair<double, double> wilson(std::size_t k, std::size_t n) {
    const double z = 1.959963984540054, p = double(k) / double(n), nn = double(n);
    const double centre = (p + z * z / (2 * nn)) / (1 + z * z / nn);
    const double half = z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn)) / (1 + z * z / nn);
    return {centre - half, centre + half};
}

RaceSettings rounds(int first, int last, double stop_width = 0) {
    RaceSettings s;
    s.min_rounds = first;
    s.max_rounds = last;
    s.warmup = 0;
    s.tie = 0;  // no margin: every verdict is "slower" or "faster"
    s.stop_width = stop_width;
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app("Simulated races of two identical programs: how often they are called different");
    std::size_t races = 50000;
    std::uint64_t seed = 20240611;
    app.add_option("--races", races, "Races of each scenario")->check(CLI::Range(std::size_t(100), std::size_t(10000000)))->capture_default_str();
    app.add_option("--seed", seed, "Of the scripted noise")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const Noise quiet{"5 % lognormal noise, 30 % drift", 0.05, 0.3, 0};
    const Noise rough{"20 % lognormal noise, 30 % drift, 5 % of runs twice as slow", 0.20, 0.3, 0.05};
    const Scenario scenarios[] = {
        {"race, rounds 6 to 18 (the defaults)", rounds(6, 18), false, quiet},
        {"race, rounds 6 to 18 (the defaults)", rounds(6, 18), false, rough},
        {"race, rounds 3 to 9", rounds(3, 9), false, rough},
        {"confirmation, 8 rounds, then to 24 until 10 % wide", rounds(8, 24, 0.10), true, quiet},
        {"confirmation, 8 rounds, then to 24 until 10 % wide", rounds(8, 24, 0.10), true, rough},
    };
    std::mt19937_64 rng(seed);
    bool met = true;
    fmt::print("{} simulated races of two identical programs per scenario (seed {}); --tie 0\n", races, seed);
    for (const Scenario &s : scenarios) {
        std::size_t different = 0;
        for (std::size_t n = 0; n < races; ++n) different += called_different(s, rng);
        const auto [low, high] = wilson(different, races);
        const double claimed = race_bounds(s.settings).error();
        const bool ok = high <= kClaimed;
        met = met && ok;
        fmt::print("{}; {}:\n  called different in {} ({:.2f} %, 95 % interval {:.2f} to {:.2f} %); claimed: at most {:.2f} %; "
                   "goal at most {:.0f} %: {}\n",
                   s.what, s.noise.what, different, 100.0 * double(different) / double(races), 100 * low, 100 * high,
                   100 * claimed, 100 * kClaimed, ok ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
