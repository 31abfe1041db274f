// covrun tune: searches the precision assignments of a program in tunable
// form (a built-in family or the caller's own source) for the fastest one
// whose result stays within a threshold of the reference's.
#include "base/files.h"
#include "base/paths.h"
#include "commands/commands.h"
#include "export/tune_exports.h"
#include "report/result_table.h"
#include "run/experiment.h"
#include "run/process.h"
#include "run/suite.h"
#include "tune/build_cache.h"
#include "tune/journal.h"
#include "tune/landmarks.h"
#include "tune/quantity_listing.h"
#include "tune/screening.h"
#include "tune/search.h"
#include "tune/timing.h"
#include "tune/toolchain.h"
#include "tune/tune_report.h"
#include "values/value_parse.h"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>

namespace covrun {

namespace {

namespace fs = std::filesystem;

struct TuneOptions {
    std::string family, source;
    std::string cflags, ldflags;
    std::string cc = "cc", cxx = "c++", fc = "gfortran";
    std::string threshold = "1e-6";
    std::string strategy = "dd";
    std::vector<std::string> over;
    std::size_t candidates = 16;
    std::string landmarks;
    int jobs = 0;             // 0: one per core
    int screen_reps = -1;     // -1: 1 for the families, the full build for a source
    std::string cache_dir, journal, emit, json, plot;
    bool resume = false;
};

const char *const kFamilies[] = {"curvelen", "sinquad"};

int core_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return 1;
}

int64_t cpu_ns() {
    int64_t total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        for (const timeval &t : {u.ru_utime, u.ru_stime}) total += int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_usec) * 1000;
    }
    return total;
}

// What is tuned and how it is compiled.
struct Subject {
    std::string name, family, source, landmarks;
    Toolchain toolchain;
    std::optional<int> screen_reps;
};

Outcome<Subject> subject_of(const TuneOptions &o, const std::string &lib_dir) {
    if (o.family.empty() == o.source.empty()) return Error("give either --family curvelen|sinquad or --source FILE");
    const auto tree = find_tune_tree();
    if (!tree) return tree.error();
    Subject s;
    s.toolchain.lib_dir = lib_dir;
    std::error_code ec;
    if (!o.family.empty()) {
        bool known = false;
        for (const char *f : kFamilies) known |= o.family == f;
        if (!known) return Error(fmt::format("--family '{}': the built-in families are curvelen and sinquad", o.family));
        s.name = s.family = o.family;
        s.source = (fs::path(tree->family_dir) / (o.family + ".cpp")).string();
        s.landmarks = (fs::path(tree->family_dir) / (o.family + ".landmarks")).string();
        s.toolchain.family = true;
        s.toolchain.language = Language::cxx;
        s.toolchain.include_dirs = tree->family_includes;
        s.screen_reps = o.screen_reps < 0 ? std::optional<int>(1) : std::nullopt;
        const auto cxx = find_program(o.cxx);
        if (!cxx) return cxx.error().within("--cxx");
        s.toolchain.compiler = *cxx;
    } else {
        if (!fs::is_regular_file(o.source, ec)) return Error(fmt::format("--source '{}' is not a file", o.source));
        s.source = fs::absolute(o.source, ec).lexically_normal().string();
        s.name = fs::path(o.source).stem().string();
        const auto language = language_of(o.source);
        if (!language) return language.error();
        s.toolchain.language = *language;
        s.toolchain.include_dirs = tree->program_includes;
        const std::string &chosen = *language == Language::c ? o.cc : *language == Language::cxx ? o.cxx : o.fc;
        const auto compiler = find_program(chosen);
        if (!compiler)
            return compiler.error().within(*language == Language::c ? "--cc" : *language == Language::cxx ? "--cxx" : "--fc");
        s.toolchain.compiler = *compiler;
    }
    if (o.screen_reps > 0) s.screen_reps = o.screen_reps;
    if (!o.landmarks.empty()) s.landmarks = o.landmarks;
    s.toolchain.cflags = split_flags(o.cflags);
    s.toolchain.ldflags = split_flags(o.ldflags);
    return s;
}

// The quantities and the files the source includes, from the preprocessor.
Outcome<Listing> list_quantities(const Subject &s, const std::string &scratch) {
    ProcessRequest req;
    req.program = s.toolchain.compiler;
    req.args = listing_args(s.toolchain, s.source);
    req.work_dir = ".";
    req.stdout_file = scratch + "/listing.i";
    req.stderr_file = scratch + "/listing.err";
    req.timeout_seconds = 300;
    const ProcessResult r = run_process(req);
    if (r.outcome == ProcessResult::Outcome::interrupted) return Error("interrupted", exit_interrupted);
    if (!r.ok()) {
        const auto err = read_file(req.stderr_file);
        return Error(fmt::format("cannot list the quantities of '{}': the preprocessor {}{}", s.source,
                                 describe(r, req.timeout_seconds), err && !err->empty() ? ":\n" + *err : ""));
    }
    const auto text = read_file(req.stdout_file);
    if (!text) return text.error().within("cannot read the preprocessed source");
    auto listing = parse_listing(*text);
    if (!listing) return listing.error().within(s.source);
    return listing;
}

Outcome<int> tune(const TuneOptions &o, const ExperimentSettings &settings, bool top_jobs_given) {
    const int64_t started = monotonic_ns();
    if (o.strategy != "dd" && o.strategy != "exhaustive")
        return Error(fmt::format("--strategy '{}': dd or exhaustive", o.strategy));
    if (!o.over.empty() && o.strategy != "exhaustive") return Error("--over names the quantities of --strategy exhaustive");
    const auto threshold = parse_extended(o.threshold);
    if (!threshold || !(threshold->value >= 0) || !std::isfinite(double(threshold->value)))
        return Error(fmt::format("--threshold '{}' is not a non-negative number", o.threshold));

    // The shared checks of the measuring commands: the library directory, --pin.
    ExperimentSettings shared = settings;
    shared.options.jobs = 1;
    const auto ready = finish_options(shared);
    if (!ready) return ready.error();
    ExperimentOptions options = ready->options;
    options.jobs = o.jobs > 0 ? o.jobs : top_jobs_given ? settings.options.jobs : core_count();
    options.tolerance = threshold->value;
    options.thresholds = {threshold->value};
    // Pinned, the timed runs; the accuracy evaluations run side by side.
    const std::optional<int> pin = options.pin_cpu;
    options.pin_cpu.reset();
    if (options.lib_dir.empty()) return Error("cannot find liblog.so beside covrun; give --lib-dir DIR");
    {
        std::optional<Error> problems;
        auto problem = [&](const Error &e) {
            if (problems) problems->also(e);
            else problems = e;
        };
        if (!options.work_dir.empty())
            if (const Status d = check_directory(options.work_dir); !d)
                problem(d.error().within("--work-dir '" + options.work_dir + "'"));
        const std::pair<const char *, const std::string *> outputs[] = {
            {"--json", &o.json}, {"--plot", &o.plot}, {"--emit", &o.emit}, {"--journal", &o.journal}};
        for (const auto &[option, path] : outputs)
            if (!path->empty())
                if (const Status f = check_output_file(*path); !f)
                    problem(f.error().within(fmt::format("{} '{}'", option, *path)));
        if (problems) return *problems;
    }
    std::error_code ec;
    options.lib_dir = fs::absolute(options.lib_dir, ec).string();
    if (!fs::exists(fs::path(options.lib_dir) / "liblog.so", ec))
        return Error(fmt::format("--lib-dir '{}' holds no liblog.so", options.lib_dir));

    const auto subject = subject_of(o, options.lib_dir);
    if (!subject) return subject.error();
    const Subject &s = *subject;

    // With --executor slurm the checks of Slurm come before anything is built.
    auto executor = make_executor(settings.executor, options);
    if (!executor) return executor.error();
    install_interrupt_handler();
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
    const auto over = quantity_indices(q, o.over);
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
    identity.threshold = threshold->value;
    identity.absolute = options.absolute;
    identity.screen_reps = s.screen_reps;
    identity.quantities = q;

    const std::string journal_path = o.journal.empty() ? s.name + ".tune.jsonl" : o.journal;
    JournalContents earlier;
    std::optional<Journal> journal;
    if (o.resume && fs::exists(journal_path, ec)) {
        auto j = Journal::resume(journal_path, identity, earlier);
        if (!j) return j.error();
        journal.emplace(std::move(*j));
        if (earlier.torn_lines) say(fmt::format("{}: its last line was cut short and is left out", journal_path));
    } else {
        if (o.resume) say(fmt::format("no journal '{}' to resume; starting it", journal_path));
        auto j = Journal::start(journal_path, identity);
        if (!j) return j.error();
        journal.emplace(std::move(*j));
    }

    std::string cache_dir = o.cache_dir;
    // The nodes run the programs built into it: it goes where every node sees it.
    if (cache_dir.empty() && settings.executor.kind == "slurm")
        cache_dir = (fs::path(settings.executor.slurm.dir) / "build-cache").string();
    if (cache_dir.empty()) {
        const auto found = default_cache_dir();
        if (!found) return found.error();
        cache_dir = *found;
    }
    BuildCache cache(fs::absolute(cache_dir, ec).string(), s.toolchain, s.source, *inputs, q, s.name);
    if (const Status p = cache.prepare(); !p) return p.error();

    ScreeningSetup setup{s.name, q, s.screen_reps, threshold->value, options.absolute, options, scratch, executor->get()};
    Screening screening(setup, cache, *journal);
    screening.adopt(earlier.evaluations);
    const int64_t accuracy_start = monotonic_ns(), accuracy_cpu = cpu_ns();
    auto stopped = [&](const Error &e) -> Outcome<int> {
        if (e.status() != exit_interrupted && !interrupted()) return e;
        say(fmt::format("interrupted: the journal '{}' holds what was evaluated; --resume continues", journal_path));
        return exit_interrupted;
    };
    if (earlier.ideal) screening.use_ideal(*earlier.ideal);
    std::vector<Assignment> landmark_assignments;
    for (const Landmark &l : landmarks) landmark_assignments.push_back(l.assignment);
    screening.also_next(landmark_assignments);

    const std::size_t width = std::size_t(options.jobs);
    const SearchOutcome outcome =
        o.strategy == "dd" ? delta_debug(q, screening, width) : exhaustive(q, *over, screening, width);
    // The landmarks, if the search asked for nothing new after they were queued.
    const bool finished = outcome.completed && screening.evaluate({});
    if (screening.fault()) return *screening.fault();
    if (!finished || interrupted()) return stopped(Error("interrupted", exit_interrupted));
    if (o.strategy == "dd" && !outcome.minimal)
        return Error("the reference does not pass its own threshold", exit_run_failed);

    std::vector<Assignment> neighbours;
    if (outcome.minimal) {
        const auto up = raised_neighbours(q, *outcome.minimal);
        if (!screening.evaluate(up)) {
            if (screening.fault()) return *screening.fault();
            return stopped(Error("interrupted", exit_interrupted));
        }
        for (const auto &a : up)
            if (screening.passes(a)) neighbours.push_back(a);
    }
    const auto candidates = timing_candidates(q, outcome, neighbours, o.candidates);
    TuneResult result;
    result.times.accuracy_wall_ns = monotonic_ns() - accuracy_start;
    result.times.accuracy_cpu_ns = cpu_ns() - accuracy_cpu;
    result.times.jobs = options.jobs;

    const int64_t timing_start = monotonic_ns();
    TimingSetup timing_setup{s.name, q, threshold->value, options.absolute, options, executor->get()};
    timing_setup.options.pin_cpu = pin;
    auto timing = time_rows(rows_to_time(q, landmarks, candidates, outcome.minimal, screening), timing_setup, cache,
                            *journal, earlier.timings, screening.ideal());
    if (!timing) return timing.error();
    if (timing->interrupted) return stopped(Error("interrupted", exit_interrupted));
    result.times.timing_wall_ns = monotonic_ns() - timing_start;
    result.times.total_wall_ns = monotonic_ns() - started;

    result.name = s.name;
    result.family = s.family;
    result.source = s.source;
    result.strategy = o.strategy;
    result.threshold = threshold->value;
    result.absolute = options.absolute;
    result.quantities = q;
    result.ideal = screening.ideal();
    result.delta = screening.delta();
    result.evaluations = screening.evaluations();
    result.minimal = outcome.minimal;
    result.landmarks = landmarks;
    result.timing = std::move(*timing);
    result.options = options;
    result.journal = journal_path;
    TuneCounts &n = result.counts;
    n.evaluations = result.evaluations.size();
    n.from_journal = screening.adopted();
    for (const Evaluation &e : result.evaluations) {
        n.failed += bool(e.failure);
        bool used = std::find(outcome.consulted.begin(), outcome.consulted.end(), e.assignment) != outcome.consulted.end();
        for (const auto &l : landmark_assignments) used |= l == e.assignment;
        for (const auto &a : outcome.minimal ? raised_neighbours(q, *outcome.minimal) : std::vector<Assignment>{})
            used |= a == e.assignment;
        n.unused += !used && e.origin != Evaluation::Origin::journal;
    }
    n.compilations = cache.compilations();
    n.cache_hits = cache.hits();

    write_tune_table(result, std::cout);
    std::cout.flush();

    std::optional<Error> unwritten;
    auto write_out = [&](const std::string &path, const std::string &bytes) {
        if (path.empty()) return;
        if (const Status w = write_file(path, bytes); !w) {
            const Error e = w.error().within(fmt::format("cannot write '{}'", path));
            if (unwritten) unwritten->also(e);
            else unwritten = e;
        }
    };
    write_out(o.json, tune_json(result).dump(2) + "\n");
    if (!o.plot.empty()) {
        std::ostringstream svg;
        write_tune_plot(result, svg);
        write_out(o.plot, svg.str());
    }
    if (!o.emit.empty()) {
        if (!result.timing.chosen) {
            const Error e("--emit: no assignment was chosen", exit_run_failed);
            if (unwritten) unwritten->also(e);
            else unwritten = e;
        } else {
            const TimedRow &c = result.timing.rows[*result.timing.chosen];
            write_out(o.emit, configuration_header(q, c.assignment,
                                                   fmt::format("{} chosen by covrun tune at {} {}: {}", s.name,
                                                               options.absolute ? "absolute" : "relative",
                                                               threshold_label(threshold->value),
                                                               compact(q, c.assignment))));
        }
    }
    bool failed = n.failed > 0;
    for (const TimedRow &r : result.timing.rows) failed |= bool(r.failure);
    if (unwritten) {
        if (!failed) return *unwritten;
        report(*unwritten);
    }
    if (failed) {
        say("some evaluations failed (see above and the journal); the search went on without them");
        return exit_run_failed;
    }
    return exit_ok;
}

}  // namespace

void add_tune_command(CommandLine &cli) {
    auto o = std::make_shared<TuneOptions>();
    ExperimentSettings &settings = cli.settings();
    CLI::App &app = cli.add(
        "tune",
        "Search the precision assignments of a program in tunable form for the fastest one within a threshold",
        [o, &settings, &cli]() -> Outcome<int> { return tune(*o, settings, cli.top().count("--jobs") > 0); });
    app.add_option("--family", o->family, "A built-in family in tunable form: curvelen or sinquad");
    app.add_option("--source", o->source, "Your program in tunable form (.c, .cpp, .F90, ...), compiled with liblog");
    app.add_option("--cflags", o->cflags, "Compiler flags for --source, after covrun's own (split at white space)");
    app.add_option("--ldflags", o->ldflags, "Linker flags for --source, after -llog (split at white space)");
    app.add_option("--cc", o->cc, "C compiler")->capture_default_str();
    app.add_option("--cxx", o->cxx, "C++ compiler (also for the families)")->capture_default_str();
    app.add_option("--fc", o->fc, "Fortran compiler")->capture_default_str();
    app.add_option("--threshold", o->threshold,
                   "Largest error that passes: a fraction of |reference value|, or with --absolute the delta itself")
        ->capture_default_str();
    app.add_flag("--absolute", settings.options.absolute, "The threshold is an absolute delta");
    app.add_option("--strategy", o->strategy, "dd (delta debugging to a 1-minimal assignment) or exhaustive")
        ->capture_default_str();
    app.add_option("--over", o->over, "Quantities of an exhaustive search (default: all)")->delimiter(',');
    app.add_option("--candidates", o->candidates, "Passing assignments timed besides the reference, at most")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--landmarks", o->landmarks,
                   "Named assignments to compare with, one per line: name q=precision ... (the families have theirs)");
    app.add_option("--screen-reps", o->screen_reps,
                   "Build the accuracy evaluations with COVTUNE_REPS=N (default: 1 for the families; 0: full builds)")
        ->check(CLI::Range(0, 1000000000));
    app.add_option("--runs", settings.options.runs, "Measured runs of every timed assignment")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--warmup", settings.options.warmup, "Warm-up runs of every timed assignment")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    app.add_option("--timeout", settings.options.timeout_seconds, "Seconds a run may take before it is killed (0: none)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--jobs,-j", o->jobs, "Builds and accuracy evaluations at the same time (default: one per core)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--lib-dir", settings.options.lib_dir, "Directory holding liblog.so");
    app.add_option("--work-dir", settings.options.work_dir,
                   "Directory in which the private working directories of the runs are made (default: $TMPDIR)");
    app.add_flag("--keep", settings.options.keep, "Keep the working directories");
    app.add_option("--cache-dir", o->cache_dir, "The build cache (default: $XDG_CACHE_HOME/covlog/tune)");
    app.add_option("--journal", o->journal, "The search's journal, JSON Lines (default: NAME.tune.jsonl)");
    app.add_flag("--resume", o->resume, "Continue the search in the journal");
    app.add_option("--json", o->json, "Write the search as JSON to FILE");
    app.add_option("--plot", o->plot, "Draw error against speedup as SVG to FILE");
    app.add_option("--emit", o->emit, "Write the chosen assignment as a configuration header to FILE");
    app.add_flag("--quiet,-q", settings.quiet, "No progress on standard error");
    add_pin_option(app, settings);
    add_executor_options(app, settings.executor);
}

}  // namespace covrun
