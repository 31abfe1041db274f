// covrun tune: searches the precision assignments of a program in tunable
// form (a built-in family or the caller's own source) for the fastest one
// whose result stays within a threshold of the reference's.
#include "base/files.h"
#include "base/paths.h"
#include "base/text_table.h"
#include "commands/command_line.h"
#include "commands/annotator.h"
#include "commands/commands.h"
#include "commands/experiment_settings.h"
#include "commands/tolerance_options.h"
#include "commands/value_options.h"
#include "export/tune_exports.h"
#include "report/result_table.h"
#include "run/plan.h"
#include "run/process.h"
#include "tune/build_cache.h"
#include "tune/program_threads.h"
#include "tune/scopes.h"
#include "tune/strategies.h"
#include "tune/toolchain.h"
#include "tune/tune_report.h"
#include "tune/tuner.h"
#include "tune/validation.h"
#include "run/shell_words.h"
#include "values/value_parse.h"
#include "tunable_families.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sched.h>
#include <unistd.h>

namespace covrun {

namespace {

namespace fs = std::filesystem;

// The race's wall time under which it may go past --runs + 2 rounds, when
// --max-runs is not given.
constexpr double kCheapRaceSeconds = 10;
// The confirmation's, when --confirm is not given: small enough that a
// program of a second a run (a family) keeps its --runs + 2 rounds, while
// one of milliseconds gets up to 3 times that, until its interval is narrow.
constexpr double kCheapConfirmSeconds = 3;

struct TuneOptions {
    std::string family;
    std::vector<std::string> sources;          // compiled one by one, linked together
    UserBuildOptions user;                     // the program's own build
    std::vector<std::string> cflags, ldflags;  // each split at white space, in the order given
    std::vector<std::string> cxxflags, fflags;
    std::string cc = "cc", cxx = "c++", fc = "gfortran";
    std::string threshold = "1e-6";
    std::string strategy;  // empty: by the number of quantities
    std::vector<std::string> over;
    std::string reference;           // a raised reference, or empty
    std::vector<std::string> fixed;  // quantities kept at the reference
    std::string scopes;              // a scopes file, or empty: looked for beside the sources
    std::size_t candidates = 4;
    std::string landmarks;
    int jobs = 0;             // 0: one per core, or cores / threads
    int threads = 0;          // --threads; 0: OMP_NUM_THREADS, else 1
    int runs = 6;             // the fewest whose exact interval can show anything
    int screen_reps = -1;     // -1: 1 for the families, the full build for a source
    std::string cache_dir, journal;
    std::vector<std::string> outputs = std::vector<std::string>(tune_exporters().size());  // as tune_exporters() lists them
    bool resume = false;
    bool yes = false;  // an exhaustive search of any size
    // Tolerances, inputs and values, beyond the threshold.
    ToleranceOptions tolerance;
    std::vector<std::string> inputs, validate;
    std::string inputs_file, validate_file;
    ValueOptions values;
    bool annotate = false;
    std::string annotated_from;  // set for the copy --annotate tunes: the user's file or tree
    std::vector<std::string> annotate_excludes;  // of the --src tree, copied as they are
    std::vector<std::string> unlisted;           // globs of the tree's files that hold no quantity
    // How the timed ones are compared and chosen.
    double tie = kDefaultTie;
    std::string metric = "auto";  // by the program's threads
    int max_runs = 0, confirm = -1;  // 0, -1: --runs + 2 both
    double time_budget = 0;
    std::size_t restarts = 0;
};

// The default journal, named after what the search is, so that a search at
// another threshold or with another strategy keeps a journal of its own:
// trapezoid.rel-1e-6.tune.jsonl in the build cache's journals folder,
// out of the source tree and of the current directory. Its directory is
// made only when the search opens the journal, once every check passed.
// What tells two searches of programs with one file name apart (two
// projects' main.c, two trees that build `prog`): the sources or the tree
// and its command, the flags, the inputs, the tolerance and the values.
std::string search_digest(const TuneRequest &r) {
    std::string text = "family " + r.family + "\n";
    for (const std::string &s : r.toolchain.sources) text += "source " + s + "\n";
    if (const auto &u = r.toolchain.user) text += fmt::format("tree {}\ncommand {}\nprogram {}\n", u->src, u->command, u->program);
    for (const auto *flags : {&r.toolchain.cflags, &r.toolchain.ldflags}) text += fmt::format("flags {}\n", fmt::join(*flags, " "));
    for (const ProgramInput &in : r.inputs) text += "input " + in.line + "\n";
    text += fmt::format("atol {}\n", exact_text(r.tolerance.all.atol));
    for (const auto &[index, t] : r.tolerance.by_entry)
        text += fmt::format("entry {} {}\n", index, tolerance_text(t));
    text += fmt::format("values {} {}\n", r.values.printed, r.values.regex);
    for (const ValueFile &f : r.values.files) text += fmt::format("file {}:{}\n", f.path, f.regex);
    return digest_of(text).substr(0, 8);
}

// A file whose name says a build reads it: a Makefile, a CMake script.
bool build_script_name(const std::string &path) {
    const std::string name = fs::path(path).filename().string();
    const std::string ext = fs::path(path).extension().string();
    return name == "Makefile" || name == "makefile" || name == "GNUmakefile" || name == "CMakeLists.txt" ||
           ext == ".mk" || ext == ".cmake";
}

bool inside_tree(const std::string &path, const std::string &tree) {
    std::error_code ec;
    const fs::path rel = fs::weakly_canonical(path, ec).lexically_relative(fs::weakly_canonical(tree, ec));
    return !ec && !rel.empty() && *rel.begin() != "..";
}

Outcome<std::string> default_journal(const TuneOptions &o, const TuneRequest &request, long double threshold,
                                     bool absolute, const std::string &cache_dir) {
    const auto found = cache_dir_or_default(cache_dir);
    if (!found) return found.error();
    const std::string &dir = *found;
    // No strategy given: the one that the number of quantities picks, the
    // same for every search of the source, and the name says none.
    std::string strategy = o.strategy;
    if (!o.over.empty()) {
        std::string over;
        for (const auto &q : o.over) over += "-" + q;
        strategy += over.size() <= 40 ? over : fmt::format("-{}-quantities", o.over.size());
    }
    // A raised search is another search: "ref-all=d", "ref-x=e-y=d".
    std::string raised;
    for (char c : o.reference) raised += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '=' ? c : '-';
    if (raised.size() > 40) raised = digest_of(o.reference);
    if (!raised.empty()) strategy += (strategy.empty() ? "ref-" : ".ref-") + raised;
    std::string file = fmt::format("{}.{}.{}{}-{}", request.name, search_digest(request),
                                   strategy.empty() ? "" : strategy + ".", absolute ? "abs" : "rel",
                                   threshold_label(threshold));
    if (o.screen_reps >= 0) file += fmt::format(".reps-{}", o.screen_reps);
    return (fs::path(dir) / "journals" / (file + ".tune.jsonl")).string();
}

// Larger exhaustive searches run only when asked for twice: with --yes, or
// by an answer on the terminal.
constexpr double kExhaustiveWithoutAsking = 1000;

// Says how large the exhaustive search is, and whether it may start.
Status confirm_exhaustive(std::size_t quantities, bool yes, bool quiet) {
    // Three precisions for each quantity give 3^n assignments. It is computed as a double so that
    // a large n cannot overflow an integer. Six quantities make 729 and start at once; seven make
    // 2187 and need consent.
    const double evaluations = std::pow(3.0, double(quantities));
    // Below 1e15 a double still holds the whole number exactly, so it is printed in full: 3^31 is.
    // From 3^32, about 1.9e+15, a rounded figure is shown instead.
    const std::string size = evaluations < 1e15 ? fmt::format("3^{} = {:.0f} evaluations", quantities, evaluations)
                                                : fmt::format("3^{} (about {:.1e}) evaluations", quantities, evaluations);
    if (evaluations <= kExhaustiveWithoutAsking || yes) {
        if (!quiet) say(fmt::format("exhaustive search over {} quantities: {}", quantities, size));
        return done();
    }
    const std::string why = fmt::format("--strategy exhaustive over {} quantities makes {}, more than {:.0f}",
                                        quantities, size, kExhaustiveWithoutAsking);
    // Both ends must be a terminal: the question is written to standard error and the answer read
    // from standard input. In a script or a pipe the code falls through to the error below instead
    // of waiting for an answer. Standard output is left out of it, as it may be carrying an
    // export.
    if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1) {
        std::cerr << "covrun: " << why << "; start it? [y/N] " << std::flush;
        std::string answer;
        // An empty line or end of input leaves the answer empty, which counts as no.
        std::getline(std::cin, answer);
        if (answer == "y" || answer == "Y" || answer == "yes") return done();
        return Error("not started; --over names fewer quantities, delta debugging (--strategy dd) needs far fewer "
                     "evaluations");
    }
    return Error(why + "; give --yes to start it, --over for fewer quantities, or --strategy dd");
}

// The built-in families, "curvelen|sinquad" with "|" and "|", "curvelen and
// sinquad" with ", " and " and ".
std::string families(const char *between, const char *last) {
    // The separator goes in front of a name, so the first has none and the final one gets `last`.
    // With exactly two names `between` is not used at all, and with one name neither is.
    std::string s;
    const std::size_t n = std::size(covlog::tunable::kFamilies);
    for (std::size_t i = 0; i < n; ++i)
        s += (i == 0 ? "" : i + 1 == n ? last : between) + std::string(covlog::tunable::kFamilies[i]);
    return s;
}

// Counts the CPUs this process may run on rather than those of the machine, so under `taskset -c
// 0-3` it gives 4 and the parallel builds do not crowd those four. If the affinity mask cannot be
// read, it falls back to one job.
int core_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return 1;
}

// What is tuned and how it is compiled.
Outcome<TuneRequest> subject_of(const TuneOptions &o, const std::string &lib_dir, const std::vector<std::string> &excluded) {
    const bool user = !o.user.build.empty() || !o.user.cmake.empty();
    if (int(!o.family.empty()) + int(!o.sources.empty()) + int(user) != 1)
        return Error(fmt::format("give one of --family {}, --source FILE, --build COMMAND --program PATH, or "
                                 "--cmake DIR --target NAME",
                                 families("|", "|")));
    if (!user && (!o.user.program.empty() || !o.user.src.empty() || !o.user.target.empty() ||
                  !o.user.keep_files.empty() || !o.user.build_env.empty() || !o.user.cmake_args.empty()))
        return Error("--program, --src, --target, --keep-files, --build-env and --cmake-arg belong to --build COMMAND "
                     "or --cmake DIR");
    const auto tree = find_tune_tree();
    if (!tree) return tree.error();
    TuneRequest s;
    s.toolchain.lib_dir = lib_dir;
    std::error_code ec;
    auto words = [](const std::vector<std::string> &given) {
        std::vector<std::string> all;
        for (const auto &flags : given)
            for (auto &f : split_flags(flags)) all.push_back(std::move(f));
        return all;
    };
    s.toolchain.cflags = words(o.cflags);
    s.toolchain.cxxflags = words(o.cxxflags);
    s.toolchain.fflags = words(o.fflags);
    s.toolchain.ldflags = words(o.ldflags);
    if (user) {
        UserBuildOptions given = o.user;
        given.cflags = s.toolchain.cflags;
        given.cxxflags = s.toolchain.cxxflags;
        given.fflags = s.toolchain.fflags;
        auto u = user_build_of(given, excluded);
        if (!u) return u.error();
        for (const auto &f : u->files)
            if (language_of(f) && !excluded_by(fs::path(f).lexically_relative(u->src).string(), o.unlisted))
                s.toolchain.sources.push_back(f);
        if (s.toolchain.sources.empty())
            return Error(fmt::format("--src '{}' holds no C, C++ or Fortran source to list the quantities of", u->src));
        s.source = u->src;
        s.name = !o.user.target.empty() ? o.user.target : fs::path(u->program).stem().string();
        if (s.name.empty() || s.name.find('{') != std::string::npos) s.name = fs::path(u->src).filename().string();
        s.toolchain.include_dirs = tree->program_includes;
        s.toolchain.user = std::move(*u);
    } else if (!o.family.empty()) {
        bool known = false;
        for (const char *f : covlog::tunable::kFamilies) known |= o.family == f;
        if (!known)
            return Error(fmt::format("--family '{}': the built-in families are {}", o.family, families(", ", " and ")));
        s.name = s.family = o.family;
        s.source = (fs::path(tree->family_dir) / (o.family + ".cpp")).string();
        s.toolchain.sources = {s.source};
        s.landmarks = (fs::path(tree->family_dir) / (o.family + ".landmarks")).string();
        s.toolchain.family = true;
        s.toolchain.include_dirs = tree->family_includes;
        s.screen_reps = o.screen_reps < 0 ? std::optional<int>(1) : std::nullopt;
    } else {
        for (const auto &source : o.sources) {
            if (!fs::is_regular_file(source, ec)) return Error(fmt::format("--source '{}' is not a file", source));
            const auto language = language_of(source);
            if (!language) return language.error();
            const std::string path = fs::absolute(source, ec).lexically_normal().string();
            if (std::find(s.toolchain.sources.begin(), s.toolchain.sources.end(), path) != s.toolchain.sources.end())
                return Error(fmt::format("--source '{}' is given twice", source));
            s.toolchain.sources.push_back(path);
        }
        s.source = s.toolchain.sources.front();
        s.name = fs::path(o.sources.front()).stem().string();
        s.toolchain.include_dirs = tree->program_includes;
    }
    if (const Status c = find_compilers(s.toolchain, o.cc, o.cxx, o.fc); !c) return c.error();
    if (o.screen_reps > 0) s.screen_reps = o.screen_reps;
    if (!o.landmarks.empty()) s.landmarks = o.landmarks;
    return s;
}

// The argument lines of --input (or --validate), then those of the file,
// each split into words as a shell splits them.
Outcome<std::vector<ProgramInput>> inputs_of(const std::vector<std::string> &lines, const std::string &file,
                                             const char *option, const char *file_option) {
    std::vector<ProgramInput> inputs;
    auto add = [&](const std::string &line, const std::string &where) -> Status {
        auto words = shell_words(line);
        if (!words) return words.error().within(where);
        inputs.push_back({line, std::move(*words)});
        return done();
    };
    for (const std::string &line : lines)
        if (const Status s = add(line, fmt::format("{} '{}'", option, line)); !s) return s.error();
    if (!file.empty()) {
        const auto text = read_file(file);
        if (!text) return text.error().within(fmt::format("{} '{}'", file_option, file));
        std::size_t p = 0, line_no = 0;
        while (p < text->size()) {
            std::size_t nl = text->find('\n', p);
            if (nl == std::string::npos) nl = text->size();
            std::string line = text->substr(p, nl - p);
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a CRLF file's line end
            p = nl + 1;
            ++line_no;
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                return Error(fmt::format("{}:{}: an empty line; each line is the arguments of one input (give a run "
                                         "without arguments as --input '')",
                                         file, line_no));
            if (const Status s = add(line, fmt::format("{}:{}", file, line_no)); !s) return s.error();
        }
        if (line_no == 0) return Error(fmt::format("{} '{}' holds no input", file_option, file));
    }
    return inputs;
}

Outcome<int> tune(const TuneOptions &o, const ExperimentSettings &settings, bool top_jobs_given) {
    if (!o.annotate && !o.annotate_excludes.empty()) return Error("--exclude belongs to --annotate");
    // --annotate: the tunable copy, kept in the build cache, is what is tuned;
    // the originals' directories stay on the include path for their headers,
    // and an include directory inside a --src tree means the copy's.
    if (o.annotate) {
        const auto cache = cache_dir_or_default(o.cache_dir);
        if (!cache) return cache.error();
        const auto copy = annotated_subject(o.sources, o.user, o.cflags, o.annotate_excludes, *cache, settings.quiet);
        if (!copy) return copy.error();
        TuneOptions annotated = o;
        annotated.annotate = false;
        // The results name the user's own file or tree, as --source or --src named it.
        std::error_code ec;
        const std::string given = !o.sources.empty() ? o.sources.front()
                                  : !o.user.src.empty() ? o.user.src
                                  : !o.user.cmake.empty() ? o.user.cmake
                                                          : ".";
        annotated.annotated_from = o.sources.empty() ? fs::weakly_canonical(fs::absolute(given, ec), ec).string()
                                                     : fs::absolute(given, ec).lexically_normal().string();
        annotated.annotate_excludes.clear();
        // What the annotation copied as it is holds no quantity (and may not
        // even preprocess here, as a port to another system).
        annotated.unlisted = o.annotate_excludes;
        annotated.sources = copy->sources;
        annotated.user = copy->user;
        annotated.cflags = copy->cflags;
        return tune(annotated, settings, top_jobs_given);
    }
    const Strategy *const strategy = find_strategy(o.strategy);
    if (!o.strategy.empty() && !strategy)
        return Error(fmt::format("--strategy '{}': {}", o.strategy, strategy_names()));
    if (!o.over.empty() && !(strategy && strategy->whole_product))
        return Error("--over names the quantities of --strategy exhaustive");
    const auto tolerance = entry_tolerances_of(o.tolerance, o.threshold, "--threshold", settings.options.absolute);
    if (!tolerance) return tolerance.error();
    const auto inputs = inputs_of(o.inputs, o.inputs_file, "--input", "--inputs");
    if (!inputs) return inputs.error();
    const auto validation = inputs_of(o.validate, o.validate_file, "--validate", "--validate-inputs");
    if (!validation) return validation.error();
    const auto values = value_source_of(o.values);
    if (!values) return values.error();
    // The columns and the timed runs' spec.cov name one number: the rtol, or
    // the atol when there is no relative part.
    const bool absolute = tolerance->all.rtol == 0 && tolerance->all.atol > 0;
    const long double threshold = absolute ? tolerance->all.atol : tolerance->all.rtol;

    // The shared checks of the measuring commands: the library directory, --pin.
    ExperimentSettings shared = settings;
    shared.options.jobs = 1;
    const auto ready = finish_options(shared);
    if (!ready) return ready.error();
    ExperimentOptions options = ready->options;
    const auto threads = program_threads(o.threads > 0 ? std::optional(o.threads) : std::nullopt,
                                         std::getenv("OMP_NUM_THREADS"));
    if (!threads) return threads.error();
    // Each job's program runs that many threads: one core for each.
    options.jobs = o.jobs > 0 ? o.jobs : top_jobs_given ? settings.options.jobs
                                                        : accuracy_jobs(core_count(), threads->count);
    if (o.threads > 0) options.env.push_back(fmt::format("OMP_NUM_THREADS={}", o.threads));
    options.runs = o.runs;
    options.tolerance = threshold;
    options.thresholds = {threshold};
    options.absolute = absolute;
    // Pinned, the timed runs; the accuracy evaluations run side by side.
    const std::optional<int> pin = options.pin_cpu;
    options.pin_cpu.reset();
    if (options.lib_dir.empty()) return Error("cannot find liblog.so beside covrun; give --lib-dir DIR");
    // The journal is read back by a later search: a file, never standard output.
    if (is_standard_output(o.journal))
        return Error("--journal '-': the journal is read back by --resume; name a file");
    auto outputs = tune_output_targets(o.outputs);
    const bool table_to_stderr = to_standard_output(outputs);
    outputs.push_back({"--journal", o.journal, OutputKind::text});
    if (const Status writable = check_outputs(options.work_dir, outputs); !writable) return writable.error();
    std::error_code ec;
    options.lib_dir = fs::absolute(options.lib_dir, ec).string();
    if (!fs::exists(fs::path(options.lib_dir) / "liblog.so", ec))
        return Error(fmt::format("--lib-dir '{}' holds no liblog.so", options.lib_dir));

    // Never part of a source tree's key: what the search itself writes.
    std::vector<std::string> excluded;
    if (!o.cache_dir.empty()) excluded.push_back(o.cache_dir);
    else if (const auto found = default_cache_dir()) excluded.push_back(*found);
    for (const OutputTarget &t : outputs)
        if (!t.path.empty() && !is_standard_output(t.path)) excluded.push_back(t.path);
    auto subject = subject_of(o, options.lib_dir, excluded);
    if (!subject) return subject.error();
    TuneRequest &request = *subject;
    request.annotated_from = o.annotated_from;

    request.strategy = o.strategy;
    request.over = o.over;
    request.reference = o.reference;
    request.fixed = o.fixed;
    // The annotator leaves its scopes file at the root of the copy; a tree
    // built by its own build has it at the top of --src.
    request.scopes = o.scopes;
    if (o.scopes.empty()) {
        const bool tree = request.toolchain.user.has_value();
        const std::string start = tree ? request.source : fs::path(request.source).parent_path().string();
        request.scopes = find_scopes_file(start, !tree).value_or("");
    } else if (!fs::is_regular_file(o.scopes, ec)) {
        return Error(fmt::format("--scopes '{}' is not a file", o.scopes));
    }
    request.candidates = o.candidates;
    request.threshold = threshold;
    request.absolute = options.absolute;
    request.tolerance = *tolerance;
    request.per_entry_path = o.tolerance.per_entry;
    request.inputs = *inputs;
    request.values = *values;
    request.validation = *validation;
    request.options = options;
    request.pin = pin;
    request.tie = o.tie;
    request.threads = *threads;
    request.cores = core_count();
    // auto: chosen by the search from the threads and the reference's run.
    const auto metric = o.metric == "auto" ? std::optional(Metric::kernel) : metric_named(o.metric);
    if (!metric) return Error(fmt::format("--metric '{}': auto, kernel, cpu or cycles", o.metric));
    request.metric = *metric;
    request.metric_asked = o.metric != "auto";
    const ExecutorEntry &where = chosen_executor(settings.executor);
    if (*metric == Metric::cycles && where.runs_here)
        if (const auto why = counters_unavailable())
            return Error(fmt::format("--metric cycles: this machine counts no cycles ({}); use --metric kernel or cpu",
                                     *why));
    // By default --runs + 2 rounds at most, but up to 3 x --runs while the
    // race has spent under 10 s: rounds of quick programs cost next to nothing.
    request.max_runs = o.max_runs > 0 ? o.max_runs : std::max(3 * o.runs, o.runs + 2);
    if (o.max_runs <= 0) {
        request.firm_runs = o.runs + 2;
        request.cheap_seconds = kCheapRaceSeconds;
    }
    if (request.max_runs < o.runs)
        return Error(fmt::format("--max-runs {} is fewer than --runs {}", request.max_runs, o.runs));
    request.time_budget = o.time_budget;
    request.restarts = o.restarts;
    request.confirm = o.confirm >= 0 ? o.confirm : o.runs + 2;
    if (o.confirm < 0) request.cheap_confirm_seconds = kCheapConfirmSeconds;
    request.cache_dir = o.cache_dir;
    // The nodes run the programs built into it: it goes where every node sees it.
    if (const auto shared = where.shared_dir(settings.executor); request.cache_dir.empty() && shared)
        request.cache_dir = (fs::path(*shared) / "build-cache").string();
    request.journal = o.journal;
    request.replace_journal = !o.journal.empty();
    if (request.journal.empty()) {
        const auto journal = default_journal(o, request, threshold, options.absolute, request.cache_dir);
        if (!journal) return journal.error();
        request.journal = *journal;
    }
    request.resume = o.resume;
    // An output that is the source, the landmarks or another output would
    // overwrite it.
    for (const OutputTarget &t : outputs)
        if (!t.path.empty() && t.option != "--journal") request.outputs.push_back({t.option + " '" + t.path + "'", t.path});
    request.outputs.push_back({"--journal '" + request.journal + "'", request.journal});
    std::vector<NamedPath> read_files{{"the landmark file '" + request.landmarks + "'", request.landmarks},
                                      {"the tolerance file '" + o.tolerance.per_entry + "'", o.tolerance.per_entry},
                                      {"the inputs file '" + o.inputs_file + "'", o.inputs_file},
                                      {"the validation inputs file '" + o.validate_file + "'", o.validate_file},
                                      {"the scopes file '" + request.scopes + "'", request.scopes}};
    for (const std::string &source : request.toolchain.sources)
        read_files.push_back({"the source '" + source + "'", source});
    // A build of its own reads every file of its tree: its Makefile, its
    // CMakeLists.txt. The search's outputs are left out of the tree's
    // listing (a report of an earlier search is no input), so an output that
    // names a build script or a source of the tree is one of them all the same.
    if (const auto &user = request.toolchain.user) {
        for (const std::string &file : user->files)
            if (!language_of(file)) read_files.push_back({"the build's file '" + file + "'", file});
        for (const NamedPath &out : request.outputs)
            if (out.path != request.journal && inside_tree(out.path, user->src) &&
                (build_script_name(out.path) || language_of(out.path)))
                read_files.push_back({"the build's file '" + fs::absolute(out.path, ec).lexically_normal().string() + "'",
                                      out.path});
    }
    if (const Status distinct = check_distinct_files(request.outputs, read_files); !distinct) return distinct.error();
    const bool quiet = settings.quiet;
    request.confirm_exhaustive = [&o, quiet](std::size_t quantities) {
        return confirm_exhaustive(quantities, o.yes, quiet);
    };
    // The executor checks what it needs (a cluster that answers) before
    // anything is built.
    auto executor = where.make(settings.executor, options);
    if (!executor) return executor.error();
    request.executor = executor->get();
    install_interrupt_handler();
    const auto searched = run_tune_validated(request);
    if (!searched) return searched.error();
    const TuneResult &result = *searched;
    const TuneCounts &n = result.counts;

    // The files first: they are written even when standard output fails.
    const Status written = write_tune_outputs(result, o.outputs);
    std::optional<Error> unwritten;
    if (!written) unwritten = written.error();
    // An output on standard output keeps it to itself; the table, for
    // people, moves to standard error.
    std::ostream &table = table_to_stderr ? std::cerr : std::cout;
    write_tune_table(result, table);
    for (const auto &n : validation_notes(result)) table << n << '\n';
    table.flush();
    for (const Warning &w : tune_warnings(result))
        say("warning: " + (w.program ? *w.program + ": " : std::string()) + w.message, output_width(STDERR_FILENO));
    bool timed_failed = false;
    for (const TimedRow &r : result.timing.rows) timed_failed |= bool(r.failure);
    const bool failed = n.failed > 0 || timed_failed;
    if (unwritten) {
        if (!failed) return *unwritten;
        report(*unwritten);
    }
    if (failed) {
        say(n.failed > 0 ? "some evaluations failed (see above and the journal); the search went on without them"
                         : "some timed runs failed (see the warnings above); the choice went on without them");
        return exit_run_failed;
    }
    return exit_ok;
}

// --over and --fixed as comma-separated lists, an empty element refused.
Outcome<int> tune_given(TuneOptions o, const ExperimentSettings &settings, bool top_jobs_given) {
    for (auto [list, option] : {std::pair{&o.over, "--over"}, std::pair{&o.fixed, "--fixed"}}) {
        auto items = comma_separated(*list, option);
        if (!items) return items.error();
        *list = std::move(*items);
    }
    return tune(o, settings, top_jobs_given);
}

}  // namespace

void add_tune_command(CommandLine &cli) {
    auto o = std::make_shared<TuneOptions>();
    ExperimentSettings &settings = cli.settings();
    CLI::App &app = cli.add(
        "tune",
        "Search the precision assignments of a program in tunable form for the fastest one within a threshold",
        [o, &settings, &cli]() -> Outcome<int> { return tune_given(*o, settings, cli.top().count("--jobs") > 0); });
    // Options under headings, in the order the help shows them.
    app.option_defaults()->group("What to tune");
    app.add_option("--family", o->family, "A built-in family in tunable form: " + families(", ", " or "))->type_name("NAME");
    app.add_option("--source", o->sources,
                   "Your program in tunable form (.c, .cpp, .F90, ...), compiled with liblog (repeatable: each file "
                   "compiled alone, all linked together)")
        ->type_name("FILE");
    app.add_flag("--annotate", o->annotate,
                 "Annotate the --source files (C and C++, or Fortran), or the --src tree of --build or --cmake, "
                 "first (covrun annotate) and tune the copy, kept in the build cache");
    app.add_option("--exclude", o->annotate_excludes,
                   "With --annotate and --src: what this glob matches (a path relative to the tree, or a name) is "
                   "copied as it is, never annotated (repeatable)")
        ->allow_extra_args(false)
        ->type_name("GLOB");
    app.add_option("--build", o->user.build,
                   "Your own build instead: a command run by /bin/sh -c once per assignment in a directory of its "
                   "own; {config}, {build} and {src} in it (and in --program) name the configuration header, that "
                   "directory and the source tree, also given as COVTUNE_CONFIG, COVTUNE_BUILD and COVTUNE_SRC")
        ->type_name("COMMAND");
    app.add_option("--program", o->user.program,
                   "The program --build makes (relative to {build}); it runs from the build's tree, kept in the cache")
        ->type_name("PATH");
    app.add_option("--cmake", o->user.cmake, "A CMake project built per assignment, the configuration header in every compile")->type_name("DIR");
    app.add_option("--target", o->user.target, "The program's target of --cmake (the program: {build}/NAME unless --program)")->type_name("NAME");
    app.add_option("--src", o->user.src,
                   "The source tree of --build or --cmake, whose files are the build's key (default: the current "
                   "directory, or the --cmake directory)")
        ->type_name("DIR");
    app.add_option("--input", o->inputs,
                   "Run the program with these arguments, split as a shell splits words (repeatable: every "
                   "assignment must pass on every input)")
        ->allow_extra_args(false)
        ->type_name("ARGS");
    app.add_option("--inputs", o->inputs_file, "Inputs from FILE, one argument line each")->type_name("FILE");
    app.add_option("--validate", o->validate,
                   "An input held back from the search, on which the choice is checked at the end (repeatable)")
        ->allow_extra_args(false)
        ->type_name("ARGS");
    app.add_option("--validate-inputs", o->validate_file, "Held-back inputs from FILE, one argument line each")->type_name("FILE");
    add_value_options(app, o->values, settings.options.max_output);

    app.option_defaults()->group("Tolerance");
    CLI::Option *threshold =
        app.add_option("--threshold", o->threshold,
                       "Largest error that passes: a fraction of |reference value| (the rtol), or with --absolute the "
                       "delta itself")
            ->capture_default_str()
            ->type_name("TOL");
    app.add_flag("--absolute", settings.options.absolute, "The threshold is an absolute delta");
    add_tolerance_options(app, o->tolerance, threshold);

    app.option_defaults()->group("Search");
    app.add_option("--strategy", o->strategy, strategy_help())->type_name("NAME");
    app.add_option("--over", o->over, "Quantities of an exhaustive search, comma-separated (default: all)")
        ->type_name("QUANTITY");
    app.add_option("--reference", o->reference,
                   "Search from this raised assignment instead of the source's types: all=P, float=P (every "
                   "quantity declared float), NAME=P, comma-separated, P f, d or e; its values are the ideal, it is "
                   "timed as the reference, and no quantity goes above it")
        ->type_name("ASSIGNMENT");
    app.add_option("--fixed", o->fixed,
                   "A quantity kept at the reference's precision in every strategy (comma-separated; repeatable)")
        ->type_name("QUANTITY");
    app.add_option("--scopes", o->scopes,
                   "The hierarchical search's blocks by the scopes in FILE (default: covtune-scopes.json beside the "
                   "first --source or in a folder above it, or at the top of --src)")
        ->type_name("FILE");
    app.add_option("--restarts", o->restarts,
                   "Delta debugging again over this many other orders of the quantities, for other 1-minimal "
                   "assignments (they consult at most 3 times as many as the first search; none by default: in the "
                   "searches measured they found no other)")
        ->check(whole_number_from(0, 1000))
        ->capture_default_str();
    app.add_option("--screen-reps", o->screen_reps,
                   "Build the accuracy evaluations with COVTUNE_REPS=N (default: 1 for the families; 0: full builds)")
        ->check(whole_number_from(0, 1000000000));
    add_jobs_option(app, o->jobs,
                    "Builds and accuracy evaluations at the same time (default: one per core, or the cores / --threads)");
    app.add_option("--threads", o->threads,
                   "Threads the program runs: OMP_NUM_THREADS of its runs, the default --jobs (cores / N) and the "
                   "default --metric (default: OMP_NUM_THREADS of covrun's environment, else 1)")
        ->check(whole_number_from(1, 1024))
        ->type_name("N");
    app.add_option("--journal", o->journal,
                   "The search's journal, JSON Lines (default: NAME[.STRATEGY].rel-THRESHOLD.tune.jsonl in the cache's "
                   "journals folder)")
        ->type_name("FILE");
    app.add_flag("--resume", o->resume, "Continue the search in the journal");
    app.add_flag("--yes", o->yes,
                 fmt::format("Start an exhaustive search of more than {:.0f} evaluations without asking",
                             kExhaustiveWithoutAsking));

    app.option_defaults()->group("Timing");
    add_runs_option(app, o->runs,
                    "Rounds of the race before an assignment may be dropped as slower or the choice made, and the "
                    "rounds the landmarks run");
    add_warmup_option(app, settings, "Warm-up runs of every timed assignment");
    app.add_option("--candidates", o->candidates, "Passing assignments timed besides the reference, at most")
        ->check(whole_number_from(1, 1000))
        ->capture_default_str();
    app.add_option("--max-runs", o->max_runs,
                   "Rounds of the race at most (default: --runs + 2, or up to 3 x --runs while the race has spent "
                   "under 10 s)")
        ->check(whole_number_from(1, 100000));
    app.add_option("--time-budget", o->time_budget,
                   "Seconds the race may take; it then ends after the round that spent them (default: no limit)")
        ->check(number_at_least(0))
        ->type_name("SECONDS");
    app.add_option("--confirm", o->confirm,
                   "Fresh rounds of the reference and the chosen one, for its speedup (default: --runs + 2, then up to 3 "
                   "times that while they have spent under 3 s and its interval spans more than 10% of it; 0: none)")
        ->check(whole_number_from(0, 100000));
    app.add_option("--tie", o->tie,
                   "Two timed assignments are equivalent when the 95% interval of their ratio lies within 1 ± this; "
                   "one with fewer lowered quantities then replaces the fastest")
        ->check(number_from(0, 0.5))
        ->capture_default_str()
        ->type_name("FRACTION");
    app.add_option("--metric", o->metric,
                   "What timed runs are compared by: kernel, cpu or cycles; auto: cpu for a single-threaded program, "
                   "kernel for a multithreaded one or one whose runs spend more than a tenth of its kernel outside it")
        ->check(CLI::IsMember({"auto", "kernel", "cpu", "cycles"}))
        ->capture_default_str();
    add_pin_option(app, settings);
    app.add_option("--landmarks", o->landmarks,
                   "Named assignments to compare with, one per line: name q=precision ... (the families have theirs)")
        ->type_name("FILE");

    app.option_defaults()->group("Outputs");
    const auto formats = tune_exporters();
    for (std::size_t i = 0; i < formats.size(); ++i)
        app.add_option(formats[i].option, o->outputs[i], formats[i].help)->type_name("FILE");
    add_plot_size_option(app, settings);
    app.add_flag("--wide", settings.options.wide,
                 "Show every quantity of every assignment, the token, both errors, min and max, however wide");
    app.add_flag("--quiet,-q", settings.quiet, "No progress on standard error");

    app.option_defaults()->group("Builds");
    app.add_option("--cflags", o->cflags,
                   "Compiler flags of every language, after covrun's own; a --build gets them in CFLAGS, CXXFLAGS and "
                   "FFLAGS, a --cmake in CMAKE_<LANG>_FLAGS (split at white space; repeatable)")
        ->type_name("FLAGS");
    app.add_option("--cxxflags", o->cxxflags, "Compiler flags of C++ alone, after --cflags (repeatable)")->type_name("FLAGS");
    app.add_option("--fflags", o->fflags, "Compiler flags of Fortran alone, after --cflags (repeatable)")->type_name("FLAGS");
    app.add_option("--ldflags", o->ldflags,
                   "Linker flags, after the objects and before -llog, the .o files among them first (split at white "
                   "space; repeatable)")
        ->type_name("FLAGS");
    app.add_option("--cc", o->cc, "C compiler")->capture_default_str()->type_name("COMPILER");
    app.add_option("--cxx", o->cxx, "C++ compiler (also for the families)")->capture_default_str()->type_name("COMPILER");
    app.add_option("--fc", o->fc, "Fortran compiler")->capture_default_str()->type_name("COMPILER");
    app.add_option("--keep-files", o->user.keep_files,
                   "Keep only these files (globs, relative to the program's tree) of the build beside the program "
                   "(default: the whole tree; repeatable)")
        ->type_name("GLOB");
    app.add_option("--build-env", o->user.build_env,
                   "An environment variable the build reads, in the key besides CC, CXX, FC, CFLAGS, CXXFLAGS, FFLAGS, "
                   "CPPFLAGS, LDFLAGS and PATH (repeatable)")
        ->type_name("NAME");
    app.add_option("--build-timeout", o->user.timeout_seconds,
                   "Seconds a build of --build or --cmake may take before it is stopped and the search with it")
        ->check(number_at_least(0))
        ->capture_default_str()
        ->type_name("SECONDS");
    app.add_option("--cmake-arg", o->user.cmake_args,
                   "An argument of the --cmake configure step, such as -DUSE_MPI=OFF (repeatable; the build type is "
                   "Release unless one gives CMAKE_BUILD_TYPE)")
        ->allow_extra_args(false)
        ->type_name("ARG");
    app.add_option("--cache-dir", o->cache_dir, "The build cache (default: $XDG_CACHE_HOME/covlog/tune)")->type_name("DIR");

    app.option_defaults()->group("Executors");
    add_executor_options(app, settings.executor);
    add_run_environment_options(app, settings);

    add_examples(app, {"covrun tune --family curvelen --plot curvelen.png",
                  "covrun tune --source examples/tune/trapezoid.c --emit build/trapezoid_tuned.h",
                  "covrun tune --source basel.F90 --strategy exhaustive --over term,acc --json - > basel.json"});
}

}  // namespace covrun
