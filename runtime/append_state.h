// The one piece of process state the writers keep: which files this process
// failed to append to last time it tried. A program whose result never
// reached its log must not have an older result judged in its place, nor a
// result judged against an older specification than the one it failed to
// record, so the checker asks here before it reads either file.
//
// A file is known by device and inode when it exists, else by its path made
// absolute against the working directory of the call. A failure is forgotten
// when a later append to the same file succeeds.
#ifndef COVLOG_APPEND_STATE_H
#define COVLOG_APPEND_STATE_H

#include <sys/stat.h>

namespace covlog {

// Records the outcome of one append to `path`, written through the open
// descriptor `fd`, or -1 when the file could not be opened (it is then
// looked up by name). `error` is 0 for success, else the errno value of the
// failure (or -1 when no errno describes it). While no failure is on record
// a success costs no system call.
void note_append_outcome(const char *path, int fd, int error);

// True when the latest append this process made to the file at `path`
// failed; *error (when not null) then receives that failure's value as
// note_append_outcome got it. A path that names no existing file is looked
// up by path alone. Records that could not be kept for want of memory make
// every file count as failed.
bool last_append_failed(const char *path, int *error = nullptr);

// The same for a file the caller has open already (`st` from its fstat),
// which spares a second look-up by name; `path` is still consulted for
// failures recorded before the file existed.
bool last_append_failed(const struct stat &st, const char *path, int *error = nullptr);

}  // namespace covlog

#endif
