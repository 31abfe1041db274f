/*
 * Runs the programs being measured and turns what each leaves behind into a run record. A single
 * run goes from execute_run through run_once to run_input, which prepares a directory, starts the
 * process and reads its values from log files or from its output. Above that, find_ideals,
 * run_experiment and run_each pack such runs into JSON tasks for an Executor, and run_ideal,
 * run_round and run_runs unpack them where the task runs. Records travel back as JSON and are
 * sorted to their programs or requests. The ideal values must be found first, because each round
 * carries them in its input.
 */
#include "run/experiment.h"

#include "base/files.h"
#include "base/text_tail.h"
#include "run/elf_needed.h"
#include "run/process.h"
#include "run/plan.h"
#include "run/program_values.h"
#include "run/progress.h"
#include "run/run_record.h"
#include "run/shell_quote.h"
#include "values/check.h"
#include "values/specification.h"
#include "values/token_json.h"
#include "values/value_parse.h"

#include "protocol_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// The last few lines a failed program wrote to standard error, indented.
std::string stderr_tail(const OutputTail &err) {
    return text_tail(err.bytes, {.lines = 5, .bytes = 2000}).indented();
}

// Strict on purpose: strtoll alone would also take leading blanks, a plus sign or trailing text.
// "-5\n" parses to -5 here, and read_run_files refuses the negative time with a message of its
// own.
Outcome<int64_t> parse_score(const std::string &text) {
    const Error no_time(fmt::format("left a {} that holds no time in nanoseconds", covlog::files::kScore));
    // "%ld\n": an optional minus sign, digits, one line feed.
    if (text.size() < 2 || text.back() != '\n') return no_time;
    // The size check above leaves at least one character here, so digits[0] below exists.
    const std::string digits = text.substr(0, text.size() - 1);
    std::size_t i = digits[0] == '-' ? 1 : 0;
    // A lone minus sign has no digits after it.
    if (i == digits.size()) return no_time;
    for (std::size_t k = i; k < digits.size(); ++k)
        if (digits[k] < '0' || digits[k] > '9') return no_time;
    // strtoll reports a number out of range only through errno and never clears it, so an old
    // ERANGE would otherwise reject a good score.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return no_time;
    return int64_t(v);
}

// Round 0 stands for the reference run, since the rounds of run_experiment count from 1.
std::string run_label(const RunRecord &r) {
    return r.round == 0 ? std::string("reference run") : fmt::format("run {}", r.round);
}

}  // namespace

// Goes through the whole list and collects the problems, so that a user sees them together and not
// one per attempt. Each program adds one problem at most.
Status check_programs(const std::vector<ProgramSpec> &programs) {
    Problems problems;
    auto problem = [&](const std::string &what) { problems.add(Error(what)); };
    for (const auto &p : programs) {
        std::error_code ec;
        // The status is that of a link's target, so a symbolic link to an executable passes.
        // Execute permission is tested last because directories usually have it too.
        const auto st = fs::status(p.path, ec);
        if (ec || !fs::exists(st)) problem(fmt::format("program '{}' does not exist", p.path));
        else if (!fs::is_regular_file(st)) problem(fmt::format("program '{}' is not a regular file", p.path));
        else if (::access(p.path.c_str(), X_OK) != 0) problem(fmt::format("program '{}' is not executable", p.path));
    }
    return problems.status();
}

// Returns the absolute path of a new directory with a unique name. Nothing here removes it; that
// is left to the caller.
Outcome<std::string> make_scratch_dir(const ExperimentOptions &options) {
    std::error_code ec;
    // A work directory that was named must be there already: one made here
    // would hide a typing mistake and be left behind.
    fs::path parent = options.work_dir.empty() ? fs::temp_directory_path(ec) : fs::path(options.work_dir);
    // At this point ec can only come from looking up the system's temporary directory; a named
    // work directory never sets it.
    if (ec) parent = "/tmp";
    // Absolute, because programs are started in directories below this one, where a relative path
    // would lead elsewhere.
    std::string templ = fs::absolute(parent / "covrun.XXXXXX", ec).string();
    // mkdtemp replaces the six X in the string's own buffer, so templ holds the final name
    // afterwards.
    if (::mkdtemp(templ.data()) == nullptr)
        return Error(fmt::format("cannot create a working directory in '{}': {}", parent.string(), std::strerror(errno)));
    return templ;
}

namespace {

// What a completed run left behind, read back.
struct RunFiles {
    // Stays false for printed values; record_of marks such runs as not checked.
    bool sat = false;
    // Stays 0 for printed values, where run_input takes the wall time of the process instead.
    int64_t kernel_ns = 0;
    Entries logged;
    // Empty when the last line printed is neither "true" nor "false".
    std::optional<bool> printed_verdict;
    std::vector<long double> last_digits;  // of printed values
    // Where the values stood in the output; set by printed_run_files and not for a logging
    // program.
    std::optional<PrintedLayout> layout;
};

// The verdict and score files hold a line each; a result log grows by 30
// bytes a run. What a program leaves is read only as far as these limits.
constexpr std::size_t kSmallFileLimit = 4096;
// 2^30 bytes, which at 30 bytes a run is room for about 35 million runs.
constexpr std::size_t kResultLogLimit = std::size_t(1) << 30;

// A file the program left, read only if it is a regular file within limit.
Outcome<std::string> left_file(const std::string &dir, const char *name, const ProcessResult &pr) {
    // Tells a file that is not there from one that is there but unreadable or too large. Only the
    // first gets the program's last error lines added, as they may say why it stopped before
    // writing.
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
    // The error is held back for a moment: with no result log either, the program most likely does
    // not use the protocol at all, and the longer advice helps more than "left no" file.
    const auto sat = left_file(dir, kVerdict, pr);
    // No verdict at all: a program that follows no protocol of covrun's.
    if (!sat && !std::filesystem::exists(dir + "/" + kResultLog))
        return Error(fmt::format("{}: it logged nothing and follows no protocol of covrun's. Link it with liblog "
                                 "and log its values (cov_log or cov_arr_log to {}, then cov_check, which writes {}, "
                                 "and its kernel time in {}; see docs/runtime.md), or read the values it prints with "
                                 "--values stdout, or those it writes to a file with --values file:PATH",
                                 sat.error().message(), kResultLog, kVerdict, kScore));
    if (!sat) return sat.error();
    // The line feed is part of the format, so "true" without one is refused.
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
    // Type and size are checked before the log is parsed, so that a huge file or something other
    // than a regular file is never read.
    if (const Status usable = regular_file_within(log, kResultLogLimit, &missing); !usable) {
        if (missing) return Error(fmt::format("left no {}{}", kResultLog, stderr_tail(pr.err)));
        return Error(fmt::format("left a {} that cannot be read: {}", kResultLog, usable.error().message()));
    }
    // A reference run has no specification to give the number of entries, so the log itself
    // decides. With a known count the log is read for exactly that many.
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
    // Works on text whose trailing line feeds are gone. "sum 3\ntrue\n" becomes "sum 3\ntrue", the
    // last line feed is at 5 and the rest from 6 is "true". Output of a single line has no line
    // feed left and is taken whole.
    const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    if (last == "true") f.printed_verdict = true;
    else if (last == "false") f.printed_verdict = false;
    return f;
}

// With --keep, what the program printed (its last kOutputTail bytes) stays
// beside what it left, unless it left a file of that name itself.
void keep_output(const std::string &dir, const char *name, const OutputTail &tail) {
    // O_EXCL makes the open fail when the name exists, which is how a file of the program's own
    // survives. A failure is passed over silently, since a missing copy of the output should not
    // spoil a run that was measured.
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    for (std::size_t done = 0; done < tail.bytes.size();) {
        // write may take fewer bytes than it is given, so the loop goes on from where it stopped
        // and ends early only on an error or when nothing is taken.
        const ssize_t w = ::write(fd, tail.bytes.data() + done, tail.bytes.size() - done);
        if (w <= 0) break;
        done += std::size_t(w);
    }
    ::close(fd);
}

// The values a program printed or wrote, as a completed run's entries.
Outcome<RunFiles> printed_run_files(const ValueSource &source, const std::string &dir, std::size_t entries,
                                    const PrintedLayout *expected, const ProcessResult &pr,
                                    const ExperimentOptions &options) {
    // A non-null expected layout is that of the reference for the same input, and is there to hold
    // the values to the same places.
    auto values = program_values(source, dir, entries, expected, pr, options.max_output);
    if (!values) return values.error();
    // The verdict, kernel time and printed verdict keep their defaults, as a program that only
    // prints supplies none of them.
    RunFiles f;
    f.logged = std::move(values->logged);
    f.last_digits = std::move(values->last_digits);
    f.layout = std::move(values->layout);
    return f;
}

// One run of the program with one input's arguments.
// A record of a run of `program`, before it runs.
RunRecord record_of(const ProgramSpec &program) {
    RunRecord r;
    r.family = program.family;
    r.variant = program.variant;
    r.program = program.path;
    r.reference = program.reference;
    // Printed values come with no verdict from the checker, so sat must not be read as a result
    // for them.
    r.checked = !program.values.printed;
    return r;
}

// Why the run's working directory is no longer the one it ran in, or can
// no longer be read: a shared directory that went away for a while, a
// node that lost its mount. What the run left is then missing through no
// fault of the program's.
std::optional<std::string> directory_lost(const std::string &dir, const struct stat &made) {
    // Compares the directory with the status taken before the run. Device and inode together
    // identify it, so a path that now leads to another mount or a recreated directory is noticed
    // although its name is the same. An empty result leaves the failure with the program.
    struct stat now {};
    if (::stat(dir.c_str(), &now) != 0)
        return fmt::format("its working directory '{}' vanished during the run: {}", dir, std::strerror(errno));
    if (now.st_dev != made.st_dev || now.st_ino != made.st_ino)
        return fmt::format("its working directory '{}' was replaced by another during the run", dir);
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
        return fmt::format("its working directory '{}' became unusable during the run: {}", dir, std::strerror(errno));
    return std::nullopt;
}

// Gives a record in every case, with failure set when something went wrong. A null spec means a
// reference run: the specification file is then empty and the number of entries comes from the
// output. The index input picks the expected layout of printed values. Two helpers decide who is
// to blame: machine_failure before the start, failed afterwards.
RunRecord run_input(const ProgramSpec &program, const std::vector<std::string> &args, const std::string &dir,
                    const Specification *spec, const ExperimentOptions &options, std::size_t input) {
    RunRecord r = record_of(program);
    // Before the program starts, anything that fails is the machine's.
    auto machine_failure = [&r](std::string why) {
        r.failure = std::move(why);
        r.infrastructure = true;
        return r;
    };
    std::error_code ec;
    // An existing directory is no error here, so whatever it already holds stays.
    fs::create_directories(dir, ec);
    struct stat made {};
    if (ec) return machine_failure(fmt::format("cannot create its working directory '{}': {}", dir, ec.message()));
    // This status is the baseline for directory_lost and has to be taken before the program
    // starts.
    if (::stat(dir.c_str(), &made) != 0)
        return machine_failure(fmt::format("cannot see its working directory '{}': {}", dir, std::strerror(errno)));
    const std::string spec_path = dir + "/" + covlog::files::kSpecification;
    const Status written = spec ? append_specification(spec_path, *spec) : write_file(spec_path, "");
    if (!written) return machine_failure(fmt::format("cannot write '{}': {}", spec_path, written.error().message()));
    // A failure after the run is the program's unless its directory is gone.
    auto failed = [&](std::string why) {
        // The original reason is kept in brackets, since the loss of the directory may be what
        // caused it.
        if (auto lost = directory_lost(dir, made)) return machine_failure(fmt::format("{} ({})", *lost, why));
        r.failure = std::move(why);
        return r;
    };
    ProcessRequest req;
    req.program = program.path;
    req.args = args;
    req.work_dir = dir;
    req.timeout_seconds = options.timeout_seconds;
    req.cpu = options.pin_cpu;
    req.env = options.env;
    // Keeps at least kOutputTail bytes even when max_output is smaller, so there is something to
    // quote in a failure.
    req.output_kept = std::max(options.max_output, kOutputTail);
    // Made absolute because the program runs in dir and a relative library path would be looked up
    // from there.
    if (!options.lib_dir.empty()) req.ld_library_path = fs::absolute(options.lib_dir, ec).string();
    const ProcessResult pr = run_process(req);
    // The measures are copied before the result is judged, so a failed run still shows how long it
    // took.
    r.wall_ns = pr.wall_ns;
    r.cpu_ns = pr.cpu_ns;
    r.cycles = pr.cycles;
    r.instructions = pr.instructions;
    // Kept once the values are read, so that a file of values is never covrun's.
    auto keep = [&] {
        if (!options.keep) return;
        keep_output(dir, "stdout.txt", pr.out);
        keep_output(dir, "stderr.txt", pr.err);
    };
    // The exit is checked before any file is read: a program that crashed or ran out of time may
    // have left incomplete ones.
    if (!pr.ok()) {
        keep();
        return failed(describe(pr, options.timeout_seconds) + stderr_tail(pr.err));
    }
    // 0 tells the readers to take as many values as they find.
    const std::size_t entries = spec ? spec->ideal.size() : 0;
    // A program that only prints is timed as a process: covrun measures
    // wall time.
    const PrintedLayout *expected =
        spec && input < program.values.layouts.size() ? &program.values.layouts[input] : nullptr;
    const auto files = program.values.printed ? printed_run_files(program.values, dir, entries, expected, pr, options)
                                              : read_run_files(dir, entries, pr);
    // Comes before the test of files, so that output whose values could not be read is still there
    // to look at.
    keep();
    if (!files) return failed(files.error().message());
    r.sat = files->sat;
    r.kernel_ns = program.values.printed ? pr.wall_ns : files->kernel_ns;
    r.logged = files->logged;
    r.printed_verdict = files->printed_verdict;
    r.last_digits = files->last_digits;
    // One layout at most per input; run_once joins them in input order, and find_ideals hands them
    // to the family's other printing programs, which look them up by input number.
    if (files->layout) r.layouts.push_back(*files->layout);
    return r;
}

// The program once per input, one after another, as one run: the inputs'
// entries in order, the sum of their times, the first failure.
RunRecord run_once(const ProgramSpec &program, const std::string &dir, const Specification *spec,
                   const ExperimentOptions &options) {
    // With no input list or a single one there is nothing to add up: the run happens directly in
    // dir, without an input-1 below it, and input_entries is not filled.
    if (program.inputs.size() <= 1)
        return run_input(program, program.inputs.empty() ? std::vector<std::string>{} : program.inputs.front(), dir,
                         spec, options, 0);
    RunRecord all = record_of(program);
    all.sat = true;
    std::optional<bool> verdict = true;
    // The ideal values are cut up by per_input below, so its length must match the inputs before
    // the first is run.
    if (spec && spec->per_input.size() != program.inputs.size()) {
        all.failure = fmt::format("covrun has ideal values for {} inputs, not for the {} it is run on",
                                  spec->per_input.size(), program.inputs.size());
        return all;
    }
    std::size_t first = 0;
    for (std::size_t k = 0; k < program.inputs.size(); ++k) {
        std::optional<Specification> slice;
        if (spec) {
            // The min keeps a slice inside the ideal values even if the counts add up to more.
            // With five values and counts 2 and 3, the first input gets values 0 to 1, then first
            // is 2 and the second gets min(3, 5 - 2) = 3 values, 2 to 4.
            const std::size_t n = std::min(spec->per_input[k], spec->ideal.size() - std::min(first, spec->ideal.size()));
            // The tolerance delta is the same for each input; only the ideal values are cut up.
            slice = Specification{{spec->ideal.begin() + long(first), spec->ideal.begin() + long(first + n)},
                                  spec->delta};
            first += n;
        }
        const RunRecord r = run_input(program, program.inputs[k], fmt::format("{}/input-{}", dir, k + 1),
                                      slice ? &*slice : nullptr, options, k);
        // Added before the failure check, so the wall time includes the input that failed.
        all.wall_ns += r.wall_ns;
        // The first failure ends the set, and the remaining inputs are not run. Blame is carried
        // over as well, so a fault of the machine in one input stays one for the whole run.
        if (!r.ok()) {
            all.failure = fmt::format("input {} ({}): {}", k + 1, shell_join(program.inputs[k]), *r.failure);
            all.infrastructure = r.infrastructure;
            return all;
        }
        // Kernel time always has a number and is simply added. The optional measures below start
        // from the first input's value instead, because an empty starting value would keep the sum
        // empty for good.
        all.kernel_ns += r.kernel_ns;
        // Every measure is the whole set's, or none when an input lacks it.
        for (auto field : {&RunRecord::cpu_ns, &RunRecord::cycles, &RunRecord::instructions})
            all.*field = k == 0 ? r.*field : all.*field && r.*field ? std::optional(*(all.*field) + *(r.*field)) : std::nullopt;
        all.sat = all.sat && r.sat;
        // Three states: once one input has printed no verdict, the whole has none, and a later
        // "false" does not bring it back.
        if (!r.printed_verdict) verdict.reset();
        else if (verdict && !*r.printed_verdict) verdict = false;
        all.logged.insert(all.logged.end(), r.logged.begin(), r.logged.end());
        // The count per input is what cuts the ideal values into slices later, when this run is
        // the reference.
        all.input_entries.push_back(r.logged.size());
        all.last_digits.insert(all.last_digits.end(), r.last_digits.begin(), r.last_digits.end());
        all.layouts.insert(all.layouts.end(), r.layouts.begin(), r.layouts.end());
    }
    all.printed_verdict = verdict;
    return all;
}

}  // namespace

RunRecord execute_run(const ProgramSpec &program, const std::string &dir, const Specification *spec,
                      const ExperimentOptions &options) {
    // Whatever a program left must end as a failed run of its own, never as
    // an exception that takes the other programs' runs with it.
    try {
        return run_once(program, dir, spec, options);
    } catch (const std::exception &e) {
        // A fresh record, so measures taken before the exception are lost. It is not marked as
        // infrastructure, so the failure counts as the program's.
        RunRecord r = record_of(program);
        r.failure = fmt::format("could not be measured: {}", e.what());
        return r;
    }
}

namespace {

// Makes a single path component: "a/b.c" becomes "a_b_c", so no slash or dot gets through.
// Different names can come out equal, which is why run_round also puts the program's index in its
// path.
std::string safe_name(const std::string &s) {
    std::string r;
    // isalnum is undefined for negative values, which a plain char above 127 may have; hence the
    // cast.
    for (char c : s) r += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return r.empty() ? std::string("program") : r;
}

using nlohmann::json;

}  // namespace

// Counterpart of task_program_from; a field added to one has to be added to the other.
json task_program_json(const ProgramSpec &p) {
    std::error_code ec;
    // The path is absolute because a task need not run in the directory covrun was started from.
    // run_experiment relies on the same form when it matches records to programs.
    json j = {{"family", p.family},
              {"variant", p.variant},
              {"path", fs::absolute(p.path, ec).string()},
              {"reference", p.reference}};
    // Only where they differ from a run without arguments of a program that logs.
    if (!p.inputs.empty()) j["inputs"] = p.inputs;
    if (p.values.printed) {
        j["values"] = {{"printed", true}, {"regex", p.values.regex}, {"layouts", json::array()}};
        for (const PrintedLayout &l : p.values.layouts) j["values"]["layouts"].push_back(layout_json(l));
        // The "files" array comes into being with the first push_back, so it is absent when there
        // are no files; the reader allows for that.
        for (const ValueFile &f : p.values.files)
            j["values"]["files"].push_back({{"path", f.path}, {"regex", f.regex}});
    }
    return j;
}

// Required keys are read with at(), which throws when one is missing; optional ones fall back to
// empty lists.
ProgramSpec task_program_from(const json &j) {
    ProgramSpec p{j.at("family").get<std::string>(), j.at("variant").get<std::string>(),
                  j.at("path").get<std::string>(), j.at("reference").get<bool>()};
    if (j.contains("inputs")) p.inputs = j.at("inputs").get<std::vector<std::vector<std::string>>>();
    if (j.contains("values")) {
        p.values = {j.at("values").at("printed").get<bool>(), j.at("values").at("regex").get<std::string>()};
        for (const json &l : j.at("values").value("layouts", json::array()))
            if (auto layout = layout_from(l)) p.values.layouts.push_back(std::move(*layout));
        for (const json &f : j.at("values").value("files", json::array()))
            p.values.files.push_back({f.at("path").get<std::string>(), f.at("regex").get<std::string>()});
    }
    return p;
}

// Carries the options a task needs. The work directory is left out, since a task gets its scratch
// directory from its context, and so is per_entry_path, which find_ideals uses itself.
json task_options_json(const ExperimentOptions &o) {
    std::error_code ec;
    // The tolerance goes as text because a JSON number is held as a double and would lose digits
    // of a long double.
    return {{"timeout_seconds", o.timeout_seconds},
            {"lib_dir", o.lib_dir.empty() ? std::string() : fs::absolute(o.lib_dir, ec).string()},
            {"keep", o.keep},
            {"tolerance", exact_text(o.tolerance)},
            {"absolute", o.absolute},
            {"warmup", o.warmup},
            {"runs", o.runs},
            {"pin_cpu", o.pin_cpu ? json(*o.pin_cpu) : json(nullptr)},
            {"env", o.env},
            {"max_output", o.max_output}};
}

Outcome<ExperimentOptions> task_options_from(const json &j) {
    ExperimentOptions o;
    o.timeout_seconds = j.at("timeout_seconds").get<double>();
    o.lib_dir = j.at("lib_dir").get<std::string>();
    o.keep = j.at("keep").get<bool>();
    const auto tolerance = parse_extended(j.at("tolerance").get<std::string>());
    if (!tolerance) return Error("the task's tolerance is not a number");
    o.tolerance = tolerance->value;
    o.absolute = j.at("absolute").get<bool>();
    o.warmup = j.at("warmup").get<int>();
    o.runs = j.at("runs").get<int>();
    if (!j.at("pin_cpu").is_null()) o.pin_cpu = j.at("pin_cpu").get<int>();
    // A task without env or max_output is accepted and gets the defaults; the keys above must be
    // there.
    o.env = j.value("env", std::vector<std::string>{});
    o.max_output = j.value("max_output", kOutputTail);
    return o;
}

std::vector<ProgramSpec> task_programs_from(const json &list) {
    std::vector<ProgramSpec> programs;
    for (const json &p : list) programs.push_back(task_program_from(p));
    return programs;
}

Outcome<TaskStart> start_task(const json &in, TaskContext &context) {
    auto options = task_options_from(in.at("options"));
    if (!options) return options.error();
    const auto scratch = context.scratch_dir();
    if (!scratch) return scratch.error();
    return TaskStart{std::move(*options), *scratch};
}

// Values go as tokens rather than JSON numbers, for the same reason as the tolerance.
// task_ideal_from reads the three keys back.
void put_task_ideal(json &in, const std::vector<Image> &ideal, const Image &delta,
                    const std::vector<std::size_t> &per_input) {
    in["ideal"] = tokens_json(ideal);
    in["delta"] = token_json(delta);
    in["per_input"] = per_input;
}

// Yields the values in two forms: as images for the records and as numbers in spec for the runs.
// With may_be_empty a run may come without ideal values, but its delta must still be a token.
Outcome<TaskIdeal> task_ideal_from(const json &in, bool may_be_empty) {
    TaskIdeal t;
    auto ideal = values_from(in.at("ideal"));
    if (!ideal) return Error("the task's ideal values are not value tokens");
    t.ideal = std::move(*ideal);
    const auto delta = token_from(in.at("delta"));
    if (!may_be_empty && (t.ideal.empty() || !delta)) return Error("the task's ideal or delta is not a value token");
    if (!delta) return Error("the task's delta is not a value token");
    t.delta = *delta;
    for (const Image &v : t.ideal) t.spec.ideal.push_back(value_of(v));
    t.spec.delta = value_of(t.delta);
    t.spec.per_input = in.value("per_input", std::vector<std::size_t>{});
    return t;
}

// One missing or non-finite entry refuses the whole log; an empty log gives an empty list and no
// error. Entries count from 0 and are named only when there are several, so a NaN in second place
// is reported "as entry 1".
Outcome<std::vector<Image>> finite_ideal(const Entries &logged, const std::string &who, const std::string &what) {
    std::vector<Image> ideal;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const auto &e = logged[i];
        if (!e || !is_finite(*e))
            // A difference from it would be NaN, and a NaN difference never fails.
            return Error(fmt::format("{} logged {}{}: no finite {} to measure against", who,
                                     e ? fmt::format("{} ({})", render(*e).decimal, token_of(*e)) : std::string("nothing"),
                                     logged.size() > 1 ? fmt::format(" as entry {}", i) : std::string(), what));
        ideal.push_back(*e);
    }
    return ideal;
}

namespace {

// A run lost to the machine ends the task (TaskContext::lost).
json stamped(RunRecord r, const RecordContext &c, TaskContext &context) {
    // Reading failure is valid here because infrastructure is set only together with a reason.
    if (r.infrastructure) context.lost(*r.failure);
    // Node and job are filled in only where the context knows them, so a local run does not get
    // empty names.
    if (const std::string node = context.node(); !node.empty()) r.node = node;
    if (const std::string job = context.job_id(); !job.empty()) r.job_id = job;
    return record_json(r, c);
}

// Runs the reference without a specification to learn the ideal values. A failed run still comes
// back as a record; an error is returned only when the task could not start.
Outcome<TaskRecords> run_ideal(const json &in, TaskContext &context) {
    const ProgramSpec program = task_program_from(in.at("program"));
    const auto start = start_task(in, context);
    if (!start) return start.error();
    const ExperimentOptions &options = start->options;
    // An empty specification: the reference's own check then fails quietly
    // instead of complaining about a missing file.
    const std::string dir = fmt::format("{}/{}/ideal", start->scratch, safe_name(program.family));
    RunRecord r = execute_run(program, dir, nullptr, options);
    context.step(fmt::format("{} (ideal)", program.variant), step_of(r));
    // Ideal values and delta are empty, as this run is what they will be derived from.
    const RecordContext c{runtime_mode(program.path), {}, {}, options.tolerance, options.absolute, options.warmup};
    return TaskRecords{stamped(r, c, context)};
}

// Warm-ups (once per node, where the executor can tell), then the round:
// every program of the family once, the reference first. A program that
// failed is not run again.
Outcome<TaskRecords> run_round(const json &in, TaskContext &context) {
    const auto start = start_task(in, context);
    if (!start) return start.error();
    const ExperimentOptions &options = start->options;
    // A round without ideal values would have nothing to compare with, so an empty list is an
    // error here.
    const auto task_ideal = task_ideal_from(in, false);
    if (!task_ideal) return task_ideal.error();
    const std::vector<Image> &ideal = task_ideal->ideal;
    const Image &delta = task_ideal->delta;
    const Specification &spec = task_ideal->spec;
    const std::vector<ProgramSpec> programs = task_programs_from(in.at("programs"));
    const int round = in.at("round").get<int>();

    TaskRecords records;
    // Runs one program once, as warm-up number warm_up or, for 0, as the measured run of this
    // round.
    auto one = [&](std::size_t index, int warm_up) {
        const ProgramSpec &p = programs[index];
        const std::string failed = "failed: " + p.path;
        if (context.remembers(failed) || context.should_stop()) {
            // A step is reported for a program that is passed over too, so that the count still
            // reaches the number of steps announced by run_experiment.
            context.step(p.variant, context.should_stop() ? Progress::kNotRun : Progress::kSkipped);
            return;
        }
        // The index keeps two variants apart whose names become equal in safe_name.
        const std::string dir = fmt::format("{}/{}/{}.{}/{}", start->scratch, safe_name(p.family), index,
                                            safe_name(p.variant),
                                            warm_up ? fmt::format("warmup-{}", warm_up) : fmt::format("run-{}", round));
        RunRecord r = execute_run(p, dir, &spec, options);
        r.round = round;
        r.warm_up = warm_up > 0;
        std::error_code ec;
        // Can go now, because the record already holds what was read from it. An error in removing
        // it does not affect the run.
        if (!options.keep) fs::remove_all(dir, ec);
        context.step(warm_up ? fmt::format("{} warm-up", p.variant)
                             : fmt::format("{} run {}/{}", p.variant, round, options.runs),
                     step_of(r));
        // An interrupted run says nothing about the program, so it must not keep it from being run
        // again.
        if (!r.ok() && !r.interrupted()) context.remember(failed);
        // A warm-up that succeeded leaves no record, as its times are not wanted. A failed one
        // does, so that its reason reaches run_experiment.
        if (!r.ok() || !warm_up) {
            const RecordContext c{runtime_mode(p.path), ideal, delta, options.tolerance, options.absolute,
                                  options.warmup};
            records.push_back(stamped(r, c, context));
        }
    };
    // Goes through the whole family once per warm-up: two warm-ups of A and B run A, B, A, B, and
    // then the round runs A, B.
    if (options.warmup > 0 && context.needs_setup())
        for (int w = 1; w <= options.warmup; ++w)
            for (std::size_t i = 0; i < programs.size(); ++i) one(i, w);
    for (std::size_t i = 0; i < programs.size(); ++i) one(i, 0);
    return records;
}

// The records of a task, back into runs; an unreadable record is the
// task's failure.
Outcome<std::vector<RunRecord>> runs_of(const TaskResult &t) {
    // All or nothing: one unreadable record gives an error even when the others are fine.
    std::vector<RunRecord> runs;
    for (const auto &j : t.records) {
        const auto parsed = parse_record(j);
        if (!parsed) return parsed.error().within("a record it left is not a covrun run record");
        runs.push_back(parsed->run);
    }
    return runs;
}

// A suffix for failure messages, such as " (job 12 on n1)". Without a job it is empty, even if the
// node is known.
std::string where(const TaskResult &t) {
    if (t.job_id.empty()) return "";
    return t.node.empty() ? fmt::format(" (job {})", t.job_id) : fmt::format(" (job {} on {})", t.job_id, t.node);
}

// Independent runs, one after another, each in a directory of its own
// name; a run the task could not start because it is being stopped is left
// out, and counts as not run.
Outcome<TaskRecords> run_runs(const json &in, TaskContext &context) {
    const auto start = start_task(in, context);
    if (!start) return start.error();
    const ExperimentOptions &options = start->options;
    TaskRecords records;
    for (const auto &run : in.at("runs")) {
        // Asked before each run, so a stop takes effect between runs and the records gathered so
        // far are still returned.
        if (context.should_stop()) break;
        const ProgramSpec program = task_program_from(run.at("program"));
        const auto task_ideal = task_ideal_from(run, true);
        if (!task_ideal) return task_ideal.error();
        const std::vector<Image> &ideal = task_ideal->ideal;
        const Specification &spec = task_ideal->spec;
        // No index is added here, so the names the requests choose have to differ after safe_name
        // for their directories to be separate.
        const std::string dir = start->scratch + "/" + safe_name(run.at("dir").get<std::string>());
        // No ideal values means no specification, and the run is read like that of a reference.
        RunRecord r = execute_run(program, dir, ideal.empty() ? nullptr : &spec, options);
        std::error_code ec;
        if (!options.keep) fs::remove_all(dir, ec);
        context.step(program.variant, step_of(r));
        const RecordContext c{runtime_mode(program.path), ideal, task_ideal->delta, options.tolerance, options.absolute,
                              options.warmup};
        json record = stamped(r, c, context);
        // The place in the caller's request list. run_each needs it because a stopped task returns
        // fewer records than it was given runs.
        record["index"] = run.at("index");
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

// Each kind ties a name to the function that reads its input, so the JSON keys written by
// find_ideals, run_experiment and run_each must match what these three functions look up.
const TaskKind ideal_task{"ideal", run_ideal};
const TaskKind round_task{"round", run_round};
const TaskKind runs_task{"runs", run_runs};

// Groups the programs by family in order of first appearance and runs each family's reference as
// one task. Trouble with one family goes into its failure field and leaves the others alone; only
// an executor that fails makes the whole call fail.
Outcome<std::vector<FamilyResult>> find_ideals(const std::vector<ProgramSpec> &programs,
                                               const ExperimentOptions &options, Executor &executor) {
    std::vector<FamilyResult> families;
    std::vector<const ProgramSpec *> refs;
    for (const auto &p : programs) {
        auto it = std::find_if(families.begin(), families.end(), [&](const FamilyResult &f) { return f.family == p.family; });
        if (it == families.end()) {
            families.push_back(FamilyResult{p.family, false, {}, {}, std::nullopt, {}});
            refs.push_back(nullptr);
            // push_back may have moved the elements, so the iterator has to be taken anew.
            it = families.end() - 1;
        }
        // If a family names several references, the last one in the list is used. refs runs
        // parallel to families, with null where there is none.
        if (p.reference) refs[std::size_t(it - families.begin())] = &p;
        ProgramResult pr;
        pr.spec = p;
        pr.runtime = runtime_mode(p.path);
        it->programs.push_back(pr);
    }
    std::vector<Task> tasks;
    // Maps a task to its family, because families without a reference get no task. With families
    // A, B and C where B has no reference, tasks 0 and 1 belong to families 0 and 2.
    std::vector<std::size_t> family_of;
    for (std::size_t i = 0; i < families.size(); ++i) {
        if (refs[i] == nullptr) {
            families[i].failure = fmt::format("family {} has no reference program", families[i].family);
            continue;
        }
        Task t;
        t.kind = &ideal_task;
        t.input = {{"program", task_program_json(*refs[i])}, {"options", task_options_json(options)}};
        t.label = fmt::format("{} ideal", families[i].family);
        tasks.push_back(std::move(t));
        family_of.push_back(i);
    }
    auto results = executor.run(tasks, "finding the ideal values");
    if (!results) return results.error();
    for (std::size_t k = 0; k < tasks.size(); ++k) {
        FamilyResult &f = families[family_of[k]];
        const ProgramSpec &ref = *refs[family_of[k]];
        const TaskResult &t = (*results)[k];
        const auto runs = runs_of(t);
        // A successful task without records is a failure too; the check for an empty list comes
        // last, as runs can only be looked into once it is known to be valid.
        if (t.failure || !runs || runs->empty()) {
            const std::string why = t.failure ? *t.failure : !runs ? runs.error().message() : "it left no record";
            f.failure = fmt::format("{} (reference run): {}{}", ref.variant, why, where(t));
            continue;
        }
        const RunRecord &r = runs->front();
        if (!r.ok()) {
            f.failure = fmt::format("{} ({}): {}", ref.variant, run_label(r), *r.failure);
            continue;
        }
        auto found = finite_ideal(r.logged, ref.variant, "ideal value");
        if (!found) {
            f.failure = found.error().message();
            continue;
        }
        std::vector<Image> ideal = std::move(*found);
        // Cannot be checked earlier: the number of entries is known only once the reference has
        // run.
        if (const Status s = check_per_entry(threshold_tolerances(options, options.tolerance), ideal.size(),
                                             options.per_entry_path);
            !s) {
            f.failure = fmt::format("{}: {}", ref.variant, s.error().message());
            continue;
        }
        const long double delta = spec_delta(options, ideal);
        if (std::isinf(delta)) {  // a huge relative tolerance of a huge value: it would pass everything
            f.failure = fmt::format("{}: the tolerance {} of the ideal value gives an infinite delta", ref.variant,
                                    render(image_of(options.tolerance)).decimal);
            continue;
        }
        // Set only after the checks above have passed. run_experiment makes tasks solely for
        // families with this flag.
        f.have_ideal = true;
        f.ideal = std::move(ideal);
        // The others' values must be where the reference printed its own.
        for (ProgramResult &p : f.programs)
            if (p.spec.values.printed) p.spec.values.layouts = r.layouts;
        f.input_entries = r.input_entries;
        f.delta = image_of(delta);
    }
    // Programs that never ran because their family has no ideal value are
    // not failures of their own.
    for (std::size_t i = 0; i < families.size(); ++i)
        if (!families[i].have_ideal)
            for (ProgramResult &p : families[i].programs)
                if (!p.spec.reference) p.skipped = refs[i] ? "the reference failed" : "the family has no reference";
    return families;
}

// Finds the ideal values, runs the rounds and sorts the records to their programs. The executor is
// released on each way out, including the errors.
Outcome<ExperimentResult> run_experiment(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                                         Executor &executor) {
    ExperimentResult result;
    result.options = options;
    auto families = find_ideals(programs, options, executor);
    if (!families) {
        executor.release();
        return families.error();
    }
    result.families = std::move(*families);

    // Round by round, so that slow drift of the machine falls evenly on
    // every program; a round is one task and so runs on one node.
    std::vector<Task> tasks;
    std::vector<std::size_t> family_of;
    // Rounds are the outer loop: two families and two rounds give A1, B1, A2, B2 and not A1, A2,
    // B1, B2.
    for (int round = 1; round <= options.runs; ++round)
        for (std::size_t f = 0; f < result.families.size(); ++f) {
            const FamilyResult &fam = result.families[f];
            if (!fam.have_ideal) continue;
            json programs_in = json::array();
            for (const ProgramResult &p : fam.programs) programs_in.push_back(task_program_json(p.spec));
            Task t;
            t.kind = &round_task;
            t.input = {{"programs", programs_in}, {"round", round}, {"options", task_options_json(options)}};
            put_task_ideal(t.input, fam.ideal, fam.delta, fam.input_entries);
            t.label = fmt::format("{} round {}", fam.family, round);
            t.steps = fam.programs.size();
            // The same for each round of a family, so that its rounds share one warm-up.
            t.setup_key = "warm-up " + fam.family;
            // With three programs and two warm-ups a round has 3 steps, plus 6 where the warm-ups
            // are due.
            t.setup_steps = std::size_t(options.warmup) * fam.programs.size();
            tasks.push_back(std::move(t));
            family_of.push_back(f);
        }
    // Without a family to run, or with 0 rounds, the executor is not called and the result holds
    // just the families' failures.
    auto results = tasks.empty() ? Outcome<std::vector<TaskResult>>(std::vector<TaskResult>{})
                                 : executor.run(tasks, "running");
    // Interruption and overlap are asked for before release, and the error in results is returned
    // only after it, so that a failed run gives up the executor as well.
    result.interrupted = executor.interrupted();
    if (const auto overlap = executor.overlap()) {
        result.times_comparable = false;
        result.times_note = *overlap;
    }
    executor.release();
    if (!results) return results.error();

    for (std::size_t k = 0; k < tasks.size(); ++k) {
        FamilyResult &fam = result.families[family_of[k]];
        const TaskResult &t = (*results)[k];
        const int round = tasks[k].input.at("round").get<int>();
        auto runs = runs_of(t);
        // A failed task can still have brought back some records. Those are used as usual, and its
        // failure goes only to programs that have none.
        std::optional<std::string> lost = t.failure;
        if (!runs) lost = runs.error().message();
        for (ProgramResult &pr : fam.programs) {
            bool recorded = false;
            if (runs)
                for (RunRecord &r : *runs) {
                    // The record holds the absolute path that task_program_json sent, so the
                    // caller's path is made absolute for the comparison. The variant is compared
                    // too, since one file may serve several variants.
                    if (r.variant != pr.spec.variant || r.program != fs::absolute(pr.spec.path).string()) continue;
                    recorded = true;
                    // Stopped by the interruption: no fault of the program's.
                    if (r.interrupted()) {
                        pr.interrupted = true;
                    } else if (!r.ok()) {
                        // The first failure is the one that stays. Runs that succeeded before it
                        // are kept, later ones are not added.
                        if (!pr.failure)
                            pr.failure = r.warm_up ? fmt::format("warm-up run: {}", *r.failure)
                                                   : fmt::format("run {}: {}", r.round, *r.failure);
                    } else if (!pr.failure) {
                        // Puts back the path as the caller wrote it.
                        r.program = pr.spec.path;
                        pr.runs.push_back(r);
                    }
                }
            // A round that never came back counts against every program in
            // it, unless covrun itself was interrupted.
            if (!recorded && lost && !result.interrupted && !pr.failure)
                pr.failure = fmt::format("run {}: {}{}", round, *lost, where(t));
        }
    }
    return result;
}

// Runs independent requests in tasks of up to per_task runs and returns one record per request, in
// the order of the requests. The callback finished, if given, is called as the runs come back,
// which may be before the whole is known to have succeeded.
Outcome<std::vector<RunRecord>> run_each(const std::vector<RunRequest> &requests, const ExperimentOptions &options,
                                         Executor &executor, const std::string &title, std::size_t per_task,
                                         const std::function<void(std::size_t, const RunRecord &)> &finished) {
    std::vector<RunRecord> records(requests.size());
    // A request whose run never comes back keeps this text, for example after an interruption.
    for (RunRecord &r : records) r.failure = "not run";
    // A step of 0 would keep the loop below at its first request for ever.
    per_task = std::max<std::size_t>(per_task, 1);
    std::vector<Task> tasks;
    // Five requests at two per task become 0-1, 2-3 and 4, labelled "1-2", "3-4" and "5-5".
    for (std::size_t first = 0; first < requests.size(); first += per_task) {
        json runs = json::array();
        for (std::size_t i = first; i < std::min(requests.size(), first + per_task); ++i) {
            const RunRequest &q = requests[i];
            json run = {{"index", i}, {"program", task_program_json(q.program)}, {"dir", q.dir}};
            std::vector<Image> ideal;
            if (q.spec)
                for (long double v : q.spec->ideal) ideal.push_back(image_of(v));
            // A request without a specification sends an empty list and a delta of 0, which
            // run_runs accepts and turns back into a run without one.
            put_task_ideal(run, ideal, image_of(q.spec ? q.spec->delta : 0.0L),
                           q.spec ? q.spec->per_input : std::vector<std::size_t>{});
            runs.push_back(std::move(run));
        }
        Task t;
        t.kind = &runs_task;
        // Steps and label need the size of runs and so must be set before the list is moved into
        // the input.
        t.steps = runs.size();
        t.label = fmt::format("{} {}-{}", title, first + 1, first + runs.size());
        t.input = {{"runs", std::move(runs)}, {"options", task_options_json(options)}};
        tasks.push_back(std::move(t));
    }
    // Each run is reported as soon as its task is back, so that a search
    // keeps what finished even when the rest never does.
    std::optional<Error> lost;
    // Called with a task's number and its result. It files the records under their requests and
    // passes them on to finished.
    auto done = [&](std::size_t k, const TaskResult &t) {
        if (t.failure) {
            // The task's runs then stay "not run", since being stopped is neither the machine's
            // failure nor the program's.
            if (interrupted()) return;
            // A task that could not be done says nothing about its runs: they
            // are the machine's failures, never their programs'.
            const std::string why = fmt::format("{}: {}{}", tasks[k].label, *t.failure, where(t));
            // Only the first lost task is kept for the return value; the runs of later ones still
            // get their own reason.
            if (!lost) lost = Error(why, exit_run_failed);
            // The same range that the task was built from: task 1 at two per task covers requests
            // 2 and 3, and the min cuts the last task short.
            for (std::size_t i = k * per_task; i < std::min(requests.size(), (k + 1) * per_task); ++i) {
                records[i].failure = why;
                records[i].infrastructure = true;
                records[i].program = requests[i].program.path;
                if (finished) finished(i, records[i]);
            }
            return;
        }
        for (const json &j : t.records) {
            // A record without an index gets one past the end and is passed over by the next line.
            const std::size_t i = j.value("index", requests.size());
            if (i >= requests.size()) continue;
            const auto parsed = parse_record(j);
            if (parsed) records[i] = parsed->run;
            else records[i].failure = parsed.error().message();
            // The record carries the absolute path sent with the task; the caller gets back its
            // own spelling.
            records[i].program = requests[i].program.path;
            if (finished) finished(i, records[i]);
        }
    };
    const auto results = executor.run(tasks, title, done);
    if (!results) return results.error();
    // Returned only now, so that the other tasks could finish and be reported first. After an
    // interruption the records are returned instead, with "not run" where nothing came back.
    if (lost && !executor.interrupted()) return *lost;
    return records;
}

}  // namespace covrun
