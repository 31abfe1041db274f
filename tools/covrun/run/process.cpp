#include "run/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <linux/perf_event.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char **environ;

namespace covrun {

namespace {

constexpr int kMaxWatchers = 1024;
std::atomic<pid_t> g_watchers[kMaxWatchers];
std::atomic<bool> g_interrupted{false};

// A watcher that gets SIGTERM kills its run and reports it as interrupted.
void on_interrupt(int) {
    g_interrupted.store(true);
    for (auto &w : g_watchers) {
        const pid_t pid = w.load();
        if (pid > 0) ::kill(pid, SIGTERM);
    }
}

int register_watcher(pid_t pid) {
    for (int i = 0; i < kMaxWatchers; ++i) {
        pid_t expected = 0;
        if (g_watchers[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;
}

void unregister_watcher(int slot) {
    if (slot >= 0) g_watchers[slot].store(0);
}

std::vector<std::string> child_environment(const std::optional<std::string> &ld_path,
                                           const std::vector<std::string> &given) {
    std::vector<std::string> env;
    std::string inherited;
    auto replaced = [&](std::string_view kv) {
        for (const auto &g : given)
            if (const auto eq = g.find('='); eq != std::string::npos && kv.substr(0, eq + 1) == g.substr(0, eq + 1))
                return true;
        return false;
    };
    for (char **e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        if (replaced(kv)) continue;
        if (kv.rfind("LD_LIBRARY_PATH=", 0) == 0) {
            inherited = std::string(kv.substr(16));
            if (ld_path) continue;
        }
        env.emplace_back(kv);
    }
    if (ld_path) env.push_back("LD_LIBRARY_PATH=" + *ld_path + (inherited.empty() ? "" : ":" + inherited));
    env.insert(env.end(), given.begin(), given.end());
    return env;
}

std::string signal_name(int sig) {
    const char *abbrev = ::sigabbrev_np(sig);
    const char *text = ::strsignal(sig);
    return fmt::format("SIG{} ({})", abbrev ? abbrev : std::to_string(sig).c_str(), text ? text : "unknown signal");
}

// ---- The watcher. It is a fork of one thread of covrun, so from the fork
// on it uses system calls and its own stack only: no allocation, no locks.

// What the watcher tells covrun when the run is over.
struct Report {
    enum Kind : int { finished, timed_out, interrupted, not_started } kind = not_started;
    int wait_status = 0;  // finished: the program's status as waitpid gave it
    int error = 0;        // not_started: why
    int64_t wall_ns = 0;
    int64_t cpu_ns = -1;  // user + system of the program and its descendants
    int64_t cycles = -1, instructions = -1;  // user space; -1: no counter here
};

// A user-space hardware counter of the watcher, disabled, that its children
// inherit and that starts counting where one executes: so it counts the
// program from its first instruction, and everything it starts. -1 where
// the kernel offers none.
int open_counter(uint64_t config) {
    perf_event_attr a{};
    a.type = PERF_TYPE_HARDWARE;
    a.size = sizeof a;
    a.config = config;
    a.disabled = 1;
    a.inherit = 1;
    a.enable_on_exec = 1;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    return int(::syscall(SYS_perf_event_open, &a, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

int64_t read_counter(int fd) {
    uint64_t v = 0;
    if (fd < 0 || ::read(fd, &v, sizeof v) != ssize_t(sizeof v)) return -1;
    return int64_t(v);
}

// Everything the watcher and the program need, made before the fork.
struct Launch {
    const char *path;
    char *const *argv;
    char *const *envp;
    const char *work_dir;
    int out_w, err_w, report_w;  // pipe ends for the program's output and for the report
    pid_t covrun;
    int64_t timeout_ns;  // negative: none
    int cpu;             // the one CPU the program may run on; negative: any
    bool measured;       // counters and CPU time wanted
    std::atomic<pid_t> *program;  // shared with covrun: the program's pid (and group), once it has one
};

const int kWatchedSignals[] = {SIGCHLD, SIGINT, SIGTERM, SIGHUP};

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kWatchedSignals) sigaddset(&set, s);
    return set;
}

void write_all(int fd, const void *data, std::size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= std::size_t(w);
    }
}

// Closes every descriptor above standard error but the kept ones, among
// them copies of other runs' pipes that a fork beside them took along.
void close_all_but(int a, int b, int c) {
    int keep[3] = {a, b, c};
    std::sort(keep, keep + 3);
    unsigned from = 3;
    for (int k : keep) {
        if (k >= int(from)) {
            if (k > int(from)) ::syscall(SYS_close_range, from, unsigned(k - 1), 0u);
            from = unsigned(k) + 1;
        }
    }
    if (::syscall(SYS_close_range, from, ~0u, 0u) != 0) {
        rlimit lim{};
        const int top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? int(lim.rlim_cur) : 65536;
        for (int fd = int(from); fd < top; ++fd) ::close(fd);
    }
}

// Parses the decimal pids in text into pids; returns how many.
int parse_pids(const char *text, ssize_t n, pid_t *pids, int max) {
    int count = 0;
    pid_t v = 0;
    bool in = false;
    for (ssize_t i = 0; i <= n; ++i) {
        const char c = i < n ? text[i] : ' ';
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            in = true;
        } else if (in) {
            if (count < max) pids[count++] = v;
            v = 0;
            in = false;
        }
    }
    return count;
}

// The parent pid in the text of /proc/<pid>/stat ("pid (comm) state ppid
// ..."; the command name may hold anything, up to the last ')').
pid_t parent_in_stat(const char *text, ssize_t n) {
    ssize_t close = -1;
    for (ssize_t i = 0; i < n; ++i)
        if (text[i] == ')') close = i;
    if (close < 0 || close + 4 >= n) return -1;
    pid_t v = 0;
    for (ssize_t i = close + 4; i < n && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// The watcher's children: from /proc/thread-self/children where the kernel
// has it, else from every process's parent pid.
int list_children(pid_t *pids, int max) {
    char buf[4096];
    int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n >= 0) return parse_pids(buf, n, pids, max);
    }
    const pid_t self = ::getpid();
    fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int count = 0;
    alignas(8) char entries[8192];
    for (long got; count < max && (got = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0;) {
        for (long off = 0; off < got && count < max;) {
            const auto *d = reinterpret_cast<const dirent64 *>(entries + off);
            off += d->d_reclen;
            if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
            char path[64] = "/proc/";
            std::size_t len = 6;
            for (const char *s = d->d_name; *s && len < 50; ++s) path[len++] = *s;
            std::memcpy(path + len, "/stat", 6);
            const int sf = ::open(path, O_RDONLY | O_CLOEXEC);
            if (sf < 0) continue;
            const ssize_t n = ::read(sf, buf, sizeof buf);
            ::close(sf);
            if (n > 0 && parent_in_stat(buf, n) == self) count += parse_pids(d->d_name, ssize_t(len - 6), pids + count, 1);
        }
    }
    ::close(fd);
    return count;
}

// Kills every process left below the watcher and reaps them all. Each
// process killed hands its own children to the watcher, the subreaper, so
// the loop ends when no child is left.
void kill_descendants() {
    pid_t pids[512];
    for (;;) {
        const int n = list_children(pids, 512);
        for (int i = 0; i < n; ++i) ::kill(pids[i], SIGKILL);
        int status;
        const pid_t r = ::waitpid(-1, &status, __WALL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return;  // ECHILD: nobody left
    }
}

int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// fd as target, kept across the exec.
bool move_to(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

[[noreturn]] void become_program(const Launch &l, int error_w, pid_t watcher) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ}) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);  // its own group: a terminal's Ctrl-C reaches covrun, which stops the run
    // The watcher gone, by whatever kill, the program goes too (covrun then
    // kills what is left of its group).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != watcher) ::_exit(127);
    int err = 0;
    if (::chdir(l.work_dir) != 0) err = errno;
    const int in = err ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!err && in < 0) err = errno;
    if (!err && (!move_to(in, STDIN_FILENO) || !move_to(l.out_w, STDOUT_FILENO) || !move_to(l.err_w, STDERR_FILENO)))
        err = errno;
    if (!err) ::execve(l.path, l.argv, l.envp);
    err = err ? err : errno;
    write_all(error_w, &err, sizeof err);
    ::_exit(127);
}

[[noreturn]] void watch(const Launch &l) {
    close_all_but(l.out_w, l.err_w, l.report_w);
    Report report;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // covrun gone: end the run all the same
    if (::getppid() != l.covrun) ::_exit(0);
    // A group of its own, so that a SIGKILL to covrun's group (timeout -s
    // KILL, kill -9 -PGID) leaves the watcher to end the run; covrun forwards
    // the signals that stop a run.
    ::setpgid(0, 0);
    const pid_t self = ::getpid();
    const sigset_t watched = watched_signals();  // blocked since before the fork
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    int error_pipe[2];
    if (signals < 0 || ::pipe2(error_pipe, O_CLOEXEC) != 0) {
        report.error = errno;
        write_all(l.report_w, &report, sizeof report);
        ::_exit(0);
    }
    // The watcher takes the one CPU before it forks, so the program is on
    // it from its first instruction.
    if (l.cpu >= 0) {
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        CPU_SET(l.cpu, &pinned);
        if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
            report.error = errno;
            write_all(l.report_w, &report, sizeof report);
            ::_exit(0);
        }
    }
    const int cycles = l.measured ? open_counter(PERF_COUNT_HW_CPU_CYCLES) : -1;
    const int instructions = cycles < 0 ? -1 : open_counter(PERF_COUNT_HW_INSTRUCTIONS);
    const int64_t start = now_ns();
    const pid_t pid = ::fork();
    if (pid == 0) become_program(l, error_pipe[1], self);
    if (pid > 0) ::setpgid(pid, pid);  // as the program does, so that neither waits for the other
    if (pid > 0) l.program->store(pid);
    ::close(l.out_w);
    ::close(l.err_w);
    ::close(error_pipe[1]);
    if (pid < 0) {
        report.error = errno;
        write_all(l.report_w, &report, sizeof report);
        ::_exit(0);
    }
    int exec_error = 0;
    ssize_t got;
    do got = ::read(error_pipe[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof exec_error)) {
        kill_descendants();
        report.error = exec_error;
        write_all(l.report_w, &report, sizeof report);
        ::_exit(0);
    }

    bool ended = false;
    int64_t end = 0;
    report.kind = Report::finished;
    while (!ended) {
        int wait_ms = -1;
        if (l.timeout_ns >= 0) {
            const int64_t left = start + l.timeout_ns - now_ns();
            if (left <= 0) {
                report.kind = Report::timed_out;
                break;
            }
            wait_ms = int(std::min<int64_t>(left / 1000000 + 1, 1000));
        }
        pollfd p{signals, POLLIN, 0};
        ::poll(&p, 1, wait_ms);
        signalfd_siginfo info;
        bool stop = false;
        while (::read(signals, &info, sizeof info) == ssize_t(sizeof info))
            if (info.ssi_signo != SIGCHLD) stop = true;
        if (stop) {
            report.kind = Report::interrupted;
            break;
        }
        // Orphans of the run are reaped as they come; the program itself is
        // looked at first without reaping, so that its group is killed while
        // its pid cannot yet be taken by another process.
        for (;;) {
            siginfo_t si{};
            if (::waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 || si.si_pid == 0) break;
            if (si.si_pid == pid) {
                end = now_ns();
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &report.wait_status, 0);
                ended = true;
                break;
            }
            ::waitpid(si.si_pid, nullptr, WNOHANG | __WALL);
        }
    }
    report.wall_ns = (ended ? end : now_ns()) - start;
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    kill_descendants();
    // Everything below the watcher has been reaped: its children's usage
    // and the counters hold the whole run.
    rusage usage{};
    if (l.measured && ::getrusage(RUSAGE_CHILDREN, &usage) == 0)
        report.cpu_ns = (int64_t(usage.ru_utime.tv_sec) + int64_t(usage.ru_stime.tv_sec)) * 1000000000 +
                        (int64_t(usage.ru_utime.tv_usec) + int64_t(usage.ru_stime.tv_usec)) * 1000;
    report.cycles = read_counter(cycles);
    report.instructions = read_counter(instructions);
    write_all(l.report_w, &report, sizeof report);
    ::_exit(0);
}

// ---- covrun's side.

// A pipe whose ends lie above standard error, so that the program's dup2s
// cannot overwrite one with another even when covrun started without some
// of 0, 1 and 2.
bool make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i)
        if (fds[i] <= STDERR_FILENO) {
            const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(fds[i]);
            fds[i] = moved;
        }
    return fds[0] >= 0 && fds[1] >= 0;
}

void trim_tail(OutputTail &tail, std::size_t kept) {
    if (tail.bytes.size() > kept) {
        tail.bytes.erase(0, tail.bytes.size() - kept);
        tail.cut = true;
    }
}

// Trimmed once it holds twice what is kept, so that most reads only append.
void keep_tail(OutputTail &tail, const char *data, std::size_t n, std::size_t kept) {
    tail.bytes.append(data, n);
    if (tail.bytes.size() > kept && tail.bytes.size() - kept > kept) trim_tail(tail, kept);
}

// Reads the program's output and the watcher's report until the report is
// complete and the output ends; output still open a second after the report
// (held by a process that escaped the watcher) is left unread.
bool collect(int report_r, int out_r, int err_r, Report &report, OutputTail &out, OutputTail &err, std::size_t kept) {
    std::size_t have = 0;
    bool reported = false;
    int64_t give_up = -1;
    pollfd fds[3] = {{report_r, POLLIN, 0}, {out_r, POLLIN, 0}, {err_r, POLLIN, 0}};
    OutputTail *tails[3] = {nullptr, &out, &err};
    std::vector<char> buf(65536);
    for (;;) {
        int open = 0;
        for (const pollfd &p : fds) open += p.fd >= 0;
        if (open == 0) break;
        int wait_ms = -1;
        if (give_up >= 0) {
            const int64_t left = give_up - monotonic_ns();
            if (left <= 0) break;
            wait_ms = int(left / 1000000 + 1);
        }
        const int r = ::poll(fds, 3, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                if (i == 0) {
                    reported = have == sizeof report;
                    give_up = monotonic_ns() + 1000000000;
                }
                continue;
            }
            if (i == 0) {
                const std::size_t take = std::min(std::size_t(n), sizeof report - have);
                std::memcpy(reinterpret_cast<char *>(&report) + have, buf.data(), take);
                have += take;
            } else {
                keep_tail(*tails[i], buf.data(), std::size_t(n), kept);
            }
        }
    }
    for (const pollfd &p : fds)
        if (p.fd >= 0) ::close(p.fd);
    trim_tail(out, kept);
    trim_tail(err, kept);
    return reported;
}

// The write end for the program's standard output or error: a pipe's, or a
// copy of covrun's own stream (read end -1), above standard error as
// make_pipe's are.
bool make_output(int fds[2], bool captured, int own) {
    if (captured) return make_pipe(fds);
    fds[0] = -1;
    fds[1] = ::fcntl(own, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fds[1] < 0) fds[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fds[1] >= 0 && fds[1] <= STDERR_FILENO) {
        const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fds[1]);
        fds[1] = moved;
    }
    return fds[1] >= 0;
}

}  // namespace

int64_t monotonic_ns() { return now_ns(); }

void install_interrupt_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

bool interrupted() { return g_interrupted.load(); }

ProcessResult run_process(const ProcessRequest &request) {
    ProcessResult result;
    if (request.stops_on_interrupt && interrupted()) {
        result.outcome = ProcessResult::Outcome::interrupted;
        return result;
    }
    std::error_code ec;
    // The program changes directory before it executes, so a relative path
    // would be looked up in the working directory.
    const std::string program = std::filesystem::absolute(request.program, ec).string();

    std::vector<std::string> args{request.arg0.value_or(program)};
    args.insert(args.end(), request.args.begin(), request.args.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(request.ld_library_path, request.env);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1}, rep[2] = {-1, -1};
    if (!make_output(out, request.capture_output, STDOUT_FILENO) ||
        !make_output(err, request.capture_output, STDERR_FILENO) || !make_pipe(rep)) {
        result.spawn_error = errno ? errno : EMFILE;
        for (int fd : {out[0], out[1], err[0], err[1], rep[0], rep[1]})
            if (fd >= 0) ::close(fd);
        return result;
    }
    // Up to a year; longer is no limit at all.
    const double seconds = request.timeout_seconds;
    const int64_t timeout_ns =
        seconds > 0 && seconds < 3.2e7 ? std::max<int64_t>(1000000, int64_t(seconds * 1e9)) : int64_t(-1);
    // Where the watcher leaves the program's pid, for covrun to kill its group
    // should the watcher die first.
    void *shared = ::mmap(nullptr, sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        result.spawn_error = errno;
        for (int fd : {out[0], out[1], err[0], err[1], rep[0], rep[1]})
            if (fd >= 0) ::close(fd);
        return result;
    }
    struct Unmap {
        void *at;
        ~Unmap() { ::munmap(at, sizeof(std::atomic<pid_t>)); }
    } unmap{shared};
    auto *program_pid = new (shared) std::atomic<pid_t>(0);
    const Launch launch{program.c_str(), argv.data(), envp.data(), request.work_dir.c_str(), out[1], err[1],
                        rep[1], ::getpid(), timeout_ns, request.cpu ? *request.cpu : -1, request.measured,
                        program_pid};

    // The watcher starts with its signals blocked, to take them from a
    // signalfd: none that arrives between the fork and that is lost.
    const sigset_t watched = watched_signals();
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &watched, &saved);
    const pid_t watcher = ::fork();
    if (watcher == 0) watch(launch);
    const int fork_error = errno;
    if (watcher > 0) ::setpgid(watcher, watcher);  // as the watcher does, so that neither waits for the other
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(out[1]);
    ::close(err[1]);
    ::close(rep[1]);
    if (watcher < 0) {
        for (int fd : {out[0], err[0], rep[0]})
            if (fd >= 0) ::close(fd);
        result.spawn_error = fork_error;
        return result;
    }
    // Only a registered watcher hears of an interrupt.
    const int slot = request.stops_on_interrupt ? register_watcher(watcher) : -1;
    if (request.stops_on_interrupt && interrupted()) ::kill(watcher, SIGTERM);

    Report report;
    const bool reported = collect(rep[0], out[0], err[0], report, result.out, result.err, request.output_kept);
    while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
    }
    unregister_watcher(slot);
    result.wall_ns = report.wall_ns;
    if (report.cpu_ns >= 0) result.cpu_ns = report.cpu_ns;
    if (report.cycles >= 0) result.cycles = report.cycles;
    if (report.instructions >= 0) result.instructions = report.instructions;
    if (!reported) {
        // The watcher itself ended without a word, killed: the program died
        // with it, by SIGKILL, and what it started goes now.
        if (const pid_t orphaned = program_pid->load(); orphaned > 0) {
            ::kill(-orphaned, SIGKILL);
            result.outcome = ProcessResult::Outcome::signalled;
            result.signal = SIGKILL;
        } else {
            result.spawn_error = EIO;
        }
        return result;
    }
    switch (report.kind) {
    case Report::not_started: result.spawn_error = report.error; break;
    case Report::timed_out: result.outcome = ProcessResult::Outcome::timed_out; break;
    case Report::interrupted: result.outcome = ProcessResult::Outcome::interrupted; break;
    case Report::finished:
        if (WIFSIGNALED(report.wait_status)) {
            result.outcome = request.stops_on_interrupt && interrupted() ? ProcessResult::Outcome::interrupted
                                                                          : ProcessResult::Outcome::signalled;
            result.signal = WTERMSIG(report.wait_status);
        } else {
            result.outcome = ProcessResult::Outcome::exited;
            result.exit_status = WEXITSTATUS(report.wait_status);
        }
        break;
    }
    return result;
}

std::optional<std::string> counters_unavailable() {
    const int fd = open_counter(PERF_COUNT_HW_CPU_CYCLES);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fmt::format("perf_event_open: {}", std::strerror(errno));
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
        return kStoppedByInterrupt;
    case ProcessResult::Outcome::not_started:
        break;
    }
    return fmt::format("could not be started: {}", std::strerror(r.spawn_error));
}

}  // namespace covrun
