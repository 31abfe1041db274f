// Appends one record (a section, or a specification's two sections) at the
// end of a file so that appenders running side by side never split it.
//
// - The record goes out in one write on an O_APPEND descriptor. On a local
//   file system Linux performs a write to a regular file under the file's
//   lock, so other appenders' bytes land wholly before or after it. One
//   write carries at most 0x7FFFF000 bytes; a longer record, or one for
//   which no buffer could be allocated, goes out in several.
// - The appender holds an exclusive advisory lock (flock) on the file from
//   its first write until it has closed it, roll-back included, so no other
//   writer of this library appends between a failed write and its
//   roll-back. Processes that append without the lock are not held up. A
//   lock that another process holds is waited for kLockWaitSeconds at most;
//   then the append fails and nothing is written.
// - A record whose writing fails part-way (a full disk, a file size limit)
//   takes back this call's bytes only, and only while nothing follows them: the file is cut back to where they
//   began. When something does follow (an appender without the lock), the
//   bytes stay and are overwritten, through the same descriptor with
//   O_APPEND cleared, by header lines "#---...-\n" (64 bytes, the last one 2
//   to 65) that end with the last of them, so that no reader takes them for
//   a value line and what follows still starts a line. A single byte can
//   only become a line feed.
// - Pipes, FIFOs, sockets and terminals are written without the lock and
//   with SIGPIPE blocked: a reader that left gives EPIPE, not the end of the
//   caller. Bytes that went into them, or into a device, cannot be taken
//   back.
// - Under a file size limit, SIGXFSZ is blocked from the first write until
//   the roll-back is done: a write at the limit gives EFBIG, and the
//   part-written record is taken back, instead of the caller ending with it
//   in the file.
//
// Every outcome is recorded for last_append_failed (append_state.h). The
// appender prints nothing; report_append_status does.
#ifndef COVLOG_FILE_APPENDER_H
#define COVLOG_FILE_APPENDER_H

#include "write_signal_guard.h"

#include <cstddef>
#include <sys/types.h>

namespace covlog {

struct AppendStatus {
    enum class Failure : unsigned char {
        none,
        no_path,      // a null path
        open,         // the file could not be opened for appending; nothing written
        write,        // a write failed or fell short
        interleaved,  // another appender's bytes came between two of this call's writes
        lock_held,    // another process held the file's lock for the whole wait; nothing written
    };
    // What is left of this call's bytes after a failure.
    enum class Residue : unsigned char {
        none,         // nothing was written, or it went to a pipe or device
        taken_back,   // the file was cut back to its length before them
        neutralised,  // they stay, as header lines (something follows them)
        stays,        // they stay as written: neither could be done
    };

    Failure failure = Failure::none;
    int error = 0;  // errno value of the failure (0 for interleaved)
    Residue residue = Residue::none;
    std::size_t residue_bytes = 0;  // bytes left in the file: neutralised or staying
    int residue_error = 0;          // why they stay

    bool ok() const { return failure == Failure::none; }
};

// How long an appender waits for another process to release the file's lock.
inline constexpr unsigned kLockWaitSeconds = 10;

// Sets that wait for this process, in milliseconds; for tests, which cannot
// wait so long.
void set_lock_wait(unsigned milliseconds);

class FileAppender {
public:
    // Opens path for appending (created if missing; a named pipe without a
    // reader fails at once, ENXIO). Prints nothing.
    explicit FileAppender(const char *path);
    ~FileAppender();
    FileAppender(const FileAppender &) = delete;
    FileAppender &operator=(const FileAppender &) = delete;

    bool ok() const { return status_.ok(); }

    // Writes the bytes at the end of the file, as one write where the kernel
    // takes them in one. After a failure it writes nothing more.
    void append(const char *bytes, std::size_t n);

    // Takes back or neutralises this call's bytes if anything failed, closes
    // the file (releasing the lock) and records the outcome.
    AppendStatus close();

private:
    bool place_last_write();
    void take_back(off_t start, off_t end);
    void neutralise(off_t start, off_t end);
    void fail(AppendStatus::Failure failure, int error);
    void settle(AppendStatus::Residue residue, std::size_t bytes, int error);

    const char *path_;
    int fd_ = -1;
    bool pipe_like_ = false;  // a pipe, FIFO, socket or terminal: no lock, no roll-back
    bool locked_ = false;
    bool closed_ = false;
    bool guard_checked_ = false;
    WriteSignalGuard guard_;
    AppendStatus status_;
    // This call's bytes in the file so far: one contiguous run.
    bool have_run_ = false;
    off_t run_start_ = 0, run_end_ = 0;
    std::size_t unplaced_ = 0;  // bytes of the latest write, not yet placed in the run
};

// Appends `length` bytes to `path` as one record, as FileAppender does.
AppendStatus append_record(const char *path, const char *bytes, std::size_t length);

// The writers' messages for a status, on standard error: nothing for
// success; "covlog: cannot open for appending '<path>': <reason>" or
// "covlog: cannot write '<path>': <reason>", then a line saying so when
// bytes of the failed record stay in the file.
void report_append_status(const char *path, const AppendStatus &status);

// Records a failed append for a call that did not get as far as opening
// the file (for example a refused section name).
void note_failed_append(const char *path, int error);

}  // namespace covlog

#endif
