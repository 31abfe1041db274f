/*
 * Times programs against a reference in rounds, one run of each live program per round, until the
 * choice is settled or a limit is reached. race() holds that loop and gets its runner, clock and
 * stop test as functions. race_on_one_node() packs the inputs into a JSON task, run_race() unpacks
 * them and drives race(), and race_from() turns the JSON result back into a RaceResult. Both ends
 * of each JSON exchange are here, so their keys must change together. A program is known
 * throughout by its row, the same index in programs, entries, runs, failure and dropped_after.
 */
#include "tune/racing.h"

#include "run/elf_needed.h"
#include "run/experiment.h"
#include "run/process.h"
#include "run/progress.h"
#include "run/run_record.h"
#include "values/specification.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace covrun {

namespace fs = std::filesystem;
using nlohmann::json;

// These names travel in the task's result, and race_end_named() finds the value again by comparing
// against them, so no two ends may share a name.
const char *race_end_name(RaceEnd end) {
    switch (end) {
    case RaceEnd::resolved: return "resolved";
    case RaceEnd::budget: return "budget";
    case RaceEnd::interrupted: return "interrupted";
    case RaceEnd::reference_failed: return "reference_failed";
    case RaceEnd::max_rounds: break;
    }
    return "max_rounds";
}

// judge() drops no landmark before this round, even when min_rounds is lower, so that there are
// enough runs for an interval.
int landmark_rounds(const RaceSettings &settings) {
    return std::max(settings.min_rounds, int(kFewestForInterval));
}

// The upper end never falls below min_rounds: a minimum of 5 with a maximum of 3 gives bounds for
// 5 to 5 runs.
MedianBounds race_bounds(const RaceSettings &settings) {
    return MedianBounds(std::size_t(std::max(settings.min_rounds, 1)),
                        std::size_t(std::max(settings.max_rounds, settings.min_rounds)));
}

namespace {

constexpr std::uint64_t kOrderSeed = 0xD1B54A32D192ED03;  // fixed, so that a race is reproducible

// The order of a round's runs: odd rounds shuffled from a seed of their
// own, even ones the round before reversed. Whatever drifts within a round,
// and whatever one run leaves the next (caches, the CPU's clock, threads
// still winding down), falls on every program alike over two rounds; with
// the reference always first it fell on the others alone.
std::vector<std::size_t> round_order(std::size_t n, int round) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Rounds 1 and 2 both seed with offset 1, rounds 3 and 4 with offset 2. An even round thus
    // rebuilds the shuffle of the round before, and the reversal below turns it around, with no
    // state carried between rounds.
    std::mt19937_64 rng(kOrderSeed + std::uint64_t((round + 1) / 2));
    // A Fisher-Yates shuffle from the top down. The high half of the 128-bit product scales the
    // random word to the range: with i = 4, a word of 2^63 gives j = 2.
    for (std::size_t i = n; i > 1; --i) {
        // An index below i; multiplying keeps it the same on every library.
        const auto j = std::size_t((static_cast<unsigned __int128>(rng()) * i) >> 64);
        std::swap(order[i - 1], order[j]);
    }
    if (round % 2 == 0) std::reverse(order.begin(), order.end());
    return order;
}

// A new RaceEnd has to be added to this list too; otherwise its name is not recognised and
// race_from() reads it as max_rounds.
std::optional<RaceEnd> race_end_named(const std::string &name) {
    for (RaceEnd e : {RaceEnd::resolved, RaceEnd::max_rounds, RaceEnd::budget, RaceEnd::interrupted,
                      RaceEnd::reference_failed})
        if (name == race_end_name(e)) return e;
    return std::nullopt;
}

// Drops what is shown slower than the fastest contender; true when the
// choice among the contenders is resolved.
bool judge(const std::vector<RaceEntry> &entries, const RaceSettings &settings, const MedianBounds &bounds,
           std::size_t reference, int round, RaceResult &r) {
    std::vector<Contender> contenders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Contenders that were dropped earlier still go into the decision with the runs they have,
        // marked as dropped. Failed ones and landmarks stay out.
        if (!entries[i].contender || r.failure[i] || r.runs[i].empty()) continue;
        const auto s = paired_speedup(r.runs[reference], r.runs[i], settings.metric, bounds);
        // An estimate of 0.0 stands in where no speedup could be formed; the last field tells that
        // apart from a measured value.
        contenders.push_back({i, &r.runs[i], entries[i].lowered, s ? s->estimate : 0.0, r.dropped_after[i].has_value(),
                              entries[i].reference, s.has_value()});
    }
    const Decision d = decide(contenders, settings.tie, settings.metric, bounds);
    // With no fastest contender there is nothing left to choose, so the race counts as resolved.
    if (!d.fastest) return true;
    // The reference is never dropped, however slow, because every speedup is formed against its
    // runs. A round already noted in dropped_after is not overwritten.
    for (const Rival &v : d.rivals)
        if ((v.standing == Rival::Standing::slower || v.standing == Rival::Standing::no_better) &&
            !r.dropped_after[v.row] && !entries[v.row].reference)
            r.dropped_after[v.row] = round;
    // The others (landmarks) are compared, never chosen: their speedups and
    // intervals come from the rounds before the first judgement, and they
    // are timed no more after it, so that they cost the race no rounds.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].contender && !entries[i].reference && !r.failure[i] && !r.dropped_after[i] &&
            round >= landmark_rounds(settings))
            r.dropped_after[i] = round;
    // One that cannot be compared (a time of 0 in every round) stays so:
    // more rounds do not resolve it.
    return std::none_of(d.rivals.begin(), d.rivals.end(),
                        [](const Rival &v) { return v.standing == Rival::Standing::unresolved; });
}

// A confirmation's end: the interval of the other's speedup spans at most
// the width asked for.
bool narrow(const RaceSettings &settings, const MedianBounds &bounds, std::size_t reference, const RaceResult &r) {
    // The width is relative: an interval from 1.20 to 1.30 around 1.25 has width 0.08 and passes a
    // stop_width of 0.1. A row with no interval or an estimate that is not positive counts as too
    // wide, so the race goes on to one of its limits.
    for (std::size_t i = 0; i < r.runs.size(); ++i) {
        if (i == reference) continue;
        const auto s = paired_speedup(r.runs[reference], r.runs[i], settings.metric, bounds);
        if (!s || !s->ci95 || s->estimate <= 0 || (s->ci95->high - s->ci95->low) / s->estimate > settings.stop_width)
            return false;
    }
    return true;
}

}  // namespace

RaceResult race(const std::vector<RaceEntry> &entries, const RaceSettings &settings, const RunOne &run_one,
                const std::function<int64_t()> &clock_ns, const std::function<bool()> &stopping) {
    RaceResult r;
    const std::size_t n = entries.size();
    r.runs.resize(n);
    r.failure.resize(n);
    r.dropped_after.resize(n);
    std::size_t reference = 0;
    while (reference < n && !entries[reference].reference) ++reference;
    // Without a reference no ratio can be formed, so nothing is run at all.
    if (reference == n) {
        r.end = RaceEnd::reference_failed;
        return r;
    }
    const MedianBounds bounds = race_bounds(settings);
    // Taken before the warm-up runs, so their time counts against both cheap_seconds and
    // budget_seconds.
    const int64_t start = clock_ns();
    // Failed and dropped programs stay in their rows and are merely skipped, so indices hold for
    // the whole race.
    auto live = [&](std::size_t i) { return !r.failure[i] && !r.dropped_after[i]; };
    for (int w = 1; w <= settings.warmup; ++w)
        for (std::size_t i = 0; i < n; ++i) {
            // Asked before each warm-up run, so an interruption skips those that remain; ended()
            // then reports it before any timed round.
            if (!live(i) || stopping()) continue;
            const RunRecord run = run_one(i, w, true);
            if (!run.ok()) r.failure[i] = fmt::format("warm-up run: {}", *run.failure);
        }
    // Interrupted, or the reference failed: every ratio would lack its pair.
    const auto ended = [&] {
        // Interruption is tested first, so that a reference run that fails while the race is being
        // stopped is not reported as the reference's own failure.
        if (stopping()) r.end = RaceEnd::interrupted;
        else if (r.failure[reference]) r.end = RaceEnd::reference_failed;
        else return false;
        return true;
    };
    for (int round = 1;; ++round) {
        if (ended()) return r;
        // Within a round the stop test is not consulted here; ended() looks at it before and
        // after.
        for (std::size_t i : round_order(n, round)) {
            if (!live(i)) continue;
            RunRecord run = run_one(i, round, false);
            run.round = round;
            if (!run.ok()) {
                // A failed run is not recorded and takes its program out of the later rounds, but
                // the runs it completed before stay in the result.
                r.failure[i] = fmt::format("run {}: {}", round, *run.failure);
                continue;
            }
            r.runs[i].push_back(std::move(run));
        }
        r.rounds = round;
        if (ended()) return r;
        // A positive stop_width replaces judge() altogether, so in that mode no program is dropped
        // and only the widths end the race early.
        if (round >= settings.min_rounds && (settings.stop_width > 0 ? narrow(settings, bounds, reference, r)
                                                                     : judge(entries, settings, bounds, reference, round, r))) {
            r.end = RaceEnd::resolved;
            return r;
        }
        // max_rounds is the hard limit; firm_rounds is an earlier one that waits for cheap_seconds
        // to pass. With firm_rounds 20, cheap_seconds 10 and max_rounds 50, a race at round 20
        // after 4 seconds goes on until the first round that ends at 10 seconds or later, or until
        // round 50. Both cases end as max_rounds.
        if (round >= settings.max_rounds ||
            (settings.firm_rounds > 0 && round >= settings.firm_rounds &&
             double(clock_ns() - start) >= settings.cheap_seconds * 1e9)) {
            r.end = RaceEnd::max_rounds;
            return r;
        }
        // Looked at between rounds only, so a race can overrun its budget by part of a round. It
        // also ends a race that has not reached min_rounds; a budget of 0 means none.
        if (settings.budget_seconds > 0 && double(clock_ns() - start) >= settings.budget_seconds * 1e9) {
            r.end = RaceEnd::budget;
            return r;
        }
    }
}

namespace {

json settings_json(const RaceSettings &s) {
    return {{"min_rounds", s.min_rounds},   {"max_rounds", s.max_rounds},
            {"firm_rounds", s.firm_rounds}, {"cheap_seconds", s.cheap_seconds},
            {"budget_seconds", s.budget_seconds}, {"tie", s.tie},
            {"metric", metric_name(s.metric)}, {"warmup", s.warmup}, {"stop_width", s.stop_width}};
}

// The inverse of settings_json(). Keys read with at() are required and throw when absent; those
// read with value() fall back to 0, which turns firm_rounds off and leaves the ending to judge().
RaceSettings settings_from(const json &j) {
    RaceSettings s;
    s.min_rounds = j.at("min_rounds").get<int>();
    s.max_rounds = j.at("max_rounds").get<int>();
    s.firm_rounds = j.value("firm_rounds", 0);
    s.cheap_seconds = j.value("cheap_seconds", 0.0);
    s.budget_seconds = j.at("budget_seconds").get<double>();
    s.tie = j.at("tie").get<double>();
    s.metric = metric_named(j.at("metric").get<std::string>()).value_or(Metric::kernel);
    s.warmup = j.at("warmup").get<int>();
    s.stop_width = j.value("stop_width", 0.0);
    return s;
}

json text_or_null(const std::optional<std::string> &s) { return s ? json(*s) : json(nullptr); }

// On the node: the race, one run at a time, each in a directory of its own.
Outcome<TaskRecords> run_race(const json &in, TaskContext &context) {
    const auto start = start_task(in, context);
    if (!start) return start.error();
    const ExperimentOptions &options = start->options;
    const std::vector<ProgramSpec> programs = task_programs_from(in.at("programs"));
    std::vector<RaceEntry> entries;
    for (const json &e : in.at("entries"))
        entries.push_back({e.at("reference").get<bool>(), e.at("contender").get<bool>(), e.at("lowered").get<int>()});
    // Entries and programs are matched by position alone, so a difference in length would pair
    // them wrongly or index past the end.
    if (entries.size() != programs.size()) return Error("the race task's entries do not match its programs");
    const RaceSettings settings = settings_from(in.at("settings"));
    const auto task_ideal = task_ideal_from(in, false);
    if (!task_ideal) return task_ideal.error();
    const Specification &spec = task_ideal->spec;

    // Does one run for race() in a directory such as <scratch>/2/run-3. Warm-up runs get names of
    // their own, since their numbers start at 1 too and would collide with the timed rounds.
    auto run_one = [&](std::size_t i, int round, bool warm_up) {
        const ProgramSpec &p = programs[i];
        const std::string dir =
            fmt::format("{}/{}/{}", start->scratch, i, warm_up ? fmt::format("warmup-{}", round) : fmt::format("run-{}", round));
        RunRecord r = execute_run(p, dir, &spec, options);
        if (r.infrastructure) context.lost(*r.failure);  // ends the race, which is tried again whole
        r.warm_up = warm_up;
        std::error_code ec;
        // Removed before the next program starts, so results do not pile up over the rounds; an
        // error in removing is ignored and does not fail the run.
        if (!options.keep) fs::remove_all(dir, ec);
        context.step(warm_up ? fmt::format("{} warm-up", p.variant) : fmt::format("{} run {}", p.variant, round),
                     step_of(r));
        return r;
    };
    const RaceResult result =
        race(entries, settings, run_one, monotonic_ns, [&] { return context.should_stop() || interrupted(); });
    json out = json::array();
    for (std::size_t i = 0; i < programs.size(); ++i) {
        json runs = json::array();
        // Taken by value, since the node and job are filled in on the copy and only when the
        // context knows them.
        for (RunRecord r : result.runs[i]) {
            if (const std::string node = context.node(); !node.empty()) r.node = node;
            if (const std::string job = context.job_id(); !job.empty()) r.job_id = job;
            runs.push_back(record_json(r, RecordContext{runtime_mode(programs[i].path), task_ideal->ideal, task_ideal->delta,
                                                        options.tolerance, options.absolute, options.warmup}));
        }
        out.push_back({{"runs", runs},
                       {"failure", text_or_null(result.failure[i])},
                       {"dropped_after", result.dropped_after[i] ? json(*result.dropped_after[i]) : json(nullptr)}});
    }
    // The whole race is a single record; race_on_one_node() treats any other number as a failed
    // task.
    return TaskRecords{json{{"programs", out}, {"rounds", result.rounds}, {"end", race_end_name(result.end)}}};
}

// Rebuilds the rows in the order of `programs`, where a null stands for "did not fail" or "was not
// dropped". One unreadable run makes the whole result an Error.
Outcome<RaceResult> race_from(const json &j, const std::vector<ProgramSpec> &programs) {
    RaceResult r;
    const json &ps = j.at("programs");
    if (ps.size() != programs.size()) return Error("the race task's result does not match its programs");
    for (std::size_t i = 0; i < ps.size(); ++i) {
        std::vector<RunRecord> runs;
        for (const json &run : ps[i].at("runs")) {
            const auto parsed = parse_record(run);
            if (!parsed) return parsed.error().within("a run in the race task's result");
            runs.push_back(parsed->run);
            // The path comes from the caller's list and replaces whatever the parsed record holds.
            runs.back().program = programs[i].path;
        }
        r.runs.push_back(std::move(runs));
        r.failure.push_back(ps[i].at("failure").is_null() ? std::nullopt
                                                          : std::optional(ps[i].at("failure").get<std::string>()));
        r.dropped_after.push_back(ps[i].at("dropped_after").is_null()
                                      ? std::nullopt
                                      : std::optional(ps[i].at("dropped_after").get<int>()));
    }
    r.rounds = j.at("rounds").get<int>();
    r.end = race_end_named(j.at("end").get<std::string>()).value_or(RaceEnd::max_rounds);
    return r;
}

}  // namespace

const TaskKind race_task{"race", run_race};

// An Error means that the executor failed or the result could not be read. A task that ran and
// failed comes back as a RaceRun with `failure` set and a result without rows, so callers must
// look at `failure` before indexing the runs.
Outcome<RaceRun> race_on_one_node(const std::vector<ProgramSpec> &programs, const std::vector<RaceEntry> &entries,
                                  const RaceSettings &settings, const std::vector<Image> &ideal,
                                  const std::vector<std::size_t> &per_input, long double delta,
                                  const ExperimentOptions &options, Executor &executor, const std::string &title) {
    json program_list = json::array(), entry_list = json::array();
    for (const ProgramSpec &p : programs) program_list.push_back(task_program_json(p));
    for (const RaceEntry &e : entries)
        entry_list.push_back({{"reference", e.reference}, {"contender", e.contender}, {"lowered", e.lowered}});
    Task t;
    t.kind = &race_task;
    t.input = {{"programs", program_list},
               {"entries", entry_list},
               {"settings", settings_json(settings)},
               {"options", task_options_json(options)}};
    // A json number holds a double, which could round a long double, so delta is passed as an
    // image.
    put_task_ideal(t.input, ideal, image_of(delta), per_input);
    t.label = title;
    // At most; a race that resolves early takes fewer.
    t.steps = programs.size() * std::size_t(std::max(settings.max_rounds, 0));
    t.setup_key = title;
    t.setup_steps = programs.size() * std::size_t(std::max(settings.warmup, 0));
    auto results = executor.run({t}, title);
    if (!results) return results.error();
    RaceRun out;
    // Noted before the failure check, so the remark on overlapping work is there for a failed race
    // as well.
    if (const auto overlap = executor.overlap()) out.times_note = *overlap;
    const TaskResult &r = results->front();
    if (r.failure || r.records.size() != 1) {
        out.failure = r.failure ? *r.failure : std::string("the race task left no result");
        // Any task failure that is not an interruption is reported as reference_failed, whatever
        // its cause; the text in `failure` tells more.
        out.result.end = executor.interrupted() ? RaceEnd::interrupted : RaceEnd::reference_failed;
        return out;
    }
    auto parsed = race_from(r.records.front(), programs);
    if (!parsed) return parsed.error();
    out.result = std::move(*parsed);
    // The interruption overrides the end that the race itself reported, while the runs it
    // completed are kept.
    if (executor.interrupted()) out.result.end = RaceEnd::interrupted;
    return out;
}

}  // namespace covrun
