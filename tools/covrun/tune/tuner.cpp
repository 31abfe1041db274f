#include "tune/tuner.h"

#include "base/files.h"
#include "execute/local_executor.h"
#include "run/experiment.h"
#include "run/process.h"
#include "run/run_context.h"
#include "tune/build_cache.h"
#include "tune/candidates.h"
#include "tune/journal.h"
#include "tune/landmarks.h"
#include "tune/quantity_listing.h"
#include "tune/screening.h"
#include "tune/search.h"
#include "tune/timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sys/resource.h>

namespace covrun {

namespace {

namespace fs = std::filesystem;

// covrun's own CPU time and that of every process it has waited for.
int64_t cpu_ns() {
    int64_t total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        for (const timeval &t : {u.ru_utime, u.ru_stime}) total += int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_usec) * 1000;
    }
    return total;
}

// The quantities and the files the source includes, from the preprocessor.
Outcome<Listing> list_quantities(const TuneRequest &s, const std::string &scratch) {
    ProcessRequest req;
    req.program = s.toolchain.compiler;
    // The listing goes to a file of its own: the preprocessed source is far
    // longer than the tail of a program's output that covrun keeps.
    const std::string listing_path = scratch + "/listing.i";
    req.args = listing_args(s.toolchain, s.source);
    req.args.insert(req.args.end(), {"-o", listing_path});
    req.work_dir = ".";
    req.timeout_seconds = 300;
    const ProcessResult r = run_process(req);
    if (r.outcome == ProcessResult::Outcome::interrupted) return Error("interrupted", exit_interrupted);
    if (!r.ok()) {
        const std::string &err = r.err.bytes;
        return Error(fmt::format("cannot list the quantities of '{}': the preprocessor {}{}", s.source,
                                 describe(r, req.timeout_seconds), err.empty() ? "" : ":\n" + err));
    }
    const auto text = read_file(listing_path);
    if (!text) return text.error().within("cannot read the preprocessed source");
    auto listing = parse_listing(*text);
    if (!listing) return listing.error().within(s.source);
    return listing;
}

}  // namespace

Outcome<TuneResult> run_tune(const TuneRequest &s) {
    const int64_t started = monotonic_ns();
    RunContext context = gather_context(s.pin);
    const ExperimentOptions &options = s.options;
    std::unique_ptr<Executor> here;
    Executor *executor = s.executor;
    if (!executor) executor = (here = std::make_unique<LocalExecutor>(options)).get();
    const auto made = make_scratch_dir(options);
    if (!made) return made.error();
    const std::string scratch = *made;
    struct Cleanup {
        std::string dir;
        bool keep;
        ~Cleanup() {
            std::error_code e;
            if (keep) std::fprintf(stderr, "covrun: working directories kept in %s\n", dir.c_str());
            else fs::remove_all(dir, e);
        }
    } cleanup{scratch, options.keep};

    const auto listing = list_quantities(s, scratch);
    if (!listing) return listing.error();
    const std::vector<Quantity> &q = listing->quantities;
    std::vector<Landmark> landmarks;
    if (!s.landmarks.empty()) {
        auto read = read_landmarks(s.landmarks, q);
        if (!read) return read.error();
        landmarks = std::move(*read);
    }
    const auto over = quantity_indices(q, s.over);
    if (!over) return over.error().within("--over");

    const auto inputs = build_inputs(s.toolchain.compiler, listing->included_files, scratch);
    if (!inputs) return inputs.error();
    const auto source_bytes = read_file(s.source);
    if (!source_bytes) return source_bytes.error().within(fmt::format("cannot read '{}'", s.source));
    SearchIdentity identity;
    identity.name = s.name;
    identity.source = s.source;
    identity.source_digest = digest_of(*source_bytes);
    identity.build_digest =
        digest_of(*inputs + fmt::format("{}", fmt::join(build_args(s.toolchain, s.source, "", "", std::nullopt, ""), " ")));
    identity.threshold = s.threshold;
    identity.absolute = options.absolute;
    identity.screen_reps = s.screen_reps;
    identity.quantities = q;

    std::error_code ec;
    const std::string journal_path = s.journal.empty() ? s.name + ".tune.jsonl" : s.journal;
    JournalContents earlier;
    std::optional<Journal> journal;
    if (s.resume && fs::exists(journal_path, ec)) {
        auto j = Journal::resume(journal_path, identity, earlier);
        if (!j) return j.error();
        journal.emplace(std::move(*j));
        if (earlier.torn_lines) say(fmt::format("{}: its last line was cut short and is left out", journal_path));
    } else {
        if (s.resume) say(fmt::format("no journal '{}' to resume; starting it", journal_path));
        auto j = Journal::start(journal_path, identity);
        if (!j) return j.error();
        journal.emplace(std::move(*j));
    }

    std::string cache_dir = s.cache_dir;
    if (cache_dir.empty()) {
        const auto found = default_cache_dir();
        if (!found) return found.error();
        cache_dir = *found;
    }
    BuildCache cache(fs::absolute(cache_dir, ec).string(), s.toolchain, s.source, *inputs, q, s.name);
    if (const Status p = cache.prepare(); !p) return p.error();

    ScreeningSetup setup{s.name, q, s.screen_reps, s.threshold, options.absolute, options, scratch, executor};
    Screening screening(setup, cache, *journal);
    screening.adopt(earlier.evaluations);
    const int64_t accuracy_start = monotonic_ns(), accuracy_cpu = cpu_ns();
    auto stopped = [&](const Error &e) -> Error {
        if (e.status() != exit_interrupted && !interrupted()) return e;
        return Error(fmt::format("interrupted: the journal '{}' holds what was evaluated; --resume continues",
                                 journal_path),
                     exit_interrupted);
    };
    if (earlier.ideal) screening.use_ideal(*earlier.ideal);
    std::vector<Assignment> landmark_assignments;
    for (const Landmark &l : landmarks) landmark_assignments.push_back(l.assignment);
    screening.also_next(landmark_assignments);

    const std::size_t width = std::size_t(options.jobs);
    const SearchOutcome outcome =
        s.strategy == "dd" ? delta_debug(q, screening, width) : exhaustive(q, *over, screening, width);
    // The landmarks, if the search asked for nothing new after they were queued.
    const bool finished = outcome.completed && screening.evaluate({});
    if (screening.fault()) return *screening.fault();
    if (!finished || interrupted()) return stopped(Error("interrupted", exit_interrupted));
    if (s.strategy == "dd" && !outcome.minimal)
        return Error("the reference does not pass its own threshold", exit_run_failed);

    // Other 1-minimal points, by delta debugging over other orders.
    std::vector<Assignment> minimal_points;
    Restarts restarts;
    if (outcome.minimal) {
        minimal_points.push_back(*outcome.minimal);
        if (s.restarts > 0) {
            restarts = restart_delta_debugging(q, screening, width, s.restarts, 3 * outcome.consulted.size(),
                                               minimal_points);
            if (screening.fault()) return *screening.fault();
            if (!restarts.completed || interrupted()) return stopped(Error("interrupted", exit_interrupted));
            minimal_points.insert(minimal_points.end(), restarts.minimal.begin(), restarts.minimal.end());
        }
    } else {
        minimal_points = minimal_passing(q, outcome.passing);
    }
    // Their raisings, of as many points as could be timed.
    std::vector<Assignment> raised, raisings;
    for (std::size_t i = 0; i < minimal_points.size() && i < s.candidates; ++i)
        for (const auto &a : raised_neighbours(q, minimal_points[i]))
            if (std::find(raised.begin(), raised.end(), a) == raised.end()) raised.push_back(a);
    if (!screening.evaluate(raised)) {
        if (screening.fault()) return *screening.fault();
        return stopped(Error("interrupted", exit_interrupted));
    }
    for (const auto &a : raised)
        if (screening.passes(a)) raisings.push_back(a);
    std::vector<Assignment> passing = outcome.passing;
    for (const auto &a : restarts.consulted)
        if (screening.passes(a) && std::find(passing.begin(), passing.end(), a) == passing.end()) passing.push_back(a);
    const auto candidates = candidates_to_time(q, minimal_points, raisings, passing, s.candidates);
    TuneResult result;
    result.times.accuracy_wall_ns = monotonic_ns() - accuracy_start;
    result.times.accuracy_cpu_ns = cpu_ns() - accuracy_cpu;
    result.times.jobs = options.jobs;

    const int64_t timing_start = monotonic_ns();
    TimingSetup timing_setup;
    timing_setup.name = s.name;
    timing_setup.quantities = q;
    timing_setup.threshold = s.threshold;
    timing_setup.absolute = options.absolute;
    timing_setup.options = options;
    // Here, the timing has the machine to itself whatever --jobs the
    // evaluations had: an executor of its own, one task at a time.
    std::unique_ptr<Executor> timing_here;
    if (!s.executor || dynamic_cast<LocalExecutor *>(s.executor)) {
        ExperimentOptions one = options;
        one.jobs = 1;
        timing_here = std::make_unique<LocalExecutor>(one);
    }
    timing_setup.executor = timing_here ? timing_here.get() : s.executor;
    timing_setup.options.pin_cpu = s.pin;
    timing_setup.tie = s.tie;
    timing_setup.metric = s.metric;
    timing_setup.race = {options.runs, std::max(s.max_runs, options.runs), s.time_budget, s.tie, s.metric,
                         options.warmup};
    timing_setup.confirm_rounds = s.confirm;
    timing_setup.context = context;
    auto timing = time_rows(rows_to_time(q, landmarks, candidates, outcome.minimal, screening), timing_setup, cache,
                            *journal, earlier.timings, screening.ideal());
    if (!timing) return timing.error();
    if (timing->interrupted) return stopped(Error("interrupted", exit_interrupted));
    result.times.timing_wall_ns = monotonic_ns() - timing_start;
    result.times.total_wall_ns = monotonic_ns() - started;

    result.name = s.name;
    result.family = s.family;
    result.source = s.source;
    result.strategy = s.strategy;
    result.over = s.over;
    result.candidates = s.candidates;
    result.restarts = s.restarts;
    result.screen_reps = s.screen_reps;
    result.threshold = s.threshold;
    result.absolute = options.absolute;
    result.tie = s.tie;
    result.race = timing_setup.race;
    result.confirm_rounds = s.confirm;
    result.quantities = q;
    result.ideal = screening.ideal();
    result.delta = screening.delta();
    result.evaluations = screening.evaluations();
    result.minimal = outcome.minimal;
    result.other_minimal = restarts.minimal;
    result.landmarks = landmarks;
    result.timing = std::move(*timing);
    result.options = options;
    result.context = std::move(context);
    result.journal = journal_path;
    TuneCounts &n = result.counts;
    n.evaluations = result.evaluations.size();
    n.from_journal = screening.adopted();
    for (const Evaluation &e : result.evaluations) {
        n.failed += bool(e.failure);
        bool used = std::find(outcome.consulted.begin(), outcome.consulted.end(), e.assignment) != outcome.consulted.end();
        for (const auto &l : landmark_assignments) used |= l == e.assignment;
        used |= std::find(raised.begin(), raised.end(), e.assignment) != raised.end();
        used |= std::find(restarts.consulted.begin(), restarts.consulted.end(), e.assignment) != restarts.consulted.end();
        n.unused += !used && e.origin != Evaluation::Origin::journal;
    }
    n.restarts = restarts.done;
    for (const auto &a : restarts.consulted)
        n.restart_evaluations +=
            std::find(outcome.consulted.begin(), outcome.consulted.end(), a) == outcome.consulted.end();
    n.compilations = cache.compilations();
    n.cache_hits = cache.hits();

    return result;
}

}  // namespace covrun
