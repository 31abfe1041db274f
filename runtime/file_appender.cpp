#include "file_appender.h"

#include "append_state.h"
#include "diagnostics.h"
#include "write_signal_guard.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace covlog {

namespace {

// Byte i of the k that overwrite a torn record: lines "#---...-\n" of 64
// bytes, the last one ending at byte k - 1 and 2 to 65 bytes long, since a
// lone line feed would be an empty value line. One byte alone can only be a
// line feed.
char torn_byte(std::size_t i, std::size_t k) {
    if (i == k - 1) return '\n';
    if (i % 64 == 63 && i != k - 2) return '\n';
    return i % 64 == 0 ? '#' : '-';
}

std::atomic<unsigned> g_lock_wait_ms{kLockWaitSeconds * 1000};

long long monotonic_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Takes the exclusive lock, waiting at most `wait_ms` for a holder to let go:
// a holder that never does (flock(1) left running, a writer stopped with
// SIGSTOP) must not hold the caller for ever. False when it stayed held.
// Where the file system has no locks the record still goes out in one
// write; only the roll-back loses its protection, so that counts as taken.
bool lock_within(int fd, unsigned wait_ms) {
    long long deadline = -1;
    long sleep_us = 100;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        const long long now = monotonic_ms();
        if (deadline < 0) deadline = now + wait_ms;
        if (now >= deadline) return false;
        // Short naps first: the library's own writers hold the lock for one
        // record, usually microseconds.
        const timespec nap{0, sleep_us * 1000};
        ::nanosleep(&nap, nullptr);
        if (sleep_us < 10000) sleep_us *= 2;
    }
}

}  // namespace

void set_lock_wait(unsigned milliseconds) { g_lock_wait_ms.store(milliseconds, std::memory_order_relaxed); }

FileAppender::FileAppender(const char *path) : path_(path) {
    if (path == nullptr) {
        status_.failure = AppendStatus::Failure::no_path;
        return;
    }
    // Without O_NONBLOCK, a named pipe that nobody reads would hold the open
    // for ever; with it, that open fails (ENXIO). Writes to pipes then block
    // again; regular files ignore the flag.
    do fd_ = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        fail(AppendStatus::Failure::open, errno);
        return;
    }
    // lseek fails with ESPIPE exactly for pipes, FIFOs, sockets and
    // terminals: the files whose writes O_NONBLOCK and SIGPIPE concern. It
    // is the cheapest question to ask, and a record on a regular file, the
    // common case, needs no other.
    pipe_like_ = ::lseek(fd_, 0, SEEK_CUR) < 0 && errno == ESPIPE;
    if (pipe_like_) ::fcntl(fd_, F_SETFL, O_APPEND);
}

FileAppender::~FileAppender() { close(); }

void FileAppender::fail(AppendStatus::Failure failure, int error) {
    status_.failure = failure;
    status_.error = error;
}

void FileAppender::settle(AppendStatus::Residue residue, std::size_t bytes, int error) {
    if (residue > status_.residue) status_.residue = residue;
    if (residue == AppendStatus::Residue::neutralised || residue == AppendStatus::Residue::stays)
        status_.residue_bytes += bytes;
    if (error != 0) status_.residue_error = error;
}

void FileAppender::append(const char *p, std::size_t n) {
    if (fd_ < 0 || !status_.ok() || n == 0) return;
    if (!guard_checked_) {
        // Armed until close, so that the roll-back runs too.
        guard_checked_ = true;
        if (pipe_like_) guard_.arm(WriteSignalGuard::kPipe);
        else if (file_size_signal_is_fatal()) guard_.arm(WriteSignalGuard::kFileSize);
    }
    if (!pipe_like_ && !locked_) {
        if (!lock_within(fd_, g_lock_wait_ms.load(std::memory_order_relaxed)))
            return fail(AppendStatus::Failure::lock_held, EWOULDBLOCK);
        locked_ = true;
    }
    if (!pipe_like_) {
        while (n > 0) {
            if (!place_last_write()) return;
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) guard_.failed(errno);
            if (w <= 0) return fail(AppendStatus::Failure::write, w < 0 ? errno : ENOSPC);
            unplaced_ = std::size_t(w);
            p += w;
            n -= std::size_t(w);
        }
        return;
    }
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) guard_.failed(errno);
        if (w <= 0) return fail(AppendStatus::Failure::write, w < 0 ? errno : ENOSPC);
        p += w;
        n -= std::size_t(w);
    }
}

// Where this call's latest write landed: the descriptor's offset stays at
// its end until the next write, so the question waits until it matters,
// before another write or for a roll-back, and a record written in one
// piece never asks. A write that starts anywhere but at the end of the
// previous one means another appender came between them; the earlier run is
// then followed by foreign bytes and can only be neutralised.
bool FileAppender::place_last_write() {
    if (unplaced_ == 0) return true;
    const std::size_t written = unplaced_;
    unplaced_ = 0;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < off_t(written)) {
        // Not knowable; without a known run a failure takes nothing back.
        have_run_ = false;
        return true;
    }
    const off_t start = end - off_t(written);
    if (have_run_ && start != run_end_) {
        neutralise(run_start_, run_end_);
        run_start_ = start;
        run_end_ = end;
        if (status_.ok()) fail(AppendStatus::Failure::interleaved, 0);
        return false;
    }
    if (!have_run_) run_start_ = start;
    run_end_ = end;
    have_run_ = true;
    return true;
}

// Cuts the file back to `start` while nothing follows this call's bytes
// (the lock keeps the library's other writers out; an appender without it
// could still slip in between the fstat and the truncation).
void FileAppender::take_back(off_t start, off_t end) {
    struct stat now;
    if (::fstat(fd_, &now) != 0) return settle(AppendStatus::Residue::stays, std::size_t(end - start), errno);
    if (!S_ISREG(now.st_mode)) return;  // a device: nothing to take back
    if (now.st_size <= start) return settle(AppendStatus::Residue::taken_back, 0, 0);  // cut already
    if (now.st_size > end) return neutralise(start, end);
    int rc;
    while ((rc = ::ftruncate(fd_, start)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return settle(AppendStatus::Residue::stays, std::size_t(now.st_size - start), errno);
    settle(AppendStatus::Residue::taken_back, 0, 0);
}

// Linux pwrite ignores the offset on an O_APPEND descriptor, so O_APPEND is
// cleared first; the descriptor is this call's own.
void FileAppender::neutralise(off_t start, off_t end) {
    const std::size_t k = std::size_t(end - start);
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ((flags & O_APPEND) != 0 && ::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0))
        return settle(AppendStatus::Residue::stays, k, errno);
    char buf[4096];
    std::size_t done = 0;
    while (done < k) {
        std::size_t m = k - done < sizeof buf ? k - done : sizeof buf;
        for (std::size_t i = 0; i < m; ++i) buf[i] = torn_byte(done + i, k);
        const char *p = buf;
        while (m > 0) {
            const ssize_t w = ::pwrite(fd_, p, m, start + off_t(done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return settle(AppendStatus::Residue::stays, k, w < 0 ? errno : ENOSPC);
            p += w;
            m -= std::size_t(w);
            done += std::size_t(w);
        }
    }
    settle(AppendStatus::Residue::neutralised, k, 0);
}

AppendStatus FileAppender::close() {
    if (closed_) return status_;
    closed_ = true;
    if (fd_ < 0) {
        if (path_ != nullptr) note_failed_append(path_, status_.error);
        return status_;
    }
    if (!status_.ok() && !pipe_like_) {
        place_last_write();
        if (have_run_) take_back(run_start_, run_end_);
    }
    // Recorded while the file is still open, so that it is known by its
    // inode; closing drops the lock, after the roll-back.
    const int fd = fd_;
    fd_ = -1;
    note_append_outcome(path_, fd, status_.ok() ? 0 : status_.error != 0 ? status_.error : -1);
    if (::close(fd) != 0 && errno != EINTR && status_.ok()) {
        const int error = errno;
        fail(AppendStatus::Failure::write, error);
        note_append_outcome(path_, -1, error);
    }
    guard_.disarm();
    return status_;
}

AppendStatus append_record(const char *path, const char *bytes, std::size_t length) {
    FileAppender out(path);
    out.append(bytes, length);
    return out.close();
}

void report_append_status(const char *path, const AppendStatus &s) {
    using F = AppendStatus::Failure;
    using R = AppendStatus::Residue;
    switch (s.failure) {
    case F::none: return;
    case F::no_path: report("no file name given to a writer"); return;
    case F::open: report_file_error("cannot open for appending", path, s.error); break;
    case F::write: report_file_error("cannot write", path, s.error); break;
    case F::lock_held:
        std::fprintf(stderr, "covlog: cannot write '%s': another process held its lock (flock) for %g seconds\n", path,
                     g_lock_wait_ms.load(std::memory_order_relaxed) / 1000.0);
        break;
    case F::interleaved:
        std::fprintf(stderr, "covlog: cannot write '%s': another writer appended inside the section\n", path);
        break;
    }
    if (s.residue == R::neutralised)
        std::fprintf(stderr,
                     "covlog: another writer appended after the failed section in '%s': its %zu bytes stay, "
                     "rewritten as header lines\n",
                     path, s.residue_bytes);
    else if (s.residue == R::stays)
        std::fprintf(stderr, "covlog: %zu bytes of the failed section stay in '%s': %s\n", s.residue_bytes, path,
                     std::strerror(s.residue_error));
}

void note_failed_append(const char *path, int error) { note_append_outcome(path, -1, error != 0 ? error : -1); }

}  // namespace covlog
