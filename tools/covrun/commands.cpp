/*
 * Carries out covrun's commands, each returning the exit status the process should end with.
 * Results go to standard output and remarks to standard error, so output can be piped on without
 * them. Running an experiment and reporting on stored records end in the same presentation step,
 * which analyses the result, prints the table, names the failures and writes the exports.
 * Arguments are checked before any program is run, and a scratch directory is made only after
 * those checks pass.
 */
#include "commands.h"

#include "analysis.h"
#include "check_report.h"
#include "checker_model.h"
#include "decode.h"
#include "elf_needed.h"
#include "exports.h"
#include "library_verdict.h"
#include "plan.h"
#include "process.h"
#include "result_table.h"
#include "run_record.h"
#include "spec_writer.h"
#include "suite.h"
#include "value_parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace covrun {

namespace fs = std::filesystem;

namespace {

void message(const std::string &text) { std::cerr << "covrun: " << text << '\n'; }

// Writes a file only when every byte landed; a message otherwise.
bool write_whole_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Each step runs only if the stream is still good; closing comes before the last test because
    // buffered bytes may fail only then.
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    if (out) out.close();
    if (!out) {
        message(fmt::format("cannot write '{}': {}", path, std::strerror(errno ? errno : EIO)));
        return false;
    }
    return true;
}

// An empty path means that export was not asked for. One that fails does not stop the others: ok
// only remembers that something went wrong, and each failure has its own message.
bool write_exports(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                   const ExportTargets &exports) {
    bool ok = true;
    if (!exports.json.empty()) ok &= write_whole_file(exports.json, result_json(result, rows).dump(2) + "\n");
    auto via_stream = [&](const std::string &path, auto writer) {
        if (path.empty()) return;
        // The text is built in memory first, so the file is opened only once its whole content is
        // known.
        std::ostringstream s;
        writer(result, rows, s);
        ok &= write_whole_file(path, s.str());
    };
    via_stream(exports.csv, write_csv);
    via_stream(exports.markdown, write_markdown);
    via_stream(exports.plot, write_plot_svg);
    return ok;
}

// Shows a result and turns it into an exit status. When several things went wrong, an interruption
// outranks a failed program, and that outranks an export that could not be written.
int present(const ExperimentResult &result, const ExportTargets &exports) {
    const auto rows = analyse(result);
    write_result_table(result, rows, std::cout);
    std::cout.flush();
    bool failed = false;
    for (const FamilyResult &f : result.families) {
        if (!f.failure.empty()) {
            message(f.family.empty() ? f.failure : fmt::format("{}: {}", f.family, f.failure));
            failed = true;
        }
        for (const ProgramResult &p : f.programs)
            if (!p.failure.empty()) {
                message(fmt::format("{} ({}): {}", p.spec.variant, p.spec.path, p.failure));
                failed = true;
            }
    }
    // Comes before the statuses are decided, so the exports are written for interrupted and partly
    // failed experiments too.
    const bool exported = write_exports(result, rows, exports);
    if (result.interrupted) {
        message("interrupted: the table holds the runs that completed");
        return exit_interrupted;
    }
    if (failed) return exit_run_failed;
    return exported ? exit_ok : exit_usage;
}

}  // namespace

// Goes through all files even when some fail. An unreadable file sets status 2 whatever came
// before, while malformed content sets 1 only over a clean 0, so the order of the files does not
// change the outcome.
int decode_command(const std::vector<std::string> &files) {
    int status = exit_ok;
    bool first = true;
    for (const std::string &f : files) {
        std::string bytes, error;
        if (!read_file(f, bytes, error)) {
            message(fmt::format("cannot read '{}': {}", f, error));
            status = exit_usage;
            continue;
        }
        // The blank line separates decoded files; skipped ones do not count, so the output never
        // starts with one.
        if (!first) std::cout << '\n';
        first = false;
        // decode_cov stands first in the condition because it must run even when the status is
        // already settled.
        if (decode_cov(bytes, f, std::cout, std::cerr) != decode_clean && status == exit_ok) status = exit_findings;
    }
    return status;
}

// Builds a specification from values given as text. A delta given outright is used as it stands;
// only when its text is empty is the relative one turned into an absolute delta. Everything is
// parsed before the first byte is written, so a bad value leaves the output untouched.
int spec_command(const std::string &out, const std::string &delta_text, const std::string &rel_text,
                 const std::vector<std::string> &values) {
    std::vector<long double> ideal;
    for (const std::string &v : values) {
        const ParsedValue p = parse_extended(v);
        if (!p.ok) {
            message(fmt::format("'{}' is not a floating-point value", v));
            return exit_usage;
        }
        if (!p.note.empty()) message(fmt::format("'{}': {}", v, p.note));
        ideal.push_back(p.value);
    }
    long double delta = 0;
    if (!delta_text.empty()) {
        const ParsedValue p = parse_extended(delta_text);
        if (!p.ok) {
            message(fmt::format("delta '{}' is not a floating-point value", delta_text));
            return exit_usage;
        }
        delta = p.value;
    } else {
        const ParsedValue p = parse_extended(rel_text);
        // Written as a negation so that NaN, for which every comparison is false, is refused along
        // with negative numbers.
        if (!p.ok || !(p.value >= 0)) {
            message(fmt::format("relative delta '{}' is not a non-negative floating-point value", rel_text));
            return exit_usage;
        }
        // One delta serves every entry: taken from the smallest finite
        // magnitude, so that no entry passes beyond the relative bound.
        bool any = false;
        long double smallest = 0;
        // For 2, -0.5 and 8 with a relative delta of 0.01, the smallest magnitude is 0.5 and delta
        // becomes 0.005. Infinities and NaN are passed over, but a zero counts and makes delta 0.
        // The flag any is needed because smallest starts at 0, which no magnitude could undercut.
        for (long double v : ideal)
            if (std::isfinite(v) && (!any || std::fabs(v) < smallest)) {
                smallest = std::fabs(v);
                any = true;
            }
        if (!any) {
            message("a relative delta needs at least one finite value");
            return exit_usage;
        }
        delta = p.value * smallest;
        // With a single value the delta is simply relative to it, so there is nothing to explain.
        if (ideal.size() > 1) message(fmt::format("delta {} is the relative delta times the smallest magnitude, {}",
                                                  render(image_of(delta)).decimal, render(image_of(smallest)).decimal));
    }
    const std::string bytes = specification_bytes(ideal, delta);
    if (out.empty()) {
        std::cout << bytes;
        std::cout.flush();
        // Tested after the flush, when a failed write to standard output has had the chance to
        // show.
        return std::cout ? exit_ok : exit_usage;
    }
    std::string error;
    if (!append_file(out, bytes, error)) {
        message(fmt::format("cannot append to '{}': {}", out, error));
        return exit_usage;
    }
    return exit_ok;
}

// Compares a log with its specification twice: entry by entry for the report, and through the
// library for the verdict. Only the library's answer decides the exit status. An unreadable file
// drops the report but still lets the library give its verdict.
int check_command(const std::string &log, const std::string &spec, int32_t count) {
    std::string log_bytes, spec_bytes, error;
    bool readable = true;
    if (!read_file(log, log_bytes, error)) {
        message(fmt::format("cannot read result log '{}': {}", log, error));
        readable = false;
    }
    if (!read_file(spec, spec_bytes, error)) {
        message(fmt::format("cannot read specification file '{}': {}", spec, error));
        readable = false;
    }
    // A file of n bytes sets at most n entries, so an entry beyond the
    // smaller file is unset and fails: showing entries up to there gives
    // the same first failure without holding a huge count in memory.
    const std::size_t settable = std::min(log_bytes.size(), spec_bytes.size());
    // With files of 120 and 80 bytes and a count of 1000000, settable is 80 and 81 entries are
    // shown, numbers 0 to 80, the last being one that cannot be set. The cast is sound because the
    // value is below count, itself an int32_t. A count of zero or less is passed on unchanged.
    const int32_t shown = count > 0 && std::size_t(count) > settable + 1 ? int32_t(settable + 1) : count;
    ModelVerdict model;
    SpecModel spec_model;
    // Only running out of memory is caught here; it ends the command before the library is asked.
    try {
        spec_model = read_specification(spec_bytes, shown);
        model = compare_entries(read_logged(log_bytes, shown), spec_model);
    } catch (const std::bad_alloc &) {
        message(fmt::format("no memory to show {} entries", shown));
        return exit_usage;
    }
    if (readable) {
        write_check_report(model, spec_model, std::cout);
        if (shown != count)
            std::cout << fmt::format("entries {} to {} lie beyond what the files can set, so they fail too; not shown\n",
                                     shown, count - 1);
    }
    // The library decides on the shown entries: the same verdict, without
    // asking it to allocate for entries no file can reach.
    const auto verdict = library_verdict(log, spec, shown, error);
    if (!verdict) {
        message(error);
        return exit_usage;
    }
    // The comparison means something only if the view was built from both files' real contents.
    if (readable && *verdict != model.verdict)
        message("the entry-by-entry view disagrees with the library's verdict; the library's verdict stands");
    std::cout << "verdict: " << (*verdict ? "true" : "false") << '\n';
    return *verdict ? exit_ok : exit_findings;
}

// Checks the programs and their library, then either prints the plan or runs the experiment.
// Planning still works out the ideals, which needs a scratch directory, but stops short of the
// experiment itself.
int experiment_command(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                       const ExportTargets &exports, bool print_plan, const std::string &record_dir,
                       bool lib_dir_explicit) {
    std::vector<std::string> problems;
    if (!check_programs(programs, problems)) {
        for (const auto &p : problems) message(p);
        return exit_usage;
    }
    std::error_code ec;
    // With the error code, a lookup that fails counts as an absent library instead of throwing.
    const bool lib_present = !options.lib_dir.empty() && fs::exists(fs::path(options.lib_dir) / "liblog.so", ec);
    for (const auto &p : programs) {
        if (runtime_mode(p.path) != "liblog.so" || lib_present) continue;
        // A directory the user named must hold the library, so this is an error. Otherwise it is
        // only a remark, made once for the first program concerned, and the command goes on.
        if (lib_dir_explicit) {
            message(fmt::format("{} loads liblog.so, but '{}' holds no liblog.so", p.variant, options.lib_dir));
            return exit_usage;
        }
        message(fmt::format("{} loads liblog.so and no library directory was found; give --lib-dir", p.variant));
        break;
    }
    if (print_plan) {
        std::string error;
        const std::string scratch = make_scratch_dir(options, error);
        if (scratch.empty()) {
            message(error);
            return exit_usage;
        }
        const auto families = find_ideals(programs, options, scratch);
        // Removed before the failures are looked at, so both outcomes leave nothing behind. The
        // plan is printed even if a family failed; only the status tells.
        fs::remove_all(scratch, ec);
        int status = exit_ok;
        for (const auto &f : families)
            if (!f.failure.empty()) {
                message(f.failure);
                status = exit_run_failed;
            }
        for (const auto &line : plan_lines(families, options, executable_path(), record_dir))
            std::cout << line << '\n';
        return status;
    }
    // Must come before the runs start, so that an interruption during them is recorded and the
    // completed ones can still be shown.
    install_interrupt_handler();
    return present(run_experiment(programs, options), exports);
}

// Performs one measured run of one program, after its warm-up runs, and writes it as a JSON
// record. A failed run is recorded too, before its failure is reported.
int exec_command(const ExecArguments &a, const ExperimentOptions &options) {
    const auto ideal = parse_token(a.ideal), delta = parse_token(a.delta);
    if (!ideal || !delta) {
        message("--ideal and --delta take value tokens (20 upper-case hexadecimal digits)");
        return exit_usage;
    }
    std::vector<std::string> problems;
    if (!check_programs({a.program}, problems)) {
        for (const auto &p : problems) message(p);
        return exit_usage;
    }
    install_interrupt_handler();
    std::string error;
    const std::string scratch = make_scratch_dir(options, error);
    if (scratch.empty()) {
        message(error);
        return exit_usage;
    }
    // The specification holds a single entry, the ideal, and serves the warm-up runs and the
    // measured one alike.
    const std::string spec = specification_bytes({value_of(*ideal)}, value_of(*delta));
    RunRecord r;
    // A warmup of 2 makes three runs, under the scratch paths 1, 2 and 3. Each replaces r, so only
    // the last is recorded; a failure ends the loop early and leaves the failed run in r.
    for (int w = 1; w <= options.warmup + 1; ++w) {
        r = execute_run(a.program, fmt::format("{}/{}", scratch, w), spec, options);
        if (!r.ok) break;
    }
    // Set after the loop, since each run overwrites the whole record.
    r.round = a.round;
    std::error_code ec;
    if (!options.keep) fs::remove_all(scratch, ec);
    RecordContext ctx{runtime_mode(a.program.path), *ideal, *delta, options.tolerance, options.absolute,
                      options.warmup};
    const std::string text = record_json(r, ctx).dump() + "\n";
    if (a.record.empty()) {
        std::cout << text;
    } else {
        const fs::path parent = fs::path(a.record).parent_path();
        // The error code is not looked at: if the directory could not be made, the write below
        // fails and says so.
        if (!parent.empty()) fs::create_directories(parent, ec);
        if (!write_whole_file(a.record, text)) return exit_usage;
    }
    if (!r.ok) {
        message(fmt::format("{} ({}): {}", a.program.variant, a.program.path, r.failure));
        return interrupted() ? exit_interrupted : exit_run_failed;
    }
    return exit_ok;
}

// Merges the records of all files into one result and presents it like a fresh experiment. The
// first file that cannot be read or parsed ends the command, so a table is never drawn from only
// part of the records asked for.
int report_command(const std::vector<std::string> &files, const ExperimentOptions &options,
                   const ExportTargets &exports) {
    std::vector<nlohmann::json> records;
    for (const auto &f : files) {
        std::string bytes, error;
        if (!read_file(f, bytes, error)) {
            message(fmt::format("cannot read '{}': {}", f, error));
            return exit_usage;
        }
        // The false turns exceptions off; malformed text then gives a discarded value, tested
        // next.
        const auto j = nlohmann::json::parse(bytes, nullptr, false);
        if (j.is_discarded()) {
            message(fmt::format("'{}' is not JSON", f));
            return exit_usage;
        }
        // A file may hold one record or an array of them: an array of 3 and a file with a single
        // record make 4.
        if (j.is_array()) records.insert(records.end(), j.begin(), j.end());
        else records.push_back(j);
    }
    ExperimentResult result;
    std::string error;
    if (!result_from_records(records, options, result, error)) {
        message(error);
        return exit_usage;
    }
    // Set once the result has been built and before it is presented, so the analysis and the
    // exports see it.
    result.times_comparable = false;  // runs on other machines or at the same time
    result.options.jobs = 0;
    return present(result, exports);
}

}  // namespace covrun
