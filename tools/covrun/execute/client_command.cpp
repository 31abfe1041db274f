#include "execute/client_command.h"

#include "base/paths.h"
#include "run/process.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace covrun {

std::string CommandResult::summary() const {
    // Slurm's commands end on the line that says what went wrong.
    auto last_line = [](const std::string &text) {
        std::size_t e = text.find_last_not_of("\n \t");
        if (e == std::string::npos) return std::string();
        std::size_t b = text.rfind('\n', e);
        b = b == std::string::npos ? 0 : b + 1;
        return text.substr(b, e + 1 - b);
    };
    if (!started) return "could not be started";
    std::string line = last_line(err);
    if (line.empty()) line = last_line(out);
    if (timed_out) return line.empty() ? "did not answer in time" : line + " (and did not answer in time)";
    if (line.empty()) return exit_status < 0 ? "was killed" : fmt::format("exited with status {}", exit_status);
    return line;
}

CommandResult run_command(const std::vector<std::string> &argv, double timeout_seconds) {
    CommandResult result;
    const auto program = find_on_path(argv.at(0));
    if (!program) return result;
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = argv;
    std::vector<char *> cargv;
    for (auto &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }
    result.started = true;
    const int64_t deadline = monotonic_ns() + int64_t(timeout_seconds * 1e9);
    std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string *, 2> sinks{&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        const int64_t left_ms = (deadline - monotonic_ns()) / 1000000;
        if (left_ms <= 0) {
            result.timed_out = true;
            break;
        }
        const int n = ::poll(fds.data(), fds.size(), int(std::min<int64_t>(left_ms, 1000)));
        if (n < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, std::size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    // A command may close its output and still linger: the limit holds for
    // its exit too.
    while (!result.timed_out) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (monotonic_ns() >= deadline) {
            result.timed_out = true;
            break;
        }
        const timespec nap{0, 5000000};
        ::nanosleep(&nap, nullptr);
    }
    if (result.timed_out) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!result.timed_out && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

}  // namespace covrun
