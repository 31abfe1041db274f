// The run protocol: the reference of each family gives the ideal value in a
// private directory of its own; every program then runs after warm-up runs,
// several times, interleaved across programs, each run in a fresh directory
// holding only spec.cov; after each run sat.cov, score.cov and the newest
// token of log.cov are read.
#ifndef COVRUN_EXPERIMENT_H
#define COVRUN_EXPERIMENT_H

#include "value_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct ProgramSpec {
    std::string family;
    std::string variant;  // the name shown in the table
    std::string path;
    bool reference = false;
};

struct ExperimentOptions {
    int runs = 5;
    int warmup = 1;
    long double tolerance = 1e-6L;  // written into spec.cov as the programs' delta
    std::vector<long double> thresholds{1e-3L, 1e-6L, 1e-9L, 1e-12L};
    bool absolute = false;          // tolerances are deltas, not fractions of |ideal|
    double timeout_seconds = 600;
    std::string lib_dir;            // LD_LIBRARY_PATH of every run; empty: inherited
    std::string work_dir;           // parent of the scratch directory; empty: $TMPDIR or /tmp
    bool keep = false;              // leave the scratch directory behind
    int jobs = 1;
    bool progress = true;
};

struct RunRecord {
    std::string family, variant, program;
    bool reference = false;
    int round = 0;        // 1-based measured run; 0 for the run that found the ideal
    bool ok = false;
    std::string failure;  // why the run does not count
    std::optional<bool> printed_verdict;
    bool sat = false;
    int64_t kernel_ns = 0, wall_ns = 0;
    Image logged{};
};

struct ProgramResult {
    ProgramSpec spec;
    std::string runtime;
    std::vector<RunRecord> runs;  // measured runs that completed
    std::string failure;          // first failure; empty if none
};

struct FamilyResult {
    std::string family;
    bool have_ideal = false;
    Image ideal{};
    Image delta{};
    std::string failure;
    std::vector<ProgramResult> programs;
};

struct ExperimentResult {
    ExperimentOptions options;
    std::vector<FamilyResult> families;
    bool times_comparable = true;
    bool interrupted = false;
    bool any_failure() const;
};

// Checks that every program exists and is executable; messages for each that
// is not. True when all are usable.
bool check_programs(const std::vector<ProgramSpec> &programs, std::vector<std::string> &messages);

// One run of `program` in `dir` (created), with `spec_bytes` as spec.cov.
RunRecord execute_run(const ProgramSpec &program, const std::string &dir, const std::string &spec_bytes,
                      const ExperimentOptions &options);

// Creates the scratch directory; empty string and `error` on failure.
std::string make_scratch_dir(const ExperimentOptions &options, std::string &error);

// Runs the references only and fills in ideal and delta of each family.
std::vector<FamilyResult> find_ideals(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                                      const std::string &scratch);

// The whole protocol.
ExperimentResult run_experiment(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options);

}  // namespace covrun

#endif
