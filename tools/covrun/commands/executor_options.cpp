#include "commands/executor_options.h"

#include "execute/local_executor.h"

namespace covrun {

void add_executor_options(CLI::App &app, ExecutorSettings &s) {
    app.add_option("--executor", s.kind, "Where the runs go: local (this machine)")
        ->check(CLI::IsMember({"local"}))
        ->capture_default_str();
}

Outcome<std::unique_ptr<Executor>> make_executor(const ExecutorSettings &, const ExperimentOptions &options) {
    return std::unique_ptr<Executor>(std::make_unique<LocalExecutor>(options));
}

}  // namespace covrun
