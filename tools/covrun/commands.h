// The commands of covrun, each returning the process's exit status.
#ifndef COVRUN_COMMANDS_H
#define COVRUN_COMMANDS_H

#include "experiment.h"

#include <string>
#include <vector>

namespace covrun {

enum ExitStatus {
    exit_ok = 0,
    exit_findings = 1,     // check: verdict false; decode: malformed content
    exit_usage = 2,        // bad arguments, a file that cannot be read or written, a missing program
    exit_run_failed = 3,   // a program crashed, timed out, failed or left no files
    exit_interrupted = 130,
};

struct ExportTargets {
    std::string json, csv, markdown, plot;
};

int decode_command(const std::vector<std::string> &files);
int spec_command(const std::string &out, const std::string &delta, const std::string &rel_delta,
                 const std::vector<std::string> &values);
int check_command(const std::string &log, const std::string &spec, int32_t count);
int experiment_command(const std::vector<ProgramSpec> &programs, const ExperimentOptions &options,
                       const ExportTargets &exports, bool print_plan, const std::string &record_dir,
                       bool lib_dir_explicit);

struct ExecArguments {
    ProgramSpec program;
    std::string ideal, delta, record;
    int round = 1;
};
int exec_command(const ExecArguments &args, const ExperimentOptions &options);
int report_command(const std::vector<std::string> &records, const ExperimentOptions &options,
                   const ExportTargets &exports);

}  // namespace covrun

#endif
