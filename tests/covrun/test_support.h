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

// Runs covrun in `cwd` with `args`; `cwd` must exist. `extra_env` holds
// NAME=VALUE entries set for it alone.
Invocation run_covrun(const std::vector<std::string> &args, const std::string &cwd, unsigned timeout_seconds = 120,
                      const std::vector<std::string> &extra_env = {});

std::string fixture(const std::string &name);

}  // namespace covrun_test

#endif
