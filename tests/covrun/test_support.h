// Helpers for the covrun tests: scratch directories, files, and running the
// covrun executable with its output captured.
#ifndef COVRUN_TEST_SUPPORT_H
#define COVRUN_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "test_files.h"

namespace covrun_test {

using covtest::list_dir;
using covtest::read_file;
using covtest::TempDir;
using covtest::write_file;

struct Invocation {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs covrun in `cwd` with `args` and NAME=VALUE variables added to its
// environment; `cwd` must exist.
Invocation run_covrun(const std::vector<std::string> &args, const std::string &cwd, unsigned timeout_seconds = 120,
                      const std::vector<std::string> &env = {});

std::string fixture(const std::string &name);

// Copies of the scripted fixture, each told what to log and which scores to
// write (see fixtures/scripted_fixture.cpp).
class Script {
public:
    // A program `name` that logs `values` (e.g. "1 2 3") and writes the
    // scores in turn, one per run; no scores: the clock's.
    std::string program(const std::string &name, const std::string &values = "1",
                        const std::vector<long long> &scores = {});
    // COVRUN_SCRIPT_DIR=..., for run_covrun's environment.
    std::vector<std::string> env() const { return {"COVRUN_SCRIPT_DIR=" + dir_.path()}; }
    // How often `name` ran; the CPUs its last run could use.
    int runs(const std::string &name) const;
    std::string cpus(const std::string &name) const { return read_file(dir_ / (name + ".cpus")); }

private:
    TempDir dir_;
};

}  // namespace covrun_test

#endif
