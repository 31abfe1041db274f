/*
 * Checks a set of programs, runs them or prints a plan for running them, and presents the result.
 * measure makes the checks that need no executor first, then creates the executor and either hands
 * over to print_plan or passes what run_experiment returns to present. present needs only an
 * ExperimentResult, so it does not depend on measure having run. It writes the table, then
 * failures and warnings, then the exports, and settles the exit status at the end.
 */
#include "commands/measure.h"

#include "base/paths.h"
#include "base/text_table.h"
#include "report/analysis.h"
#include "report/result_table.h"
#include "report/warnings.h"
#include "run/elf_needed.h"
#include "run/experiment.h"
#include "run/plan.h"
#include "run/process.h"
#include "run/suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// Only the references run: each measured run becomes a command line.
Outcome<int> print_plan(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                        Executor &executor, const std::string &record_dir) {
    const auto covrun = executable_path();
    if (!covrun) return covrun.error();
    // Made here, once, so that every run of the plan finds it, wherever it runs.
    std::error_code made;
    // The error code is not looked at, since check_directory on the next line finds a directory
    // that could not be made or cannot be used.
    fs::create_directories(record_dir, made);
    if (const Status usable = check_directory(record_dir); !usable)
        return usable.error().within("--record-dir '" + record_dir + "'");
    // Asked before find_ideals, because that runs the references, and their time would be wasted
    // on a plan that cannot be printed.
    if (const Status printable = plan_printable(programs, options, *covrun, record_dir); !printable)
        return printable.error();
    const auto families = find_ideals(programs, options, executor);
    // Comes before the result is looked at, so that the executor is released on failure too; after
    // this it is only asked whether it was interrupted.
    executor.release();
    if (!families) return families.error();
    // A plan without the ideals it needs is no plan: nothing is printed.
    if (interrupted()) {
        say("interrupted: no plan printed");
        return exit_interrupted;
    }
    int status = exit_ok;
    // A failed family does not end the command: it is reported and turns the status into
    // exit_run_failed, but the plan lines are still printed.
    for (const auto &f : *families)
        if (f.failure) {
            say(*f.failure);
            status = exit_run_failed;
        }
    if (executor.interrupted()) return exit_interrupted;
    for (const auto &line : plan_lines(*families, options, *covrun, record_dir)) std::cout << line << '\n';
    return status;
}

}  // namespace

Outcome<int> measure(const std::vector<ProgramSpec> &programs, const ReadyOptions &ready,
                     const ExperimentSettings &settings) {
    std::vector<NamedPath> inputs;
    for (const auto &p : programs) inputs.push_back({"the program '" + p.path + "'", p.path});
    if (const Status writable = check_outputs(settings, inputs); !writable) return writable.error();
    if (const Status usable = check_programs(programs); !usable) return usable.error();
    const ExperimentOptions &options = ready.options;
    std::error_code ec;
    const bool lib_present = !options.lib_dir.empty() && fs::exists(fs::path(options.lib_dir) / "liblog.so", ec);
    for (const auto &p : programs) {
        // Only programs that load liblog.so matter, and only when it was not found. With an
        // explicit --lib-dir that is an error; otherwise one message is enough, so the loop ends
        // at the first such program and the command goes on.
        if (runtime_mode(p.path) != "liblog.so" || lib_present) continue;
        if (ready.lib_dir_given)
            return Error(fmt::format("{} loads liblog.so, but '{}' holds no liblog.so", p.variant, options.lib_dir));
        say(fmt::format("{} loads liblog.so and no library directory was found; give --lib-dir", p.variant));
        break;
    }
    auto executor = make_executor(settings.executor, options);
    if (!executor) return executor.error();
    install_interrupt_handler();
    RunContext context = gather_context(options.pin_cpu);
    if (settings.print_plan) return print_plan(programs, options, **executor, settings.record_dir);
    auto result = run_experiment(programs, options, **executor);
    if (!result) return result.error();
    result->context = std::move(context);
    return present(*result, settings.exports);
}

Outcome<int> present(const ExperimentResult &result, const ExportTargets &exports) {
    const auto rows = analyse(result);
    // An export on standard output keeps it to itself; the table, for
    // people, moves to standard error.
    std::ostream &table = exports_to_standard_output(exports) ? std::cerr : std::cout;
    write_result_table(result, rows, table);
    // Flushed before the failures below go to standard error, so that the table comes first when
    // both streams reach the same terminal.
    table.flush();
    bool failed = false;
    for (const FamilyResult &f : result.families) {
        if (f.failure) {
            say(f.family.empty() ? *f.failure : fmt::format("{}: {}", f.family, *f.failure));
            failed = true;
        }
        for (const ProgramResult &p : f.programs)
            if (p.failure) {
                say(fmt::format("{} ({}): {}", p.spec.variant, p.spec.path, *p.failure));
                failed = true;
            }
    }
    for (const Warning &w : find_warnings(result, rows))
        say("warning: " + (w.program ? *w.program + ": " : std::string()) + w.message, output_width(STDERR_FILENO));
    // The exports are attempted even after failures or an interrupt, so that partial results can
    // be kept. An export error decides the outcome only when all else went well; otherwise it is
    // reported, and the status of the runs is returned, interruption ahead of failure.
    const Status exported = write_exports(result, rows, exports);
    if (!result.interrupted && !failed) {
        if (!exported) return exported.error();
        return exit_ok;
    }
    if (!exported) report(exported.error());
    if (result.interrupted) {
        // As a test runner says it: what came of each program, in one line.
        std::vector<std::string> counts;
        for (const char *status : {"measured", "failed", "skipped", "interrupted", "not run"}) {
            const auto n = std::count_if(rows.begin(), rows.end(),
                                         [&](const ProgramAnalysis &a) { return row_status(a, result) == status; });
            // Statuses that no program has are left out: 3 measured and 1 interrupted among 4 rows
            // read "interrupted: 3 measured, 1 interrupted of 4 programs".
            if (n > 0) counts.push_back(fmt::format("{} {}", n, status));
        }
        say(fmt::format("interrupted: {} of {} programs; the table holds the runs that completed",
                        fmt::join(counts, ", "), rows.size()));
        return exit_interrupted;
    }
    return exit_run_failed;
}

}  // namespace covrun
