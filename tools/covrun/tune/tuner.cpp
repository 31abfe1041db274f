/*
 * Runs one whole search and returns everything its report needs: it checks the request, evaluates
 * assignments for accuracy, times a few of those that pass and copies the outcome into a
 * TuneResult. The quantities, raised and fixed as asked, are settled first, since the build cache,
 * the journal's identity, the screening and the timing are all built from them. The strategy, the
 * restarts and the raisings share one screening, which the timed rows then point into. Errors
 * return at once; an interruption returns its own exit status and names the journal to resume
 * from.
 */
#include "tune/tuner.h"

#include "run/program_values.h"

#include "base/files.h"
#include "base/paths.h"
#include "run/experiment.h"
#include "run/plan.h"
#include "run/process.h"
#include "run/run_context.h"
#include "tune/build_cache.h"
#include "tune/candidates.h"
#include "tune/hierarchical_search.h"
#include "tune/journal.h"
#include "tune/landmarks.h"
#include "tune/quantity_listing.h"
#include "tune/scopes.h"
#include "tune/screening.h"
#include "tune/search_bounds.h"
#include "tune/source_listing.h"
#include "tune/search.h"
#include "tune/strategies.h"
#include "run/progress.h"
#include "tune/timing.h"
#include "tune/validation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/resource.h>

namespace covrun {

namespace {

namespace fs = std::filesystem;

// covrun's own CPU time and that of every process it has waited for.
int64_t cpu_ns() {
    // The figure runs from the start of the process, so a phase's CPU time is the difference of
    // two calls. A child still running or not yet waited for is missing from it, so the second
    // call belongs after the phase's processes have ended.
    int64_t total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        // User and system time both count, brought to nanoseconds before adding: 2 s and 500000 us
        // give 2000000000 + 500000000 = 2500000000. The widening to int64_t comes before the
        // multiplication, which a 32-bit type would overflow.
        for (const timeval &t : {u.ru_utime, u.ru_stime}) total += int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_usec) * 1000;
    }
    return total;
}

}  // namespace

Outcome<TuneResult> run_tune(const TuneRequest &s) {
    // Taken before anything else, so the total time also covers listing the sources and preparing
    // the cache, which neither the accuracy nor the timing phase counts.
    const int64_t started = monotonic_ns();
    RunContext context = gather_context(s.pin);
    const ExperimentOptions &options = s.options;
    Executor *executor = s.executor;
    if (!executor) return Error("covrun tune was given no executor");
    const auto made = make_scratch_dir(options);
    if (!made) return made.error();
    const std::string scratch = *made;
    // A local object, so that every return below, early or late, removes the scratch directory or
    // says where it was kept. It is declared before the cache, the screening and the journal,
    // hence destroyed after them. The removal takes an error code because a destructor must not
    // throw.
    struct Cleanup {
        std::string dir;
        bool keep;
        ~Cleanup() {
            std::error_code e;
            if (keep) std::fprintf(stderr, "covrun: working directories kept in %s\n", dir.c_str());
            else fs::remove_all(dir, e);
        }
    } cleanup{scratch, options.keep};

    const auto listing = list_sources(s.toolchain, scratch);
    if (!listing) return listing.error();
    // The preprocessor alone knows what the source includes.
    std::vector<NamedPath> included;
    for (const std::string &f : listing->included_files) included.push_back({"the included file '" + f + "'", f});
    // Checked before the journal is opened, so a clash between an output and a file the program
    // includes ends the run before the journal could be written over it.
    if (const Status distinct = check_distinct_files(s.outputs, included); !distinct) return distinct.error();
    // A copy: the listing keeps the source's own types, which the landmarks are read against
    // further down, while q takes on the raised reference and the fixed quantities.
    std::vector<Quantity> q = listing->quantities;
    if (!s.reference.empty()) {
        const auto reference = parse_reference(q, s.reference);
        if (!reference) return reference.error().within(fmt::format("--reference '{}'", s.reference));
        q = raised_to(std::move(q), *reference);
    }
    // Asked of the quantities and not of the option, so a --reference that raises nothing counts
    // as an ordinary search and its landmark \"ref\" keeps its name.
    const bool raised_search = !raised_text(q).empty();
    if (!s.fixed.empty()) {
        // q is moved from here and holds nothing useful until the assignment below; the failing
        // path returns, so it is not read in between.
        auto fixed = with_fixed(std::move(q), s.fixed);
        if (!fixed) return fixed.error().within("--fixed");
        q = std::move(*fixed);
    }
    std::vector<Landmark> landmarks;
    if (!s.landmarks.empty()) {
        // Written against the source's types, which a raised search's ref is not.
        auto read = read_landmarks(s.landmarks, listing->quantities);
        if (!read) return read.error();
        landmarks = std::move(*read);
        for (Landmark &l : landmarks)
            if (raised_search && l.name == "ref") l.name = "source";
    }
    const auto over = quantity_indices(q, s.over);
    if (!over) return over.error().within("--over");
    for (std::size_t i : *over)
        if (q[i].fixed) return Error(fmt::format("--over and --fixed both name '{}'", q[i].name));
    // The quantities that really vary: of ten with two fixed, eight without --over; with three
    // named by --over, three. The loop above has already refused a fixed one among those named.
    const std::size_t searched_over =
        s.over.empty() ? std::size_t(std::count_if(q.begin(), q.end(), [](const Quantity &x) { return !x.fixed; }))
                       : over->size();
    SearchSpace space{*over, {}};
    if (!s.scopes.empty()) {
        const auto text = read_file(s.scopes);
        if (!text) return text.error().within(fmt::format("the scopes file '{}'", s.scopes));
        const auto entries = parse_scopes(*text);
        if (!entries) return entries.error().within(s.scopes);
        // A name in the scopes file that matches no quantity costs a warning only, and the search
        // goes on with the blocks of the others.
        const ProgramScopes scopes = scopes_of(q, *entries);
        if (!scopes.unknown.empty())
            say(fmt::format("warning: {}: {} name{} no quantity of the program, ignored: {}", s.scopes,
                            scopes.unknown.size(), scopes.unknown.size() == 1 ? "s" : "",
                            fmt::join(scopes.unknown, ", ")));
        space.blocks = scope_blocks(scopes.of);
    }
    // No strategy given: the one that the number of quantities picks.
    const Strategy *const named = s.strategy.empty() ? &default_strategy(q.size()) : find_strategy(s.strategy);
    // Null only for a --strategy name that is not known. The default is picked from q.size(),
    // which counts the fixed quantities too, unlike searched_over.
    if (!named) return Error(fmt::format("--strategy '{}': {}", s.strategy, strategy_names()));
    const Strategy &strategy = *named;
    if (strategy.whole_product) {
        // Each quantity has three choices, so the work triples with each one: 3^4 is 81
        // assignments, 3^13 is 1594323. Both the limit and the confirmation come before the cache
        // and the journal are touched, so a refusal leaves neither behind.
        if (!exhaustive_size(searched_over))
            return Error(fmt::format("an exhaustive search over {} quantities has 3^{} assignments, more than the {} "
                                     "(3^13) it may evaluate: name at most 13 with --over, or use --strategy dd",
                                     searched_over, searched_over, kMostExhaustive));
        if (s.confirm_exhaustive)
            if (const Status go = s.confirm_exhaustive(searched_over); !go) return go.error();
    }

    std::error_code ec;
    const auto found_cache = cache_dir_or_default(s.cache_dir);
    if (!found_cache) return found_cache.error();
    const std::string &cache_dir = *found_cache;
    // Built from q, so the raising and the fixing must be done by now.
    BuildCache cache(fs::absolute(cache_dir, ec).string(), s.toolchain, q, s.name, fs::absolute(scratch, ec).string());
    if (const Status p = cache.prepare(listing->included_files); !p) return p.error();
    // Has to be recorded before the timing setup copies the context, and before the context is
    // moved into the result at the end.
    if (const auto &user = s.toolchain.user)
        context.program_build = ProgramBuild{user->command, cache.build_environment({"CC", "CXX", "FC"}),
                                             cache.build_environment({"CFLAGS", "CXXFLAGS", "FFLAGS", "CPPFLAGS",
                                                                      "LDFLAGS"})};
    for (const std::string &why : cache.unknown_versions())
        say(fmt::format("warning: {}: its version is unknown, so a change of the compiler will not build again", why));
    cache.expect_marks(listing->c_family_quantities);

    // Both ways of opening the journal, resuming and starting, are given this identity. The
    // quantities and the raised reference in it come from the final q, not from the listing.
    SearchIdentity identity;
    identity.name = s.name;
    identity.source = s.source;
    identity.source_digest = cache.sources_digest();
    identity.build_digest = cache.identity();
    identity.setup_digest = cache.setup_identity();
    identity.compilers_digest = cache.compilers_digest();
    if (s.toolchain.user) identity.build_command = s.toolchain.user->command;
    identity.threshold = s.threshold;
    identity.absolute = options.absolute;
    identity.atol = s.tolerance.all.atol;
    // One line for each entry with a tolerance of its own, its index first, so two searches that
    // differ in a single entry's tolerance get different text.
    for (const auto &[index, t] : s.tolerance.by_entry)
        identity.per_entry += fmt::format("{} {}\n", index, tolerance_text(t));
    for (const ProgramInput &in : s.inputs) identity.inputs.push_back(in.line);
    identity.values = value_source_text(s.values);
    identity.screen_reps = s.screen_reps;
    identity.quantities = q;
    identity.reference = raised_text(q);

    // Without a path the journal is the name with a suffix, in the current directory: \"dot\"
    // gives \"dot.tune.jsonl\". Such a path has no parent, so no folder is made for it.
    const std::string journal_path = s.journal.empty() ? s.name + ".tune.jsonl" : s.journal;
    JournalContents earlier;
    std::optional<Journal> journal;
    // A default journal's folder (in the cache) is made now, once every
    // check has passed; a journal named on the command line has its folder.
    if (const fs::path folder = fs::path(journal_path).parent_path(); !folder.empty() && !fs::exists(folder, ec)) {
        // The error code is not read here: check_directory looks at the folder itself and gives
        // the reason when it cannot be used.
        fs::create_directories(folder, ec);
        if (const Status usable = check_directory(folder.string()); !usable)
            return usable.error().within(fmt::format("the journal's directory '{}'", folder.string()));
    }
    // Three cases: --resume with a journal there reads it into `earlier`; --resume without one
    // says so and starts afresh; no --resume starts one, with replace_journal passed on. In the
    // last two `earlier` stays empty, so the code below needs no case for them.
    if (s.resume && fs::exists(journal_path, ec)) {
        auto j = Journal::resume(journal_path, identity, earlier);
        if (!j) return j.error();
        journal.emplace(std::move(*j));
        if (earlier.torn_lines) say(fmt::format("{}: its last line was cut short and is left out", journal_path));
    } else {
        if (s.resume) say(fmt::format("no journal '{}' to resume; starting it", journal_path));
        auto j = Journal::start(journal_path, identity, s.replace_journal);
        if (!j) return j.error();
        journal.emplace(std::move(*j));
    }

    // Used again after the timing, by the held-back checks, so those run under the same tolerances
    // and options as the search.
    ScreeningSetup setup{s.name, q, s.screen_reps, s.threshold, options.absolute, options, scratch, executor};
    setup.tolerance = s.tolerance;
    setup.per_entry_path = s.per_entry_path;
    for (const ProgramInput &in : s.inputs) setup.inputs.push_back(in.args);
    setup.values = s.values;
    Screening screening(setup, cache, *journal);
    // The journal's evaluations are judged again against the reference's value.
    if (earlier.ideal) screening.use_ideal(*earlier.ideal, earlier.ideal_per_input, earlier.ideal_layouts,
                                            earlier.ideal_units);
    // After use_ideal, because the adopted evaluations are judged against that reference value.
    screening.adopt(earlier.evaluations);
    // Read between the two adoptions, so that the known failures handed in by the caller are not
    // counted as the journal's.
    const std::size_t from_journal = screening.adopted();
    screening.adopt(s.known_failures);
    const int64_t accuracy_start = monotonic_ns(), accuracy_cpu = cpu_ns();
    // Turns an error of a later phase into the one to report. A fault of the cache comes first, as
    // the cause behind the rest; an error with no interruption passes unchanged; anything else
    // becomes the message that --resume continues, with the interrupted status.
    auto stopped = [&](const Error &e) -> Error {
        if (const auto f = cache.fault()) return *f;
        if (e.status() != exit_interrupted && !interrupted()) return e;
        return Error(fmt::format("interrupted: the journal '{}' holds what was evaluated; --resume continues",
                                 journal_path),
                     exit_interrupted);
    };
    std::vector<Assignment> landmark_assignments;
    for (const Landmark &l : landmarks) landmark_assignments.push_back(l.assignment);
    // Queued, not evaluated here: they join the next batch the search asks for, and the empty
    // evaluate() after the search runs them if no such batch came.
    screening.also_next(landmark_assignments);

    const std::size_t width = std::size_t(options.jobs);
    // The progress lines count the whole accuracy phase, not its batches.
    JobTally search;
    search.phase = strategy.phase;
    // Only a search of the whole product knows its total beforehand, 81 for four quantities; the
    // others give the progress lines an upper bound.
    if (strategy.whole_product && searched_over < 20) search.total = std::size_t(std::pow(3.0, double(searched_over)));
    search.bound = strategy.most_evaluations(q, space);
    // Optional so that it can be ended by hand: it spans the search, the landmarks, the restarts
    // and the raisings, and is reset before the timing starts.
    std::optional<JobScope> counting(std::in_place, search);
    const SearchOutcome outcome = strategy.run(q, space, screening, width);
    // The landmarks, if the search asked for nothing new after they were queued.
    const bool finished = outcome.completed && screening.evaluate({});
    // Asked before the interruption, so that a real fault is not reported as a search to resume.
    if (screening.fault()) return *screening.fault();
    if (!finished || interrupted()) return stopped(Error("interrupted", exit_interrupted));
    if (strategy.yields_minimal && !outcome.minimal)
        return Error("the reference does not pass its own threshold", exit_run_failed);

    // Other 1-minimal points, by delta debugging over other orders.
    std::vector<Assignment> minimal_points;
    // Declared outside the branch: with no restarts its lists are empty, and the merging and
    // counting below work unchanged.
    Restarts restarts;
    if (outcome.minimal) {
        minimal_points.push_back(*outcome.minimal);
        if (s.restarts > 0) {
            // The allowance grows with the first search: if that consulted 40 assignments, 120 is
            // passed. The points found so far go along too.
            restarts = restart_delta_debugging(q, screening, width, s.restarts, 3 * outcome.consulted.size(),
                                               minimal_points);
            if (screening.fault()) return *screening.fault();
            if (!restarts.completed || interrupted()) return stopped(Error("interrupted", exit_interrupted));
            minimal_points.insert(minimal_points.end(), restarts.minimal.begin(), restarts.minimal.end());
        }
    } else {
        // A strategy that ends without one minimal assignment leaves its passing ones, and the
        // minimal points are picked out of those.
        minimal_points = minimal_passing(q, outcome.passing);
    }
    // Their raisings, only as many as the candidates leave room for, those
    // that buy back the most accuracy first; one that fails makes room for
    // the next.
    const Raisings raisings = timed_raisings(q, minimal_points, s.candidates, screening, width, screening.evaluations());
    if (!raisings.completed) {
        if (screening.fault()) return *screening.fault();
        return stopped(Error("interrupted", exit_interrupted));
    }
    const std::vector<Assignment> &raised = raisings.consulted;
    std::vector<Assignment> passing = outcome.passing;
    // Adds what the restarts found passing, skipping those already listed, so no assignment is
    // offered twice as a candidate because of them.
    for (const auto &a : restarts.consulted)
        if (screening.passes(a) && std::find(passing.begin(), passing.end(), a) == passing.end()) passing.push_back(a);
    counting.reset();
    const auto candidates = candidates_to_time(q, minimal_points, raisings.passing, passing, s.candidates);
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
    // The timing has its machine to itself whatever --jobs the evaluations had.
    const std::shared_ptr<Executor> timing_executor = executor->alone();
    // The setup holds a bare pointer, so timing_executor must stay alive until the timing is over.
    timing_setup.executor = timing_executor.get();
    timing_setup.options.pin_cpu = s.pin;
    // The rules, the delta and the values are the screening's own, so a timed run is judged as the
    // evaluations were.
    timing_setup.rules = screening.rules();
    timing_setup.spec_delta = screening.delta();
    timing_setup.per_input = screening.per_input();
    timing_setup.inputs = setup.inputs;
    timing_setup.values = screening.values();
    timing_setup.tie = s.tie;
    // Not asked for: by the threads, and by how much of a run lies outside
    // the reference's kernel. The evaluations ran side by side, which
    // stretches their starts most; the least of them is the nearest to a
    // run alone.
    Metric metric = s.metric;
    std::string metric_from = "--metric";
    if (!s.metric_asked) {
        // May be null, and then a kernel time of 0 is passed on.
        const Evaluation *reference = screening.find(defaults_of(q));
        std::optional<int64_t> outside;
        // The least time outside the kernel over the usable evaluations: runs of 50 ms with 20 in
        // the kernel and 45 ms with 22 leave 30 and 23, so 23 is kept. Failed runs and those
        // without a kernel time are skipped, and the last condition keeps a difference from going
        // negative. With none left the value is 0.
        for (const Evaluation &e : screening.evaluations())
            if (!e.failure && e.kernel_ns > 0 && e.wall_ns >= e.kernel_ns)
                outside = std::min(outside.value_or(e.wall_ns - e.kernel_ns), e.wall_ns - e.kernel_ns);
        const MetricChoice c = default_metric(s.threads.count, reference ? reference->kernel_ns : 0, outside.value_or(0));
        metric = c.metric;
        metric_from = c.why;
    }
    timing_setup.metric = metric;
    // Filled by position, so the order must follow the fields of RaceSettings. The upper limit is
    // lifted to the asked runs when it lies below them: 10 runs with a maximum of 5 race with a
    // maximum of 10.
    timing_setup.race = {options.runs, std::max(s.max_runs, options.runs), s.time_budget, s.tie, metric,
                         options.warmup, s.firm_runs, s.cheap_seconds};
    timing_setup.confirm_rounds = s.confirm;
    timing_setup.cheap_confirm_seconds = s.cheap_confirm_seconds;
    timing_setup.context = context;
    // Timings from a resumed journal go in with the rows. The rows point at evaluations the
    // screening owns, so it must outlive them.
    auto timing = time_rows(rows_to_time(q, landmarks, candidates, outcome.minimal, screening), timing_setup, cache,
                            *journal, earlier.timings, screening.ideal());
    if (!timing) return timing.error();
    // An interrupted timing comes back as a value with a flag, not as an error, so it needs this
    // test of its own.
    if (timing->interrupted) return stopped(Error("interrupted", exit_interrupted));
    result.times.timing_wall_ns = monotonic_ns() - timing_start;
    if (!s.validation.empty() && timing->chosen) {
        // The chosen assignment goes first, the order the result promises, and the loop leaves it
        // out when it meets it again among the candidates.
        std::vector<Assignment> checked{timing->rows[*timing->chosen].assignment};
        for (const TimedRow &r : timing->rows)
            if (r.candidate && r.assignment != checked.front()) checked.push_back(r.assignment);
        std::vector<std::vector<std::string>> held_back;
        for (const ProgramInput &in : s.validation) held_back.push_back(in.args);
        auto checks = check_held_back(setup, cache, checked, held_back);
        if (!checks) return stopped(checks.error());
        result.held_back_checks = std::move(*checks);
    }
    result.times.total_wall_ns = monotonic_ns() - started;

    result.name = s.name;
    result.family = s.family;
    // For an annotated copy the result names the user's file as the source and the copy that was
    // searched as `annotated`.
    result.source = s.annotated_from.empty() ? s.source : s.annotated_from;
    if (!s.annotated_from.empty()) result.annotated = s.source;
    result.strategy = strategy.name;
    result.over = s.over;
    result.candidates = s.candidates;
    result.restarts = s.restarts;
    result.screen_reps = s.screen_reps;
    result.threshold = s.threshold;
    result.absolute = options.absolute;
    result.tie = s.tie;
    result.race = timing_setup.race;
    result.metric_from = metric_from;
    result.threads = s.threads;
    result.cores = s.cores;
    result.confirm_rounds = s.confirm;
    result.quantities = q;
    if (strategy.name == std::string_view("hierarchical")) {
        result.scopes = s.scopes;
        // Without blocks from a scopes file the count is that of the blocks made from the names.
        result.blocks = space.blocks.empty() ? name_blocks(q).size() : space.blocks.size();
    }
    result.ideal = screening.ideal();
    result.delta = screening.delta();
    result.tolerance = s.tolerance;
    for (const ProgramInput &in : s.inputs) result.inputs.push_back(in.line);
    result.rules = screening.rules();
    result.evaluations = screening.evaluations();
    result.minimal = outcome.minimal;
    result.other_minimal = restarts.minimal;
    result.landmarks = landmarks;
    // Moved, so `timing` must not be read after this; the rows are reached through the result.
    result.timing = std::move(*timing);
    // The rows pointed at the screening's evaluations, which end with this
    // function: they point at the result's copies instead.
    for (TimedRow &r : result.timing.rows) {
        if (!r.screening) continue;
        // Matched by assignment, since the copies have other addresses. The pointers hold while
        // result.evaluations is neither resized nor copied: moving the vector keeps its elements
        // where they are, but a copy of the result would still point into the one it was made
        // from.
        const auto e = std::find_if(result.evaluations.begin(), result.evaluations.end(),
                                    [&](const Evaluation &x) { return x.assignment == r.assignment; });
        r.screening = e == result.evaluations.end() ? nullptr : &*e;
    }
    result.options = options;
    result.context = std::move(context);
    result.journal = journal_path;
    TuneCounts &n = result.counts;
    n.evaluations = result.evaluations.size();
    n.from_journal = from_journal;
    // An evaluation is unused when neither the search, the landmarks, the raisings nor the
    // restarts asked for it and it was not read from the journal. The flags are added as 0 or 1.
    for (const Evaluation &e : result.evaluations) {
        n.failed += bool(e.failure);
        bool used = std::find(outcome.consulted.begin(), outcome.consulted.end(), e.assignment) != outcome.consulted.end();
        for (const auto &l : landmark_assignments) used |= l == e.assignment;
        used |= std::find(raised.begin(), raised.end(), e.assignment) != raised.end();
        used |= std::find(restarts.consulted.begin(), restarts.consulted.end(), e.assignment) != restarts.consulted.end();
        n.unused += !used && e.origin != Evaluation::Origin::journal;
    }
    n.restarts = restarts.done;
    // Counts only what the restarts added: of 30 they consulted, 12 of them known to the first
    // search, 18 count.
    for (const auto &a : restarts.consulted)
        n.restart_evaluations +=
            std::find(outcome.consulted.begin(), outcome.consulted.end(), a) == outcome.consulted.end();
    n.compilations = cache.compilations();
    n.cache_hits = cache.hits();
    n.unit_compilations = cache.unit_compilations();
    n.units_reused = cache.units_reused();
    // A program timed last may have deleted it after its last line.
    journal->keep_at_path();

    return result;
}

}  // namespace covrun
