// covrun run: any programs that follow the harness protocol, measured
// against a reference of the caller's choice.
#include "commands/commands.h"
#include "commands/measure.h"

#include <filesystem>
#include <memory>

namespace covrun {

namespace {

struct RunOptions {
    std::string ref, family;
    std::vector<std::string> variants;
};

std::string default_family(const std::string &ref) {
    std::string name = std::filesystem::path(ref).filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_ref") == 0) name.resize(name.size() - 4);
    return name.empty() ? std::string("custom") : name;
}

// Programs of the same file name are told apart as name, name#2, ...
std::vector<ProgramSpec> programs_of(const RunOptions &o) {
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
    std::vector<ProgramSpec> programs{{family, label(o.ref), o.ref, true}};
    for (const auto &v : o.variants) programs.push_back({family, label(v), v, false});
    return programs;
}

}  // namespace

void add_run_command(CommandLine &cli) {
    auto o = std::make_shared<RunOptions>();
    ExperimentSettings &settings = cli.settings();
    CLI::App &run = cli.add("run", "Measure any programs that follow the harness protocol against a reference",
                            [o, &settings]() -> Outcome<int> {
                                const auto ready = finish_options(settings);
                                if (!ready) return ready.error();
                                return measure(programs_of(*o), *ready, settings);
                            });
    run.add_option("--ref", o->ref, "Reference program: gives the ideal value")->required()->type_name("PROGRAM");
    run.add_option("--variant", o->variants, "Tuned program (repeatable)")->type_name("PROGRAM");
    run.add_option("--family", o->family, "Name of the family (default: the reference's name without _ref)")->type_name("NAME");
    add_measure_options(run, settings);
    add_export_options(run, settings);
    add_plan_options(run, settings);
    add_executor_options(run, settings.executor);
    add_examples(run, {"covrun run --ref ./my_ref --variant ./my_float --tolerance 1e-9",
                  "covrun run --ref ./my_ref --variant ./a --variant ./b --json - > results.json"});
}

}  // namespace covrun
