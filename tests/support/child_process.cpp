/*
 * Forks a child, sends its standard output and error into two unlinked temporary files, waits for
 * it to end and returns its status with both texts. Both public runners go through run_forked();
 * run_program() passes a body that replaces the child by execv, and only a failed exec comes back,
 * to report itself and leave with kCannotExec.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace covtest {

namespace {

// An unlinked temporary file: the child can write any amount without a reader.
int capture_file() {
    const char *base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/covlog-capture-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot make a capture file: " + std::string(std::strerror(errno)));
    ::unlink(name.c_str());
    return fd;
}

std::string slurp_fd(int fd) {
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output; without the rewind nothing would be read.
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
    return s;
}

ChildResult run_forked(const std::string &dir, unsigned limit_seconds, const std::function<void()> &in_child) {
    const int out_fd = capture_file(), err_fd = capture_file();
    // Output still buffered here would be copied into the child by fork and written again, into
    // the capture files, by the child's own flush.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(kCannotEnterDir);
        if (limit_seconds > 0) ::alarm(limit_seconds);
        in_child();
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    // A signal that interrupts the wait is no result, so the wait is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildResult result;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

}  // namespace

bool ChildResult::timed_out() const { return signal == SIGALRM; }

std::string ChildResult::describe() const {
    const std::string how = signal != 0 ? "killed by signal " + std::to_string(signal)
                                        : "exit status " + std::to_string(exit_code);
    return how + "\n--- stdout ---\n" + out + "--- stderr ---\n" + err;
}

ChildResult run_in_child(const std::string &dir, const std::function<void()> &body, unsigned limit_seconds) {
    return run_forked(dir, limit_seconds, body);
}

ChildResult run_program(const std::string &dir, const std::vector<std::string> &argv,
                        const std::vector<std::string> &extra_env, unsigned limit_seconds) {
    return run_forked(dir, limit_seconds, [&] {
        // putenv keeps the pointer instead of copying, so the strings must live until the exec;
        // extra_env belongs to the caller and does.
        for (const std::string &kv : extra_env) ::putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(kCannotExec);
    });
}

}  // namespace covtest
