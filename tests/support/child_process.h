// Runs code or a program in a forked child with its standard output and
// error captured, so that a crash, an exit or a change of directory, limits
// or mounts stays the child's and shows up as a result.
#ifndef COVLOG_TESTS_SUPPORT_CHILD_PROCESS_H
#define COVLOG_TESTS_SUPPORT_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <vector>

namespace covtest {

struct ChildResult {
    int exit_code = -1;  // the exit status, or -1 when a signal ended the child
    int signal = 0;      // the signal that ended it, or 0
    std::string out, err;
    bool timed_out() const;  // ended by the SIGALRM of its time limit
    std::string describe() const;
};

// Runs body in a child whose working directory is dir; the child exits with
// 0 after body returns. With a time limit the child gets an alarm, so that a
// hang ends as a failure rather than as a stuck test.
ChildResult run_in_child(const std::string &dir, const std::function<void()> &body, unsigned limit_seconds = 0);
// Runs a program (argv[0] is its path) in dir, with extra NAME=VALUE
// variables in its environment; the time limit survives the exec.
ChildResult run_program(const std::string &dir, const std::vector<std::string> &argv,
                        const std::vector<std::string> &extra_env = {}, unsigned limit_seconds = 0);

// Exit statuses of a child that could not start what it was given.
inline constexpr int kCannotEnterDir = 126;
inline constexpr int kCannotExec = 127;

}  // namespace covtest

#endif
