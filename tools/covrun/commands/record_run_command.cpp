// covrun exec: one run of a plan, after its warm-up runs, left behind as a
// JSON record for `covrun report`.
#include "base/files.h"
#include "base/paths.h"
#include "commands/commands.h"
#include "run/elf_needed.h"
#include "run/experiment.h"
#include "run/process.h"
#include "run/run_record.h"
#include "values/specification.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

namespace covrun {

namespace fs = std::filesystem;

namespace {

struct ExecOptions {
    ProgramSpec program;
    std::vector<std::string> ideal;
    std::string delta, record;
    int round = 1;
    const CLI::Option *tolerance = nullptr;  // given: the delta came from it
};

// The order matters: tokens, directories, the record's path and the program are all checked before
// the first run, so that a slip costs no measuring time. The runs follow, then the clean-up, then
// the record, which is written for a failed run too, and only after that is the failure reported.
Outcome<int> exec_run(const ExecOptions &a, const ExperimentSettings &settings) {
    const auto ready = finish_options(settings);
    if (!ready) return ready.error();
    const ExperimentOptions &options = ready->options;
    std::vector<Image> ideal;
    // A token that cannot be read is skipped, which leaves ideal shorter than a.ideal; the size
    // comparison below turns that into the error. With three tokens, one of them bad, it compares
    // 2 with 3.
    for (const auto &t : a.ideal)
        if (const auto image = parse_token(t)) ideal.push_back(*image);
    // Being a readable token is not enough: a later check refuses negative and infinite values,
    // and NaN as well, since d >= 0 is false for NaN and the negation makes it an error.
    const auto delta = parse_token(a.delta);
    if (ideal.size() != a.ideal.size() || !delta)
        return Error("--ideal and --delta take value tokens (20 upper-case hexadecimal digits)");
    // The same rule as for every tolerance given as a number.
    if (const long double d = value_of(*delta); !(d >= 0) || std::isinf(d))
        return Error(fmt::format("--delta '{}' is not a finite non-negative number", a.delta));
    if (!options.work_dir.empty())
        if (const Status usable = check_directory(options.work_dir); !usable)
            return usable.error().within("--work-dir '" + options.work_dir + "'");
    const bool record_to_stdout = a.record.empty() || is_standard_output(a.record);
    if (!record_to_stdout)
        if (const Status usable = check_output_file(a.record); !usable)
            return usable.error().within("--record '" + a.record + "'");
    if (const Status usable = check_programs({a.program}); !usable) return usable.error();
    install_interrupt_handler();
    const auto scratch = make_scratch_dir(options);
    if (!scratch) return scratch.error();
    Specification spec{{}, value_of(*delta)};
    for (const Image &v : ideal) spec.ideal.push_back(value_of(v));
    RunRecord r;
    // Warm-up and measured runs are the same call, and r keeps only the latest. With --warmup 2
    // the passes are 1, 2 and 3, each with its own directory under scratch, and the third is the
    // measured one. A failure ends the loop, so a failed warm-up is what gets recorded.
    for (int w = 1; w <= options.warmup + 1; ++w) {
        r = execute_run(a.program, fmt::format("{}/{}", *scratch, w), &spec, options);
        if (!r.ok()) break;
    }
    // Set after the loop, since each pass replaces r as a whole; the same goes for the node and
    // the job below.
    r.round = a.round;
    // Run as a batch job, the record names its node, so that a report
    // compares times only within one node.
    if (const char *node = std::getenv("SLURMD_NODENAME"); node && *node) r.node = node;
    if (const char *job = std::getenv("SLURM_JOB_ID"); job && *job) r.job_id = job;
    // Passed so that remove_all reports a failure here instead of throwing; a directory that
    // cannot be removed must not cost the record.
    std::error_code ec;
    if (!options.keep) fs::remove_all(*scratch, ec);
    // Without the tolerance it came from, the delta itself is the tolerance,
    // and an absolute one.
    const bool from_tolerance = a.tolerance && a.tolerance->count() > 0;
    // With --tolerance 1e-6 and no --absolute, the record holds 1e-6 as a relative tolerance.
    // Without --tolerance it holds the delta's own value marked absolute, and --absolute given
    // alone changes nothing.
    const RecordContext context{runtime_mode(a.program.path), ideal, *delta,
                                from_tolerance ? options.tolerance : value_of(*delta),
                                from_tolerance ? options.absolute : true, options.warmup};
    const std::string text = record_json(r, context).dump() + "\n";
    if (record_to_stdout) {
        std::cout << text;
    } else {
        if (const Status written = write_file(a.record, text); !written)
            return written.error().within("cannot write '" + a.record + "'");
    }
    if (!r.ok()) {
        say(fmt::format("{} ({}): {}", a.program.variant, a.program.path, *r.failure));
        // An interrupt may be why the run failed, so it is asked about first and gets its own exit
        // status.
        return interrupted() ? exit_interrupted : exit_run_failed;
    }
    return exit_ok;
}

}  // namespace

// The lambda shares ownership of o, because the options write into it and the command runs after
// this function has returned. s is only a reference into cli, which must therefore outlive the
// parsing and the command.
void add_exec_command(CommandLine &cli) {
    auto o = std::make_shared<ExecOptions>();
    ExperimentSettings &s = cli.settings();
    CLI::App &exec = cli.add("exec", "One run of a plan: warm-up runs, one measured run, one JSON record",
                             [o, &s] { return exec_run(*o, s); });
    exec.add_option("--program", o->program.path, "Program to run")->required()->type_name("PROGRAM");
    exec.add_option("--family", o->program.family, "Family name")->required()->type_name("NAME");
    exec.add_option("--variant", o->program.variant, "Name shown in the table")->required()->type_name("NAME");
    exec.add_flag("--reference", o->program.reference, "The program is the family's reference");
    exec.add_option("--ideal", o->ideal, "Ideal value tokens, one per entry, separated by commas")
        ->required()
        ->delimiter(',')
        ->type_name("TOKENS");
    exec.add_option("--delta", o->delta, "Delta value token")->required()->type_name("TOKEN");
    exec.add_option("--round", o->round, "Number of the measured run")->capture_default_str();
    exec.add_option("--record", o->record, "Write the record to FILE (default, or -: standard output)")->type_name("FILE");
    // The option itself is kept, because s.tolerance has a default and its value cannot tell
    // whether --tolerance was given; exec_run asks its count() instead.
    o->tolerance = exec.add_option("--tolerance", s.tolerance,
                                   "Tolerance the delta came from, for the report (default: the delta, absolute)")
        ->type_name("TOL");
    exec.add_flag("--absolute", s.options.absolute, "The tolerance is absolute");
    exec.add_option("--warmup", s.options.warmup, "Warm-up runs")->capture_default_str();
    exec.add_option("--timeout", s.options.timeout_seconds, "Seconds before the run is killed")->capture_default_str()->type_name("SECONDS");
    exec.add_option("--lib-dir", s.options.lib_dir, "Directory holding liblog.so")->type_name("DIR");
    exec.add_option("--work-dir", s.options.work_dir, "Parent of the run's working directory")->type_name("DIR");
    exec.add_flag("--keep", s.options.keep, "Keep the working directory");
    add_pin_option(exec, s);
    add_examples(exec, {"covrun --print-plan --runs 3 > plan.sh   # one covrun exec a line, to run anywhere",
                  "covrun exec --program ./my_float --family my --variant my_float --ideal 0000000000000080FF3F "
                  "--delta 0000000000000080FE3F --record r1.json"});
}

}  // namespace covrun
