// Where and how an experiment ran, for whoever reads its figures later: the
// versions, the date, the machine, the build of the suite, the command line
// and the pinned CPU.
#ifndef COVRUN_RUN_RUN_CONTEXT_H
#define COVRUN_RUN_RUN_CONTEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace covrun {

// The build of the user's own that made the programs measured, in place of
// covrun's: its command, and the compilers and flags it was given, each
// variable as the build's environment held it (nothing: unset).
struct ProgramBuild {
    std::string command;
    std::vector<std::pair<std::string, std::optional<std::string>>> compilers, flags;
};

struct RunContext {
    std::string covrun_version, covlog_version;
    std::string date;  // ISO 8601 local time with its UTC offset, when the experiment began
    std::string host, cpu_model, kernel;
    unsigned cores = 0;  // online
    std::string compiler, build_type, flags;  // of this build, the suite's
    std::vector<std::string> command_line;
    std::optional<int> pinned_cpu;
    // The smallest step between two successive reads of the programs'
    // clock (the clock_gettime system call on CLOCK_MONOTONIC), measured now.
    int64_t clock_resolution_ns = 0;
    std::optional<ProgramBuild> program_build;
};

// main hands over its arguments once.
void remember_command_line(int argc, char **argv);

RunContext gather_context(std::optional<int> pinned_cpu);

// The step measured as in RunContext, over `reads` pairs of reads.
int64_t measure_clock_resolution(int reads = 2000);

}  // namespace covrun

#endif
