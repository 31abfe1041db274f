// covrun tune: searches the precision assignments of a program in tunable
// form (a built-in family or the caller's own source) for the fastest one
// whose result stays within a threshold of the reference's.
#include "base/files.h"
#include "base/paths.h"
#include "commands/commands.h"
#include "export/tune_exports.h"
#include "report/result_table.h"
#include "run/process.h"
#include "tune/toolchain.h"
#include "tune/tune_report.h"
#include "tune/tuner.h"
#include "values/value_parse.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sched.h>
#include <sstream>

namespace covrun {

namespace {

namespace fs = std::filesystem;

// The command line of `covrun tune`. Several defaults are values that the parser's range checks
// refuse, such as -1 or 0, so the code can tell an option that was left out from one that was
// given. subject_of reads what to build, and tune reads how to search and time it.
struct TuneOptions {
    std::string family, source;
    std::vector<std::string> cflags, ldflags;  // each split at white space, in the order given
    std::string cc = "cc", cxx = "c++", fc = "gfortran";
    std::string threshold = "1e-6";
    std::string strategy = "dd";
    std::vector<std::string> over;
    std::size_t candidates = 12;
    std::string landmarks;
    int jobs = 0;             // 0: one per core
    int runs = 4;
    int screen_reps = -1;     // -1: 1 for the families, the full build for a source
    std::string cache_dir, journal, emit, json, plot;
    bool resume = false;
    // How the timed ones are compared and chosen.
    double tie = kDefaultTie;
    std::string metric = "kernel";
    int max_runs = 0, confirm = -1;  // 0, -1: three and twice --runs
    double time_budget = 0;
    std::size_t restarts = 2;
};

// Each name is also a file stem: subject_of looks for NAME.cpp and NAME.landmarks in the family
// directory. A new family needs both files, and its name in the messages that list the families.
const char *const kFamilies[] = {"curvelen", "sinquad"};

// Counts the CPUs this process may use, not those of the machine: under a mask of 4 CPUs on a node
// of 64 it gives 4. If the mask cannot be read, the answer is 1.
int core_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return 1;
}

// What is tuned and how it is compiled.
Outcome<TuneRequest> subject_of(const TuneOptions &o, const std::string &lib_dir) {
    // The two emptiness tests are equal when both options are given or neither is, so one
    // comparison refuses both cases.
    if (o.family.empty() == o.source.empty()) return Error("give either --family curvelen|sinquad or --source FILE");
    const auto tree = find_tune_tree();
    if (!tree) return tree.error();
    TuneRequest s;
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
        // Settled together with the later test for a positive number. A family without
        // --screen-reps gets 1, with 0 it stays unset and means full builds, and with 5 it becomes
        // 5. A source without the option stays unset.
        s.screen_reps = o.screen_reps < 0 ? std::optional<int>(1) : std::nullopt;
        const auto cxx = find_program(o.cxx);
        if (!cxx) return cxx.error().within("--cxx");
        s.toolchain.compiler = *cxx;
    } else {
        if (!fs::is_regular_file(o.source, ec)) return Error(fmt::format("--source '{}' is not a file", o.source));
        // Made absolute so that the path means the same file whatever directory the compiler is
        // started in.
        s.source = fs::absolute(o.source, ec).lexically_normal().string();
        s.name = fs::path(o.source).stem().string();
        const auto language = language_of(o.source);
        if (!language) return language.error();
        s.toolchain.language = *language;
        s.toolchain.include_dirs = tree->program_includes;
        // The language found from the source picks one of the three compilers, and the error below
        // names the matching option, so the caller knows which one to correct.
        const std::string &chosen = *language == Language::c ? o.cc : *language == Language::cxx ? o.cxx : o.fc;
        const auto compiler = find_program(chosen);
        if (!compiler)
            return compiler.error().within(*language == Language::c ? "--cc" : *language == Language::cxx ? "--cxx" : "--fc");
        s.toolchain.compiler = *compiler;
    }
    if (o.screen_reps > 0) s.screen_reps = o.screen_reps;
    // Replaces the family's own landmarks file; the two are not merged.
    if (!o.landmarks.empty()) s.landmarks = o.landmarks;
    // Each --cflags text can hold several flags. They are appended in the order given, which
    // matters because a later compiler flag often overrides an earlier one.
    for (const auto &flags : o.cflags)
        for (auto &f : split_flags(flags)) s.toolchain.cflags.push_back(std::move(f));
    for (const auto &flags : o.ldflags)
        for (auto &f : split_flags(flags)) s.toolchain.ldflags.push_back(std::move(f));
    return s;
}

// Works in three stages: check the options and outputs, run the search, then report it. What can
// be refused is refused before run_tune, because a search may build and run many programs.
Outcome<int> tune(const TuneOptions &o, const ExperimentSettings &settings, bool top_jobs_given) {
    if (o.strategy != "dd" && o.strategy != "exhaustive")
        return Error(fmt::format("--strategy '{}': dd or exhaustive", o.strategy));
    if (!o.over.empty() && o.strategy != "exhaustive") return Error("--over names the quantities of --strategy exhaustive");
    // The threshold is tested for finiteness as a double as well: 1e400 fits an x87 long double
    // but becomes infinite as a double and is refused. The negated comparison also catches a NaN.
    const auto threshold = parse_extended(o.threshold);
    if (!threshold || !(threshold->value >= 0) || !std::isfinite(double(threshold->value)))
        return Error(fmt::format("--threshold '{}' is not a non-negative number", o.threshold));

    // The shared checks of the measuring commands: the library directory, --pin.
    ExperimentSettings shared = settings;
    // Changed in a copy, so the shared settings keep the caller's number. The checks see one job,
    // and the real number is put in once they have passed.
    shared.options.jobs = 1;
    const auto ready = finish_options(shared);
    if (!ready) return ready.error();
    ExperimentOptions options = ready->options;
    // tune's own --jobs wins, then a --jobs given before the subcommand, then the core count.
    // `covrun --jobs 8 tune --jobs 2` uses 2.
    options.jobs = o.jobs > 0 ? o.jobs : top_jobs_given ? settings.options.jobs : core_count();
    options.runs = o.runs;
    options.tolerance = threshold->value;
    options.thresholds = {threshold->value};
    // Pinned, the timed runs; the accuracy evaluations run side by side.
    const std::optional<int> pin = options.pin_cpu;
    // The pin is taken out of the options and handed over separately as request.pin. Left in, it
    // would also reach the side-by-side evaluations and put them all on one CPU.
    options.pin_cpu.reset();
    if (options.lib_dir.empty()) return Error("cannot find liblog.so beside covrun; give --lib-dir DIR");
    {
        // Collects the problems with the working directory and the four outputs, so that the
        // caller sees them together rather than one per attempt.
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

    // Called after lib_dir was made absolute, since the toolchain keeps a copy of that path.
    auto subject = subject_of(o, options.lib_dir);
    if (!subject) return subject.error();
    TuneRequest &request = *subject;

    request.strategy = o.strategy;
    request.over = o.over;
    request.candidates = o.candidates;
    request.threshold = threshold->value;
    request.absolute = options.absolute;
    request.options = options;
    request.pin = pin;
    request.tie = o.tie;
    const auto metric = metric_named(o.metric);
    if (!metric) return Error(fmt::format("--metric '{}': kernel, cpu or cycles", o.metric));
    request.metric = *metric;
    // Only a local race needs the counters of this machine. With Slurm the timed runs happen on
    // the nodes, so a login node without counters is no reason to refuse.
    if (*metric == Metric::cycles && settings.executor.kind != "slurm")
        if (const auto why = counters_unavailable())
            return Error(fmt::format("--metric cycles: this machine counts no cycles ({}); use --metric kernel or cpu",
                                     *why));
    // With --runs 4 the default is 12 rounds. Only an explicit --max-runs can fall below --runs
    // and meet the error that follows.
    request.max_runs = o.max_runs > 0 ? o.max_runs : 3 * o.runs;
    if (request.max_runs < o.runs)
        return Error(fmt::format("--max-runs {} is fewer than --runs {}", request.max_runs, o.runs));
    request.time_budget = o.time_budget;
    request.restarts = o.restarts;
    // Here 0 is a real choice, no confirming rounds, so the test is >= 0 and the unset value is
    // -1. With --runs 4 the default is 8.
    request.confirm = o.confirm >= 0 ? o.confirm : 2 * o.runs;
    request.cache_dir = o.cache_dir;
    // The nodes run the programs built into it: it goes where every node sees it.
    if (request.cache_dir.empty() && settings.executor.kind == "slurm")
        request.cache_dir = (fs::path(settings.executor.slurm.dir) / "build-cache").string();
    request.journal = o.journal;
    request.resume = o.resume;
    // With --executor slurm the checks of Slurm come before anything is built.
    auto executor = make_executor(settings.executor, options);
    if (!executor) return executor.error();
    // The request only borrows the executor. The local variable owns it and must live until
    // run_tune has returned.
    request.executor = executor->get();
    install_interrupt_handler();
    const auto searched = run_tune(request);
    if (!searched) return searched.error();
    const TuneResult &result = *searched;
    const auto &q = result.quantities;
    const TuneCounts &n = result.counts;

    // The table goes out before any file is written, so a full disk or a bad path does not cost
    // the caller the result of the search.
    write_tune_table(result, std::cout);
    std::cout.flush();
    for (const Warning &w : tune_warnings(result))
        say("warning: " + (w.program ? *w.program + ": " : std::string()) + w.message);

    std::optional<Error> unwritten;
    // Remembers a failed write instead of returning, so the remaining outputs are still tried.
    // Later errors are joined to the first, and an empty path means that the output was not asked
    // for.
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
        // Drawn in memory first, so that the plot goes through the same write_out and error
        // handling as the other files.
        std::ostringstream svg;
        write_tune_plot(result, svg);
        write_out(o.plot, svg.str());
    }
    if (!o.emit.empty()) {
        // The search can end without a choice. That counts as a failed run rather than a wrong
        // option, hence the explicit exit status on the error.
        if (!result.timing.chosen) {
            const Error e("--emit: no assignment was chosen", exit_run_failed);
            if (unwritten) unwritten->also(e);
            else unwritten = e;
        } else {
            // chosen is an index into rows, not a row, and must be tested for a value before it is
            // used.
            const TimedRow &c = result.timing.rows[*result.timing.chosen];
            write_out(o.emit, configuration_header(q, c.assignment,
                                                   fmt::format("{} chosen by covrun tune at {} {}: {}", result.name,
                                                               options.absolute ? "absolute" : "relative",
                                                               threshold_label(threshold->value),
                                                               compact(q, c.assignment))));
        }
    }
    // A failure may be counted in the search or stand only in a row of the race, so both are
    // looked at.
    bool failed = n.failed > 0;
    for (const TimedRow &r : result.timing.rows) failed |= bool(r.failure);
    // One exit status has to cover both kinds of trouble. If only writing failed, that error is
    // returned; if evaluations failed too, it is printed here and the status for failed runs wins.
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
    // The lambda asks whether the top-level --jobs was given only when it runs, after parsing. It
    // holds cli and the settings by reference, so both must still exist then.
    CLI::App &app = cli.add(
        "tune",
        "Search the precision assignments of a program in tunable form for the fastest one within a threshold",
        [o, &settings, &cli]() -> Outcome<int> { return tune(*o, settings, cli.top().count("--jobs") > 0); });
    app.add_option("--family", o->family, "A built-in family in tunable form: curvelen or sinquad");
    app.add_option("--source", o->source, "Your program in tunable form (.c, .cpp, .F90, ...), compiled with liblog");
    app.add_option("--cflags", o->cflags, "Compiler flags, after covrun's own (split at white space; repeatable)");
    app.add_option("--ldflags", o->ldflags, "Linker flags, after -llog (split at white space; repeatable)");
    app.add_option("--cc", o->cc, "C compiler")->capture_default_str();
    app.add_option("--cxx", o->cxx, "C++ compiler (also for the families)")->capture_default_str();
    app.add_option("--fc", o->fc, "Fortran compiler")->capture_default_str();
    app.add_option("--threshold", o->threshold,
                   "Largest error that passes: a fraction of |reference value|, or with --absolute the delta itself")
        ->capture_default_str();
    // Bound to the shared settings, from where it reaches the request by way of finish_options.
    app.add_flag("--absolute", settings.options.absolute, "The threshold is an absolute delta");
    app.add_option("--strategy", o->strategy, "dd (delta debugging to a 1-minimal assignment) or exhaustive")
        ->capture_default_str();
    app.add_option("--over", o->over, "Quantities of an exhaustive search (default: all)")->delimiter(',');
    app.add_option("--candidates", o->candidates, "Passing assignments timed besides the reference, at most")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--landmarks", o->landmarks,
                   "Named assignments to compare with, one per line: name q=precision ... (the families have theirs)");
    // The range starts at 0, so the -1 that stands for "not given" cannot be typed.
    app.add_option("--screen-reps", o->screen_reps,
                   "Build the accuracy evaluations with COVTUNE_REPS=N (default: 1 for the families; 0: full builds)")
        ->check(CLI::Range(0, 1000000000));
    app.add_option("--runs", o->runs,
                   "Rounds of the race before an assignment may be dropped as slower or the choice made")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--warmup", settings.options.warmup, "Warm-up runs of every timed assignment")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    app.add_option("--timeout", settings.options.timeout_seconds, "Seconds a run may take before it is killed (0: none)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // Without a shown default, because the stored 0 only means that the number is worked out
    // later; the range keeps a caller from giving 0.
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
    // How the timed ones are compared and chosen.
    app.add_option("--tie", o->tie,
                   "Two timed assignments are equivalent when the 95% interval of their ratio lies within 1 ± this; "
                   "one with fewer lowered quantities then replaces the fastest")
        ->check(CLI::Range(0.0, 0.5))
        ->capture_default_str();
    app.add_option("--max-runs", o->max_runs, "Rounds of the race at most (default: 3 x --runs)")
        ->check(CLI::Range(1, 100000));
    app.add_option("--time-budget", o->time_budget,
                   "Seconds the race may take; it then ends after the round that spent them (default: no limit)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--confirm", o->confirm,
                   "Fresh rounds of the reference and the chosen one, for its speedup (default: 2 x --runs; 0: none)")
        ->check(CLI::Range(0, 100000));
    app.add_option("--restarts", o->restarts,
                   "Delta debugging again over this many other orders of the quantities, for other 1-minimal "
                   "assignments (they consult at most 3 times as many as the first search)")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    // The parser's list and metric_named must accept the same names; a metric added to only one of
    // them is refused by the other.
    app.add_option("--metric", o->metric, "What timed runs are compared by: kernel, cpu or cycles")
        ->check(CLI::IsMember({"kernel", "cpu", "cycles"}))
        ->capture_default_str();
    add_pin_option(app, settings);
    add_executor_options(app, settings.executor);
}

}  // namespace covrun
