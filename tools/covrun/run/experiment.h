// The run protocol: the reference of each family gives the ideal value in a
// private directory of its own; every program then runs after warm-up runs,
// several times, interleaved across programs, each run in a fresh directory
// holding only spec.cov; after each run sat.cov, score.cov and the newest
// token of log.cov are read.
#ifndef COVRUN_EXPERIMENT_H
#define COVRUN_EXPERIMENT_H

#include "base/outcome.h"
#include "run/results.h"
#include "values/specification.h"

#include <functional>
#include <string>
#include <vector>

namespace covrun {

// Every program exists and is executable; otherwise one message for each
// that is not.
Status check_programs(const std::vector<ProgramSpec> &programs);

// One run of `program` in `dir` (created), with `spec` as spec.cov; an empty
// spec.cov when there is none.
RunRecord execute_run(const ProgramSpec &program, const std::string &dir, const Specification *spec,
                      const ExperimentOptions &options);

// One of the independent runs below.
struct RunRequest {
    ProgramSpec program;
    std::string dir;                      // created; removed afterwards unless options.keep
    const Specification *spec = nullptr;  // spec.cov; none: an empty one
};

// Runs that depend on nothing but their own directories, such as the
// accuracy evaluations of a search: up to options.jobs at a time, each
// reported to `finished` as it ends (one call at a time). A run that was
// never started because covrun was interrupted keeps the failure "not run".
std::vector<RunRecord> run_each(const std::vector<RunRequest> &requests, const ExperimentOptions &options,
                                const std::function<void(std::size_t, const RunRecord &)> &finished);

// A new private directory under the options' work directory.
Outcome<std::string> make_scratch_dir(const ExperimentOptions &options);

// Runs the references only and fills in ideal and delta of each family.
std::vector<FamilyResult> find_ideals(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                                      const std::string &scratch);

// The whole protocol: every program timed, the runs interleaved round by
// round with the reference, one at a time unless options.jobs says otherwise.
ExperimentResult run_experiment(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options);

}  // namespace covrun

#endif
