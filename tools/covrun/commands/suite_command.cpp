// covrun with no subcommand: both families of the built-in suite.
#include "commands/commands.h"
#include "commands/measure.h"
#include "run/suite.h"

#include <iostream>
#include <memory>

namespace covrun {

namespace {

struct SuiteOptions {
    std::string bin_dir;
    bool list = false;
};

Outcome<int> run_suite(const SuiteOptions &o, const ExperimentSettings &settings) {
    // The listing returns before the settings are checked or the programs' directory is looked
    // for, so neither can stop it.
    if (o.list) {
        for (const auto &line : suite_lines()) std::cout << line << '\n';
        // A failed write may show only at the flush, and it decides the exit code.
        std::cout.flush();
        return std::cout ? exit_ok : exit_usage;
    }
    const auto ready = finish_options(settings);
    if (!ready) return ready.error();
    std::string bin_dir = o.bin_dir;
    // A directory given with --bin-dir is taken as it is; the search beside covrun is made only
    // without one.
    if (bin_dir.empty()) {
        const auto found = default_bin_dir();
        if (!found) return Error("cannot find the suite programs beside covrun; give --bin-dir DIR");
        bin_dir = *found;
    }
    return measure(suite_programs(bin_dir), *ready, settings);
}

}  // namespace

void add_suite_command(CommandLine &cli) {
    auto o = std::make_shared<SuiteOptions>();
    CLI::App &app = cli.top();
    app.add_option("--bin-dir", o->bin_dir,
                   "Directory holding the eight suite programs (default: ../../benchmarks or ../libexec/covlog "
                   "beside covrun)")
        ->type_name("DIR");
    app.add_flag("--list-suite", o->list,
                 "Print the suite's programs, one line each: family variant name runtime (compiled-in or shared)");
    add_measure_options(app, cli.settings());
    add_export_options(app, cli.settings());
    add_plan_options(app, cli.settings());
    add_executor_options(app, cli.settings().executor);
    // The capture binds to the settings object itself, so the callback sees what is parsed after
    // this point, and the settings must stay alive until it runs. The suite's own options are held
    // by a shared pointer, which keeps them alive.
    cli.set_default([o, &settings = cli.settings()] { return run_suite(*o, settings); });
    add_examples(app, {"covrun                                       # the built-in suite, 5 runs after 1 warm-up",
                  "covrun --runs 10 --plot suite.png --json suite.json",
                  "covrun --executor slurm --slurm-option=--exclusive --runs 10"});
}

}  // namespace covrun
