// Keeps SIGPIPE from ending the caller while the library writes to a pipe or
// socket whose reader may have left: the signal is blocked for the guard's
// lifetime, a SIGPIPE that the library's own write raised is taken off the
// pending set, and the caller's mask comes back as it was. The write then
// fails with EPIPE, which the writer reports like any other failure.
#ifndef COVLOG_SIGPIPE_GUARD_H
#define COVLOG_SIGPIPE_GUARD_H

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace covlog {

class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        // One that was already pending belongs to the caller and stays.
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (raised_ && !was_pending_) {
            const timespec now{0, 0};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

    // To be called when a write under the guard failed with EPIPE.
    void raised() { raised_ = true; }

private:
    sigset_t pipe_, saved_;
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace covlog

#endif
