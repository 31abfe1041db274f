// Keeps the signals that a failing write raises from ending the caller while
// the library writes: SIGPIPE, from a pipe or socket whose reader left, and
// SIGXFSZ, from a write at the file size limit (RLIMIT_FSIZE). Either, left
// to its default action, would end the process before a writer could take
// back a part-written record. SIGXFSZ is blocked only where it keeps that
// action and a limit is set. Armed, the guard blocks them; a signal that
// the library's own write raised is taken off the pending set, one that was
// pending before belongs to the caller and stays, and the caller's mask
// comes back as it was. The write then fails with EPIPE or EFBIG, which the
// writer reports like any other failure.
#ifndef COVLOG_WRITE_SIGNAL_GUARD_H
#define COVLOG_WRITE_SIGNAL_GUARD_H

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>

namespace covlog {

// Whether a write to a regular file can meet a file size limit: only then
// can it raise SIGXFSZ, and only then is SIGXFSZ worth blocking.
inline bool file_size_limited() {
    rlimit lim;
    return ::getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur != RLIM_INFINITY;
}

// A signal that a handler of the caller's catches, or that is ignored, ends
// nothing: the caller chose what it does, and a write fails all the same.
inline bool signal_has_default_action(int signo) {
    struct sigaction sa;
    return ::sigaction(signo, nullptr, &sa) != 0 || ((sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == SIG_DFL);
}

// Whether a write at the file size limit would end the caller.
inline bool file_size_signal_is_fatal() { return file_size_limited() && signal_has_default_action(SIGXFSZ); }

class WriteSignalGuard {
public:
    enum : unsigned { kPipe = 1, kFileSize = 2 };

    WriteSignalGuard() = default;
    explicit WriteSignalGuard(unsigned which) { arm(which); }
    ~WriteSignalGuard() { disarm(); }
    WriteSignalGuard(const WriteSignalGuard &) = delete;
    WriteSignalGuard &operator=(const WriteSignalGuard &) = delete;

    // Blocks the signals named (kPipe, kFileSize); a guard armed already
    // keeps the set it has.
    void arm(unsigned which) {
        if (armed_ || which == 0) return;
        sigemptyset(&set_);
        if (which & kPipe) sigaddset(&set_, SIGPIPE);
        if (which & kFileSize) sigaddset(&set_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &set_, &saved_);
        armed_ = true;
        // Only a signal that the caller blocked already can be pending now.
        sigemptyset(&callers_);
        if (sigismember(&saved_, SIGPIPE) == 1 || sigismember(&saved_, SIGXFSZ) == 1) sigpending(&callers_);
    }

    // To be called when a write under the guard failed with `error`.
    void failed(int error) {
        if (error == EPIPE) raised_pipe_ = true;
        if (error == EFBIG) raised_size_ = true;
    }

    void disarm() {
        if (!armed_) return;
        armed_ = false;
        take(SIGPIPE, raised_pipe_);
        take(SIGXFSZ, raised_size_);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    void take(int signo, bool raised) {
        if (!raised || sigismember(&set_, signo) != 1 || sigismember(&callers_, signo) == 1) return;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        const timespec now{0, 0};
        sigtimedwait(&one, nullptr, &now);
    }

    sigset_t set_, saved_, callers_;
    bool armed_ = false;
    bool raised_pipe_ = false, raised_size_ = false;
};

}  // namespace covlog

#endif
