/*
 * Forks a child that calls cov_check with its standard output on a pipe. The parent reads the pipe
 * to its end, reaps the child, removes the scratch directory and only then turns the text into a
 * verdict.
 */
#include "run/library_verdict.h"

#include "covlog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace covrun {

Outcome<bool> library_verdict(const std::string &log_path, const std::string &spec_path, int32_t count) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolved before the fork: after the child's chdir a relative path would be looked up in the
    // scratch directory.
    const std::string log_abs = fs::absolute(log_path, ec).string();
    const std::string spec_abs = fs::absolute(spec_path, ec).string();
    std::string scratch = (fs::temp_directory_path(ec) / "covrun-check.XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
        return Error(std::string("cannot create a scratch directory: ") + std::strerror(errno));
    }
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) {
        // The message is built first, since remove_all may change errno.
        const Error e(std::string("cannot create a pipe: ") + std::strerror(errno));
        fs::remove_all(scratch, ec);
        return e;
    }
    // Anything still buffered would be copied into the child, whose own fflush would send it down
    // the pipe ahead of the verdict.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const Error e(std::string("cannot fork: ") + std::strerror(errno));
        ::close(pipe_fd[0]);
        ::close(pipe_fd[1]);
        fs::remove_all(scratch, ec);
        return e;
    }
    if (pid == 0) {
        ::close(pipe_fd[0]);
        if (::chdir(scratch.c_str()) != 0 || ::dup2(pipe_fd[1], STDOUT_FILENO) < 0) ::_exit(3);
        cov_check(log_abs.c_str(), spec_abs.c_str(), count);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(pipe_fd[1]);
    // Reading comes before waitpid: a child blocked on a full pipe would never exit.
    std::string text;
    char buf[64];
    for (;;) {
        const ssize_t r = ::read(pipe_fd[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        text.append(buf, std::size_t(r));
    }
    ::close(pipe_fd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    fs::remove_all(scratch, ec);
    // A crash inside cov_check, or status 3 from a failed chdir or dup2, becomes an Error, never a
    // false verdict.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Error("the library's checker did not finish");
    }
    if (text == "true\n") return true;
    if (text == "false\n") return false;
    return Error("the library's checker printed no verdict");
}

}  // namespace covrun
