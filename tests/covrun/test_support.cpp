#include "test_support.h"

#include "run/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace covrun_test {

Invocation run_covrun(const std::vector<std::string> &args, const std::string &cwd, double timeout) {
    // Output goes to a directory of its own so that the test sees exactly
    // what covrun left in `cwd`.
    TempDir capture("covrun-capture");
    covrun::ProcessRequest req;
    req.program = COVRUN_EXE;
    req.args = args;
    req.work_dir = cwd;
    req.stdout_file = capture / "out";
    req.stderr_file = capture / "err";
    req.timeout_seconds = timeout;
    const covrun::ProcessResult r = covrun::run_process(req);
    Invocation inv;
    inv.out = read_file(capture / "out");
    inv.err = read_file(capture / "err");
    if (r.outcome == covrun::ProcessResult::Outcome::exited) inv.status = r.exit_status;
    else if (r.outcome == covrun::ProcessResult::Outcome::signalled) inv.status = 128 + r.signal;
    else ADD_FAILURE() << "covrun did not finish: " << covrun::describe(r, timeout) << "\n" << inv.err;
    return inv;
}

std::string fixture(const std::string &name) { return std::string(COVRUN_FIXTURE_DIR) + "/" + name; }

}  // namespace covrun_test
