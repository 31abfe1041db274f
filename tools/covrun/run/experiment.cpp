#include "run/experiment.h"

#include "base/files.h"
#include "run/elf_needed.h"
#include "run/process.h"
#include "run/progress.h"
#include "run/task_pool.h"
#include "values/check.h"
#include "values/specification.h"

#include "protocol_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// The last few lines a failed program wrote to standard error, indented.
std::string stderr_tail(const OutputTail &err) {
    std::string bytes = err.bytes;
    if (bytes.size() > 2000) bytes = bytes.substr(bytes.size() - 2000);
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < bytes.size()) {
        std::size_t nl = bytes.find('\n', p);
        if (nl == std::string::npos) nl = bytes.size();
        lines.push_back(bytes.substr(p, nl - p));
        p = nl + 1;
    }
    std::string r;
    const std::size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) r += "\n    " + lines[i];
    return r;
}

Outcome<int64_t> parse_score(const std::string &text) {
    const Error no_time(fmt::format("left a {} that holds no time in nanoseconds", covlog::files::kScore));
    // "%ld\n": an optional minus sign, digits, one line feed.
    if (text.size() < 2 || text.back() != '\n') return no_time;
    const std::string digits = text.substr(0, text.size() - 1);
    std::size_t i = digits[0] == '-' ? 1 : 0;
    if (i == digits.size()) return no_time;
    for (std::size_t k = i; k < digits.size(); ++k)
        if (digits[k] < '0' || digits[k] > '9') return no_time;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return no_time;
    return int64_t(v);
}

std::string run_label(const RunRecord &r) {
    return r.round == 0 ? std::string("reference run") : fmt::format("run {}", r.round);
}

}  // namespace

Status check_programs(const std::vector<ProgramSpec> &programs) {
    std::optional<Error> problems;
    auto problem = [&](const std::string &what) {
        if (problems) problems->also(Error(what));
        else problems = Error(what);
    };
    for (const auto &p : programs) {
        std::error_code ec;
        const auto st = fs::status(p.path, ec);
        if (ec || !fs::exists(st)) problem(fmt::format("program '{}' does not exist", p.path));
        else if (!fs::is_regular_file(st)) problem(fmt::format("program '{}' is not a regular file", p.path));
        else if (::access(p.path.c_str(), X_OK) != 0) problem(fmt::format("program '{}' is not executable", p.path));
    }
    if (problems) return *problems;
    return done();
}

Outcome<std::string> make_scratch_dir(const ExperimentOptions &options) {
    std::error_code ec;
    // A work directory that was named must be there already: one made here
    // would hide a typing mistake and be left behind.
    fs::path parent = options.work_dir.empty() ? fs::temp_directory_path(ec) : fs::path(options.work_dir);
    if (ec) parent = "/tmp";
    std::string templ = fs::absolute(parent / "covrun.XXXXXX", ec).string();
    if (::mkdtemp(templ.data()) == nullptr)
        return Error(fmt::format("cannot create a working directory in '{}': {}", parent.string(), std::strerror(errno)));
    return templ;
}

namespace {

// What a completed run left behind, read back.
struct RunFiles {
    bool sat = false;
    int64_t kernel_ns = 0;
    Entries logged;
    std::optional<bool> printed_verdict;
};

// The verdict and score files hold a line each; a result log grows by 30
// bytes a run. What a program leaves is read only as far as these limits.
constexpr std::size_t kSmallFileLimit = 4096;
constexpr std::size_t kResultLogLimit = std::size_t(1) << 30;

// A file the program left, read only if it is a regular file within limit.
Outcome<std::string> left_file(const std::string &dir, const char *name, const ProcessResult &pr) {
    bool missing = false;
    auto bytes = read_regular_file(dir + "/" + name, kSmallFileLimit, &missing);
    if (bytes) return bytes;
    if (missing) return Error(fmt::format("left no {}{}", name, stderr_tail(pr.err)));
    return Error(fmt::format("left a {} that cannot be read: {}", name, bytes.error().message()));
}

// `entries` values are read from log.cov; 0: as many as its newest value
// line holds, as for the run of a reference that finds the ideal values.
Outcome<RunFiles> read_run_files(const std::string &dir, std::size_t entries, const ProcessResult &pr) {
    RunFiles f;
    using namespace covlog::files;
    const auto sat = left_file(dir, kVerdict, pr);
    if (!sat) return sat.error();
    if (*sat != "true\n" && *sat != "false\n")
        return Error(fmt::format("left a {} that holds neither \"true\" nor \"false\"", kVerdict));
    f.sat = *sat == "true\n";
    const auto score = left_file(dir, kScore, pr);
    if (!score) return score.error();
    const auto ns = parse_score(*score);
    if (!ns) return ns.error();
    if (*ns < 0) return Error(fmt::format("left a {} holding a negative time ({} ns)", kScore, *ns));
    f.kernel_ns = *ns;
    const std::string log = dir + "/" + kResultLog;
    bool missing = false;
    if (const Status usable = regular_file_within(log, kResultLogLimit, &missing); !usable) {
        if (missing) return Error(fmt::format("left no {}{}", kResultLog, stderr_tail(pr.err)));
        return Error(fmt::format("left a {} that cannot be read: {}", kResultLog, usable.error().message()));
    }
    if (entries == 0) {
        const auto values = leading_entries(log);
        if (!values) return Error(fmt::format("left a {} without a result", kResultLog));
        f.logged.assign(values->begin(), values->end());
    } else {
        auto values = logged_entries(log, int32_t(entries));
        if (!values) return Error(fmt::format("left a {} without a result", kResultLog));
        f.logged = std::move(*values);
    }
    // The verdict is the checker's line; a program may print more before it.
    std::string text = pr.out.bytes;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    if (last == "true") f.printed_verdict = true;
    else if (last == "false") f.printed_verdict = false;
    return f;
}

// With --keep, what the program printed (its last kOutputTail bytes) stays
// beside what it left, unless it left a file of that name itself.
void keep_output(const std::string &dir, const char *name, const OutputTail &tail) {
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    for (std::size_t done = 0; done < tail.bytes.size();) {
        const ssize_t w = ::write(fd, tail.bytes.data() + done, tail.bytes.size() - done);
        if (w <= 0) break;
        done += std::size_t(w);
    }
    ::close(fd);
}

RunRecord run_once(const ProgramSpec &program, const std::string &dir, const Specification *spec,
                   const ExperimentOptions &options) {
    RunRecord r;
    r.family = program.family;
    r.variant = program.variant;
    r.program = program.path;
    r.reference = program.reference;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        r.failure = fmt::format("cannot create its working directory '{}': {}", dir, ec.message());
        return r;
    }
    const std::string spec_path = dir + "/" + covlog::files::kSpecification;
    const Status written = spec ? append_specification(spec_path, *spec) : write_file(spec_path, "");
    if (!written) {
        r.failure = fmt::format("cannot write '{}': {}", spec_path, written.error().message());
        return r;
    }
    ProcessRequest req;
    req.program = program.path;
    req.work_dir = dir;
    req.timeout_seconds = options.timeout_seconds;
    req.cpu = options.pin_cpu;
    if (!options.lib_dir.empty()) req.ld_library_path = fs::absolute(options.lib_dir, ec).string();
    const ProcessResult pr = run_process(req);
    r.wall_ns = pr.wall_ns;
    if (options.keep) {
        keep_output(dir, "stdout.txt", pr.out);
        keep_output(dir, "stderr.txt", pr.err);
    }
    if (!pr.ok()) {
        r.failure = describe(pr, options.timeout_seconds) + stderr_tail(pr.err);
        return r;
    }
    const auto files = read_run_files(dir, spec ? spec->ideal.size() : 0, pr);
    if (!files) {
        r.failure = files.error().message();
        return r;
    }
    r.sat = files->sat;
    r.kernel_ns = files->kernel_ns;
    r.logged = files->logged;
    r.printed_verdict = files->printed_verdict;
    return r;
}

}  // namespace

RunRecord execute_run(const ProgramSpec &program, const std::string &dir, const Specification *spec,
                      const ExperimentOptions &options) {
    // Whatever a program left must end as a failed run of its own, never as
    // an exception that takes the other programs' runs with it.
    try {
        return run_once(program, dir, spec, options);
    } catch (const std::exception &e) {
        RunRecord r;
        r.family = program.family;
        r.variant = program.variant;
        r.program = program.path;
        r.reference = program.reference;
        r.failure = fmt::format("could not be measured: {}", e.what());
        return r;
    }
}

std::vector<RunRecord> run_each(const std::vector<RunRequest> &requests, const ExperimentOptions &options,
                                const std::function<void(std::size_t, const RunRecord &)> &finished) {
    std::vector<RunRecord> records(requests.size());
    for (RunRecord &r : records) r.failure = "not run";
    std::mutex mu;
    run_tasks(requests.size(), options.jobs, [&](std::size_t i) {
        const RunRequest &q = requests[i];
        RunRecord r = execute_run(q.program, q.dir, q.spec, options);
        std::error_code ec;
        if (!options.keep) fs::remove_all(q.dir, ec);
        std::lock_guard lock(mu);
        records[i] = r;
        if (finished) finished(i, records[i]);
    });
    return records;
}

namespace {

std::string safe_name(const std::string &s) {
    std::string r;
    for (char c : s) r += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return r.empty() ? std::string("program") : r;
}

}  // namespace

std::vector<FamilyResult> find_ideals(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                                      const std::string &scratch) {
    std::vector<FamilyResult> families;
    std::vector<const ProgramSpec *> refs;
    for (const auto &p : programs) {
        auto it = std::find_if(families.begin(), families.end(), [&](const FamilyResult &f) { return f.family == p.family; });
        if (it == families.end()) {
            families.push_back(FamilyResult{p.family, false, {}, {}, std::nullopt, {}});
            refs.push_back(nullptr);
            it = families.end() - 1;
        }
        if (p.reference) refs[std::size_t(it - families.begin())] = &p;
        ProgramResult pr;
        pr.spec = p;
        pr.runtime = runtime_mode(p.path);
        it->programs.push_back(pr);
    }
    Progress progress(families.size(), options.progress, "finding the ideal values");
    std::mutex mu;
    run_tasks(families.size(), options.jobs, [&](std::size_t i) {
        FamilyResult &f = families[i];
        if (refs[i] == nullptr) {
            f.failure = fmt::format("family {} has no reference program", f.family);
            return;
        }
        // An empty specification: the reference's own check then fails
        // quietly instead of complaining about a missing file.
        const std::string dir = fmt::format("{}/{}/ideal", scratch, safe_name(f.family));
        const RunRecord r = execute_run(*refs[i], dir, nullptr, options);
        std::lock_guard lock(mu);
        progress.step(fmt::format("{} (ideal)", refs[i]->variant), r.ok() ? r.kernel_ns : Progress::kFailed);
        if (!r.ok()) {
            f.failure = fmt::format("{} ({}): {}", refs[i]->variant, run_label(r), *r.failure);
            return;
        }
        for (std::size_t e = 0; e < r.logged.size(); ++e)
            if (!is_finite(*r.logged[e])) {
                // A difference from it would be NaN, and a NaN difference never fails.
                f.failure = fmt::format("{} logged {} ({}){}: no finite ideal value to measure against",
                                        refs[i]->variant, render(*r.logged[e]).decimal, token_of(*r.logged[e]),
                                        r.logged.size() > 1 ? fmt::format(" as entry {}", e) : std::string());
                return;
            }
        f.have_ideal = true;
        for (const auto &e : r.logged) f.ideal.push_back(*e);
        f.delta = image_of(delta_for(options.tolerance, options.absolute, f.ideal));
    });
    progress.finish();
    // Programs that never ran because their family has no ideal value are
    // not failures of their own.
    for (std::size_t i = 0; i < families.size(); ++i)
        if (!families[i].have_ideal)
            for (ProgramResult &p : families[i].programs)
                if (!p.spec.reference) p.skipped = refs[i] ? "the reference failed" : "the family has no reference";
    return families;
}

ExperimentResult run_experiment(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options) {
    ExperimentResult result;
    result.options = options;
    result.times_comparable = options.jobs <= 1;
    const auto made = make_scratch_dir(options);
    if (!made) {
        result.families.push_back(FamilyResult{"", false, {}, {}, made.error().message(), {}});
        return result;
    }
    const std::string &scratch = *made;
    result.families = find_ideals(programs, options, scratch);

    struct Task {
        std::size_t family, program;
        int round;  // 0 for a warm-up
        int warmup_index;
    };
    std::vector<Task> tasks;
    // Warm-ups first, then each round runs every program once, so that slow
    // drift of the machine falls evenly on all of them.
    for (int w = 1; w <= options.warmup; ++w)
        for (std::size_t f = 0; f < result.families.size(); ++f)
            for (std::size_t p = 0; p < result.families[f].programs.size(); ++p)
                if (result.families[f].have_ideal) tasks.push_back({f, p, 0, w});
    for (int round = 1; round <= options.runs; ++round)
        for (std::size_t f = 0; f < result.families.size(); ++f)
            for (std::size_t p = 0; p < result.families[f].programs.size(); ++p)
                if (result.families[f].have_ideal) tasks.push_back({f, p, round, 0});

    std::vector<Specification> spec(result.families.size());
    for (std::size_t f = 0; f < result.families.size(); ++f) {
        for (const Image &v : result.families[f].ideal) spec[f].ideal.push_back(value_of(v));
        spec[f].delta = value_of(result.families[f].delta);
    }

    Progress progress(tasks.size(), options.progress, "running");
    std::mutex mu;
    run_tasks(tasks.size(), options.jobs, [&](std::size_t i) {
        const Task t = tasks[i];
        ProgramResult &pr = result.families[t.family].programs[t.program];
        {
            std::lock_guard lock(mu);
            if (pr.failure) {  // one failure is enough
                progress.step(pr.spec.variant, Progress::kSkipped);
                return;
            }
        }
        const std::string dir = t.round == 0
                                    ? fmt::format("{}/{}/{}.{}/warmup-{}", scratch, safe_name(pr.spec.family), t.program,
                                                  safe_name(pr.spec.variant), t.warmup_index)
                                    : fmt::format("{}/{}/{}.{}/run-{}", scratch, safe_name(pr.spec.family), t.program,
                                                  safe_name(pr.spec.variant), t.round);
        RunRecord r = execute_run(pr.spec, dir, &spec[t.family], options);
        r.round = t.round;
        std::error_code ec;
        if (!options.keep) fs::remove_all(dir, ec);
        std::lock_guard lock(mu);
        const std::string what = t.round == 0 ? fmt::format("{} warm-up", pr.spec.variant)
                                              : fmt::format("{} run {}/{}", pr.spec.variant, t.round, options.runs);
        progress.step(what, r.ok() ? r.kernel_ns : Progress::kFailed);
        if (!r.ok()) {
            if (!pr.failure)
                pr.failure = t.round == 0 ? fmt::format("warm-up run: {}", *r.failure)
                                          : fmt::format("run {}: {}", t.round, *r.failure);
            return;
        }
        if (t.round > 0) pr.runs.push_back(r);
    });
    progress.finish();
    result.interrupted = interrupted();

    std::error_code ec;
    if (options.keep) std::fprintf(stderr, "covrun: working directories kept in %s\n", scratch.c_str());
    else fs::remove_all(scratch, ec);
    return result;
}

}  // namespace covrun
