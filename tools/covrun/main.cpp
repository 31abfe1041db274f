// covrun: runs precision experiments end to end and reads and writes .cov
// files for people.
#include "commands.h"
#include "plan.h"
#include "suite.h"
#include "value_parse.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

namespace {

using namespace covrun;

struct Settings {
    ExperimentOptions options;
    ExportTargets exports;
    std::string tolerance = "1e-6";
    std::vector<std::string> thresholds{"1e-3", "1e-6", "1e-9", "1e-12"};
    bool quiet = false;
    bool print_plan = false;
    std::string record_dir = "covrun-records";
};

void add_measure_options(CLI::App *app, Settings &s) {
    app->add_option("--runs", s.options.runs, "Measured runs of every program")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app->add_option("--warmup", s.options.warmup, "Warm-up runs of every program before the measured ones")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    app->add_option("--tolerance", s.tolerance,
                    "Tolerance written into spec.cov, the programs' own delta: a fraction of |ideal|, or with "
                    "--absolute the delta itself")
        ->capture_default_str();
    app->add_option("--thresholds", s.thresholds, "Tolerances whose verdicts are shown side by side")
        ->delimiter(',')
        ->capture_default_str();
    app->add_flag("--absolute", s.options.absolute, "Tolerance and thresholds are absolute deltas");
    app->add_option("--timeout", s.options.timeout_seconds, "Seconds a run may take before it is killed (0: none)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app->add_option("--lib-dir", s.options.lib_dir, "Directory holding liblog.so (LD_LIBRARY_PATH of every run)");
    app->add_option("--work-dir", s.options.work_dir,
                    "Directory in which the private working directories of the runs are made (default: $TMPDIR)");
    app->add_flag("--keep", s.options.keep, "Keep the working directories");
    app->add_option("--jobs,-j", s.options.jobs, "Runs at the same time; times are then not comparable")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app->add_flag("--quiet,-q", s.quiet, "No progress on standard error");
}

void add_export_options(CLI::App *app, Settings &s) {
    app->add_option("--json", s.exports.json, "Write the results as JSON to FILE");
    app->add_option("--csv", s.exports.csv, "Write the table as CSV to FILE");
    app->add_option("--markdown", s.exports.markdown, "Write the table as Markdown to FILE");
    app->add_option("--plot", s.exports.plot, "Draw error against speedup as SVG to FILE");
}

void add_plan_options(CLI::App *app, Settings &s) {
    app->add_flag("--print-plan", s.print_plan,
                  "Find the ideal values, then print every measured run as one command line instead of running it");
    app->add_option("--record-dir", s.record_dir, "Where the planned runs leave their records")->capture_default_str();
}

// The numeric options arrive as text so that they are read as extended values.
bool finish_options(Settings &s) {
    const ParsedValue t = parse_extended(s.tolerance);
    if (!t.ok || !(t.value >= 0)) {
        std::cerr << "covrun: --tolerance '" << s.tolerance << "' is not a non-negative number\n";
        return false;
    }
    s.options.tolerance = t.value;
    s.options.thresholds.clear();
    for (const auto &text : s.thresholds) {
        const ParsedValue v = parse_extended(text);
        if (!v.ok || !(v.value >= 0)) {
            std::cerr << "covrun: threshold '" << text << "' is not a non-negative number\n";
            return false;
        }
        s.options.thresholds.push_back(v.value);
    }
    s.options.progress = !s.quiet;
    return true;
}

std::string default_family(const std::string &ref) {
    std::string name = std::filesystem::path(ref).filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_ref") == 0) name.resize(name.size() - 4);
    return name.empty() ? std::string("custom") : name;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"covrun: runs precision experiments (the built-in suite when no command is given) and reads and "
                 "writes .cov files.\nExit status: 0 success, 1 verdict false or malformed file, 2 usage or file "
                 "error, 3 a program failed, 130 interrupted."};
    app.name("covrun");
    app.require_subcommand(0, 1);
    Settings s;
    std::string bin_dir;
    bool lib_dir_explicit = false;
    app.add_option("--bin-dir", bin_dir,
                   "Directory holding the eight suite programs (default: ../../benchmarks or ../libexec/covlog "
                   "beside covrun)");
    add_measure_options(&app, s);
    add_export_options(&app, s);
    add_plan_options(&app, s);

    auto *run = app.add_subcommand("run", "Measure any programs that follow the harness protocol against a reference");
    std::string ref, family;
    std::vector<std::string> variants;
    run->add_option("--ref", ref, "Reference program: gives the ideal value")->required();
    run->add_option("--variant", variants, "Tuned program (repeatable)");
    run->add_option("--family", family, "Name of the family (default: the reference's name without _ref)");
    add_measure_options(run, s);
    add_export_options(run, s);
    add_plan_options(run, s);

    auto *decode = app.add_subcommand("decode", "Print every section of result logs or specification files");
    std::vector<std::string> files;
    decode->add_option("FILE", files, "Files to decode")->required();

    auto *spec = app.add_subcommand("spec", "Write a specification from decimal or hexadecimal values");
    std::string spec_out, delta, rel_delta;
    std::vector<std::string> values;
    spec->add_option("--out", spec_out, "Append to FILE (as cov_spec_log does) instead of standard output");
    auto *d = spec->add_option("--delta", delta, "Absolute delta");
    auto *r = spec->add_option("--rel-delta", rel_delta, "Delta relative to the smallest magnitude of the values");
    d->excludes(r);
    spec->add_option("VALUE", values, "Ideal values (decimal, 0x hexadecimal, inf, nan)")->required();
    spec->positionals_at_end(false);

    auto *check = app.add_subcommand("check", "Show a check entry by entry, with the library's verdict");
    std::string log_path = "log.cov", spec_path = "spec.cov";
    int32_t count = 1;
    check->add_option("--log", log_path, "Result log")->capture_default_str();
    check->add_option("--spec", spec_path, "Specification file")->capture_default_str();
    check->add_option("--count", count, "Entries compared")->capture_default_str();

    auto *exec = app.add_subcommand("exec", "One run of a plan: warm-up runs, one measured run, one JSON record");
    ExecArguments ea;
    exec->add_option("--program", ea.program.path, "Program to run")->required();
    exec->add_option("--family", ea.program.family, "Family name")->required();
    exec->add_option("--variant", ea.program.variant, "Name shown in the table")->required();
    exec->add_flag("--reference", ea.program.reference, "The program is the family's reference");
    exec->add_option("--ideal", ea.ideal, "Ideal value token")->required();
    exec->add_option("--delta", ea.delta, "Delta value token")->required();
    exec->add_option("--round", ea.round, "Number of the measured run")->capture_default_str();
    exec->add_option("--record", ea.record, "Write the record to FILE (default: standard output)");
    exec->add_option("--tolerance", s.tolerance, "Tolerance the delta came from, for the report");
    exec->add_flag("--absolute", s.options.absolute, "The tolerance is absolute");
    exec->add_option("--warmup", s.options.warmup, "Warm-up runs")->capture_default_str();
    exec->add_option("--timeout", s.options.timeout_seconds, "Seconds before the run is killed")->capture_default_str();
    exec->add_option("--lib-dir", s.options.lib_dir, "Directory holding liblog.so");
    exec->add_option("--work-dir", s.options.work_dir, "Parent of the run's working directory");
    exec->add_flag("--keep", s.options.keep, "Keep the working directory");

    auto *report = app.add_subcommand("report", "Gather records of `covrun exec` into the table and exports");
    std::vector<std::string> records;
    report->add_option("RECORD", records, "Record files")->required();
    report->add_option("--thresholds", s.thresholds, "Tolerances whose verdicts are shown")->delimiter(',');
    add_export_options(report, s);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return exit_usage;
    }
    lib_dir_explicit = !s.options.lib_dir.empty();
    if (s.options.lib_dir.empty()) s.options.lib_dir = default_lib_dir();

    try {
        if (*decode) return decode_command(files);
        if (*spec) {
            if (delta.empty() && rel_delta.empty()) {
                std::cerr << "covrun: spec needs --delta D or --rel-delta R\n";
                return exit_usage;
            }
            return spec_command(spec_out, delta, rel_delta, values);
        }
        if (*check) return check_command(log_path, spec_path, count);
        if (!finish_options(s)) return exit_usage;
        if (*exec) return exec_command(ea, s.options);
        if (*report) return report_command(records, s.options, s.exports);
        std::vector<ProgramSpec> programs;
        if (*run) {
            const std::string fam = family.empty() ? default_family(ref) : family;
            std::vector<std::string> names;
            auto label = [&](const std::string &path) {
                std::string name = std::filesystem::path(path).filename().string();
                int same = 0;
                for (const auto &n : names)
                    if (n == name || n.rfind(name + "#", 0) == 0) ++same;
                names.push_back(name);
                return same ? name + "#" + std::to_string(same + 1) : name;
            };
            programs.push_back({fam, label(ref), ref, true});
            for (const auto &v : variants) programs.push_back({fam, label(v), v, false});
        } else {
            if (bin_dir.empty()) bin_dir = default_bin_dir();
            if (bin_dir.empty()) {
                std::cerr << "covrun: cannot find the suite programs beside covrun; give --bin-dir DIR\n";
                return exit_usage;
            }
            programs = suite_programs(bin_dir);
        }
        return experiment_command(programs, s.options, s.exports, s.print_plan, s.record_dir, lib_dir_explicit);
    } catch (const std::exception &e) {
        std::cerr << "covrun: " << e.what() << '\n';
        return exit_usage;
    }
}
