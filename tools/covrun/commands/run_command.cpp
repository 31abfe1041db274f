// covrun run: any programs, measured against a reference of the caller's
// choice: programs that log through liblog, or plain ones whose printed or
// written values covrun reads.
#include "commands/commands.h"
#include "commands/measure.h"
#include "commands/tolerance_options.h"
#include "commands/value_options.h"

#include <filesystem>
#include <memory>

namespace covrun {

namespace {

struct RunOptions {
    std::string ref, family;
    std::vector<std::string> variants;
    ValueOptions values;
    ToleranceOptions tolerance;
    const CLI::Option *thresholds = nullptr;  // given: its columns, else the tolerance's one
};

// "./my_ref" gives "my". A file called just "_ref" keeps its name, since cutting it would leave
// nothing, and a path without a file name, such as "dir/", gives "custom".
std::string default_family(const std::string &ref) {
    std::string name = std::filesystem::path(ref).filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_ref") == 0) name.resize(name.size() - 4);
    return name.empty() ? std::string("custom") : name;
}

// Programs of the same file name are told apart as name, name#2, ...
std::vector<ProgramSpec> programs_of(const RunOptions &o, const ValueSource &values) {
    const std::string family = o.family.empty() ? default_family(o.ref) : o.family;
    std::vector<std::string> names;
    auto label = [&](const std::string &path) {
        std::string name = std::filesystem::path(path).filename().string();
        int same = 0;
        for (const auto &n : names)
            if (n == name || n.rfind(name + "#", 0) == 0) ++same;
        names.push_back(name);
        return same ? name + "#" + std::to_string(same + 1) : name;
    };
    std::vector<ProgramSpec> programs{{family, label(o.ref), o.ref, true, {}, values}};
    for (const auto &v : o.variants) programs.push_back({family, label(v), v, false, {}, values});
    return programs;
}

// --rtol, --atol and --per-entry as covrun tune reads them, --tolerance in
// the place of --threshold; given, they are the one column of verdicts
// unless --thresholds names others, each then an rtol beside the same atol.
Status apply_tolerance(const RunOptions &o, const ExperimentSettings &settings, ExperimentOptions &options) {
    if (!o.tolerance.given()) return done();
    const auto t = entry_tolerances_of(o.tolerance, settings.tolerance, "--tolerance", options.absolute);
    if (!t) return t.error();
    options.tolerance = options.absolute ? t->all.atol : t->all.rtol;
    options.atol = options.absolute ? 0 : t->all.atol;
    options.by_entry = t->by_entry;
    options.per_entry_path = o.tolerance.per_entry;
    if (o.thresholds->count() == 0) options.thresholds = {options.tolerance};
    return done();
}

Outcome<int> run_programs(const RunOptions &o, const ExperimentSettings &settings) {
    auto ready = finish_options(settings);
    if (!ready) return ready.error();
    if (const Status s = apply_tolerance(o, settings, ready->options); !s) return s.error();
    const auto values = value_source_of(o.values);
    if (!values) return values.error();
    // A plan's runs are covrun exec's, which read log.cov.
    if (values->printed && settings.print_plan)
        return Error("--print-plan with --values: the plan's runs read log.cov; run the programs here or through an "
                     "executor instead");
    return measure(programs_of(o, *values), *ready, settings);
}

}  // namespace

void add_run_command(CommandLine &cli) {
    auto o = std::make_shared<RunOptions>();
    ExperimentSettings &settings = cli.settings();
    CLI::App &run = cli.add("run",
                            "Measure programs against a reference: programs that log through liblog, or any program "
                            "whose printed or written values --values names",
                            [o, &settings]() -> Outcome<int> { return run_programs(*o, settings); });
    run.add_option("--ref", o->ref, "Reference program: gives the ideal value")->required()->type_name("PROGRAM");
    run.add_option("--variant", o->variants, "Tuned program (repeatable)")->type_name("PROGRAM");
    run.add_option("--family", o->family, "Name of the family (default: the reference's name without _ref)")->type_name("NAME");
    add_measure_options(run, settings);
    o->thresholds = run.get_option("--thresholds");
    add_tolerance_options(run, o->tolerance, run.get_option("--tolerance"));
    add_value_options(run, o->values, settings.options.max_output);
    add_export_options(run, settings);
    add_plan_options(run, settings);
    add_executor_options(run, settings.executor);
    add_examples(run, {"covrun run --ref ./my_ref --variant ./my_float --tolerance 1e-9",
                  "covrun run --ref ./my_ref --variant ./a --variant ./b --json - > results.json",
                  "covrun run --ref ./plain --variant ./plain_float --values stdout --rtol 1e-6 --atol 1e-12"});
}

}  // namespace covrun
