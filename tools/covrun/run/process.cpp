#include "run/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char **environ;

namespace covrun {

namespace {

constexpr int kMaxChildren = 1024;
std::atomic<pid_t> g_children[kMaxChildren];
std::atomic<bool> g_interrupted{false};

void on_interrupt(int) {
    g_interrupted.store(true);
    for (auto &c : g_children) {
        const pid_t pid = c.load();
        if (pid > 0) ::kill(-pid, SIGKILL);
    }
}

int register_child(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i) {
        pid_t expected = 0;
        if (g_children[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;
}

void unregister_child(int slot) {
    if (slot >= 0) g_children[slot].store(0);
}

std::vector<std::string> child_environment(const std::optional<std::string> &ld_path) {
    std::vector<std::string> env;
    std::string inherited;
    for (char **e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        if (kv.rfind("LD_LIBRARY_PATH=", 0) == 0) {
            inherited = std::string(kv.substr(16));
            if (ld_path) continue;
        }
        env.emplace_back(kv);
    }
    if (ld_path) env.push_back("LD_LIBRARY_PATH=" + *ld_path + (inherited.empty() ? "" : ":" + inherited));
    return env;
}

// Waits for the child, up to `timeout_ms` (negative: no limit). True when it
// ended; its status is in `status`.
bool wait_for(pid_t pid, int64_t timeout_ms, int &status) {
    const int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ns() + timeout_ms * 1000000;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (pidfd >= 0) ::close(pidfd);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            if (pidfd >= 0) ::close(pidfd);
            status = 0;
            return true;
        }
        int wait_ms = 50;
        if (deadline >= 0) {
            const int64_t left = deadline - monotonic_ns();
            if (left <= 0) {
                if (pidfd >= 0) ::close(pidfd);
                return false;
            }
            wait_ms = int(std::min<int64_t>(left / 1000000 + 1, 1000));
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, wait_ms);
        } else {
            // No pidfd on this kernel: poll the status.
            const timespec nap{0, 1000000};
            ::nanosleep(&nap, nullptr);
        }
    }
}

std::string signal_name(int sig) {
    const char *abbrev = ::sigabbrev_np(sig);
    const char *text = ::strsignal(sig);
    return fmt::format("SIG{} ({})", abbrev ? abbrev : std::to_string(sig).c_str(), text ? text : "unknown signal");
}

}  // namespace

int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void install_interrupt_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() { return g_interrupted.load(); }

ProcessResult run_process(const ProcessRequest &request) {
    ProcessResult result;
    if (interrupted()) {
        result.outcome = ProcessResult::Outcome::interrupted;
        return result;
    }
    std::error_code ec;
    // The spawn changes directory before it executes, so a relative program
    // path would be looked up in the working directory.
    const std::string program = std::filesystem::absolute(request.program, ec).string();

    std::vector<std::string> args{program};
    args.insert(args.end(), request.args.begin(), request.args.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(request.ld_library_path);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, request.work_dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, request.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, request.stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0666);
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
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a timeout kills all it started
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn has no attribute for CPU affinity, but the child starts
    // with the spawning thread's mask: this thread holds the one CPU for the
    // length of the spawn, so the program is on it from its first instruction.
    cpu_set_t own_cpus, pinned;
    const bool pin = request.cpu && ::sched_getaffinity(0, sizeof own_cpus, &own_cpus) == 0;
    if (pin) {
        CPU_ZERO(&pinned);
        CPU_SET(*request.cpu, &pinned);
        if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
            result.spawn_error = errno;
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            return result;
        }
    }
    const int64_t start = monotonic_ns();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (pin) ::sched_setaffinity(0, sizeof own_cpus, &own_cpus);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.spawn_error = rc;
        return result;
    }
    const int slot = register_child(pid);
    int status = 0;
    // Up to a year; longer is no limit at all.
    const double seconds = request.timeout_seconds;
    const int64_t timeout_ms = seconds > 0 && seconds < 3.2e7 ? std::max<int64_t>(1, int64_t(seconds * 1000.0)) : -1;
    const bool ended = wait_for(pid, timeout_ms, status);
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    unregister_child(slot);
    result.wall_ns = monotonic_ns() - start;
    if (!ended) {
        result.outcome = ProcessResult::Outcome::timed_out;
    } else if (WIFSIGNALED(status)) {
        result.outcome = interrupted() ? ProcessResult::Outcome::interrupted : ProcessResult::Outcome::signalled;
        result.signal = WTERMSIG(status);
    } else {
        result.outcome = ProcessResult::Outcome::exited;
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

std::string describe(const ProcessResult &r, double timeout_seconds) {
    switch (r.outcome) {
    case ProcessResult::Outcome::exited:
        return r.exit_status == 0 ? "completed" : fmt::format("exited with status {}", r.exit_status);
    case ProcessResult::Outcome::signalled:
        return fmt::format("crashed: killed by signal {}", signal_name(r.signal));
    case ProcessResult::Outcome::timed_out:
        return fmt::format("exceeded its timeout of {:g} s and was killed", timeout_seconds);
    case ProcessResult::Outcome::interrupted:
        return "was stopped: covrun was interrupted";
    case ProcessResult::Outcome::not_started:
        break;
    }
    return fmt::format("could not be started: {}", std::strerror(r.spawn_error));
}

}  // namespace covrun
