#include "test_support.h"

#include "child_process.h"

#include <gtest/gtest.h>

namespace covrun_test {

Invocation run_covrun(const std::vector<std::string> &args, const std::string &cwd, unsigned timeout_seconds,
                      const std::vector<std::string> &extra_env) {
    std::vector<std::string> argv{COVRUN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const covtest::ChildResult r = covtest::run_program(cwd, argv, extra_env, timeout_seconds);
    if (r.timed_out()) ADD_FAILURE() << "covrun did not finish: " << r.describe() << "\n" << r.err;
    return {r.exit_code >= 0 ? r.exit_code : 128 + r.signal, r.out, r.err};
}

std::string fixture(const std::string &name) { return std::string(COVRUN_FIXTURE_DIR) + "/" + name; }

}  // namespace covrun_test
