#include "verdict_file.h"

#include "diagnostics.h"
#include "write_signal_guard.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covlog {

namespace {

// Distinguishes the temporary files of threads of one process; the process
// id in the name distinguishes processes.
std::atomic<unsigned> g_sequence{0};

int open_retrying(const char *path, int flags, mode_t mode) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// 0 when all n bytes landed, else the errno.
int write_all(int fd, const char *text, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, text + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return ENOSPC;
        done += std::size_t(w);
    }
    return 0;
}

int close_checked(int fd, int err) {
    if (::close(fd) != 0 && errno != EINTR && err == 0) return errno;
    return err;
}

// Over the old bytes and cut to length, for what cannot be replaced: a pipe
// or device, or a file whose directory takes no new file. O_NONBLOCK: a
// named pipe that nobody reads fails to open (ENXIO) instead of holding the
// call for ever; writes then block again. 0 or the errno.
int write_in_place(const char *path, const char *text, std::size_t n) {
    const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    ::fcntl(fd, F_SETFL, 0);
    int err;
    {
        const unsigned file_size = file_size_signal_is_fatal() ? WriteSignalGuard::kFileSize : 0u;
        WriteSignalGuard guard(WriteSignalGuard::kPipe | file_size);
        err = write_all(fd, text, n);
        guard.failed(err);
    }
    struct stat st;
    if (err == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > off_t(n) &&
        ::ftruncate(fd, off_t(n)) != 0)
        err = errno;
    return close_checked(fd, err);
}

// "<directory of target>/.<name>.<pid>.<sequence>.tmp", malloc'd; null
// without memory.
char *temporary_name(const char *target, unsigned sequence) {
    const char *slash = std::strrchr(target, '/');
    const std::size_t dir = slash ? std::size_t(slash - target) + 1 : 0;
    const std::size_t size = std::strlen(target) + 40;
    char *name = static_cast<char *>(std::malloc(size));
    if (name == nullptr) return nullptr;
    std::snprintf(name, size, "%.*s.%s.%ld.%u.tmp", int(dir), target, target + dir, long(::getpid()), sequence);
    return name;
}

// A new file beside target holding the verdict, renamed over target, which
// a reader then finds whole, old or new. The old file's permission bits
// carry over. 0 or the errno.
int replace(const char *target, const struct stat *old, const char *text, std::size_t n) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char *temp = temporary_name(target, g_sequence.fetch_add(1, std::memory_order_relaxed));
        if (temp == nullptr) return ENOMEM;
        const int fd = open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            std::free(temp);
            if (err == EEXIST) continue;  // left behind by a process of the same id
            return err;
        }
        // Held until the file is closed, to tell a later check that it is
        // in use (see remove_stale_temporaries).
        ::flock(fd, LOCK_EX | LOCK_NB);
        if (old != nullptr) ::fchmod(fd, old->st_mode & 07777);
        WriteSignalGuard guard(file_size_signal_is_fatal() ? WriteSignalGuard::kFileSize : 0u);
        int err = write_all(fd, text, n);
        guard.failed(err);
        err = close_checked(fd, err);
        if (err == 0 && ::rename(temp, target) != 0) err = errno;
        if (err != 0) ::unlink(temp);
        std::free(temp);
        return err;
    }
    return EEXIST;
}

// A check killed between creating its temporary file and renaming it
// (SIGKILL) leaves the file behind, and nothing else would ever remove it.
// Each check that replaced its verdict removes those of target's that are
// plainly abandoned: named for a process that no longer exists here, not
// locked, as a writer keeps its own until it closes it (a process of another
// PID namespace or host sharing the directory may look dead), and older
// than kStaleSeconds, which no live writer takes between creating the file
// and renaming it. Anything in doubt stays. A directory whose listing is
// larger than kListingMost is not read, so that a check in a directory of
// many thousand files is not slowed by reading them all.
constexpr time_t kStaleSeconds = 60;
constexpr off_t kListingMost = 64 * 1024;

// pid from ".<base>.<pid>.<sequence>.tmp", or 0 when name is not one.
long temporary_owner(const char *name, const char *base, std::size_t base_len) {
    if (name[0] != '.' || std::strncmp(name + 1, base, base_len) != 0 || name[1 + base_len] != '.') return 0;
    const char *p = name + 2 + base_len;
    char *end;
    const long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '.' || pid <= 0 || *p < '0' || *p > '9') return 0;
    p = end + 1;
    std::strtoul(p, &end, 10);
    if (end == p || *p < '0' || *p > '9' || std::strcmp(end, ".tmp") != 0) return 0;
    return pid;
}

bool abandoned(int dir_fd, const char *name, long pid, time_t now) {
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) return false;
    struct stat by_name, opened;
    if (::fstatat(dir_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(by_name.st_mode) ||
        now - by_name.st_mtime < kStaleSeconds)
        return false;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Still the file examined, and still linked: another check that removed
    // it first did so holding the lock, which this one now holds.
    const bool unused = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                        opened.st_dev == by_name.st_dev && opened.st_ino == by_name.st_ino && opened.st_nlink > 0;
    // Unlinked while the lock is held, so no other check takes it meanwhile.
    const bool gone = unused && ::unlinkat(dir_fd, name, 0) == 0;
    ::close(fd);
    return gone;
}

void remove_stale_temporaries(const char *target) {
    const char *slash = std::strrchr(target, '/');
    const char *base = slash ? slash + 1 : target;
    const std::size_t base_len = std::strlen(base);
    char *dir_name = slash ? strndup(target, std::size_t(slash - target) + 1) : nullptr;
    if (slash != nullptr && dir_name == nullptr) return;
    DIR *dir = ::opendir(dir_name ? dir_name : ".");
    std::free(dir_name);
    if (dir == nullptr) return;
    struct stat listing;
    if (::fstat(::dirfd(dir), &listing) != 0 || listing.st_size > kListingMost) {
        ::closedir(dir);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        if (const long pid = temporary_owner(e->d_name, base, base_len)) abandoned(::dirfd(dir), e->d_name, pid, now);
    }
    ::closedir(dir);
}

// After a failed write: whatever is left at path is no verdict of this
// check, so it goes; an older verdict that stays is said to stay.
void remove_leftover(const char *path, const char *shown, bool existed) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::unlink(path) == 0) {
        if (existed) std::fprintf(stderr, "covlog: removed the older verdict file '%s'\n", shown);
    } else if (existed) {
        report_file_error("the older verdict stays: cannot remove", shown, errno);
    }
}

}  // namespace

void write_verdict_file(const char *path, bool verdict) {
    const char *text = verdict ? "true\n" : "false\n";
    const std::size_t n = verdict ? 5 : 6;
    struct stat st;
    bool exists = ::lstat(path, &st) == 0;
    // A symbolic link is followed, as opening the file would follow it: the
    // file it names is replaced and the link stays. One that names nothing
    // yet is written through, which creates that file.
    char *resolved = nullptr;
    bool in_place = false;
    if (exists && S_ISLNK(st.st_mode)) {
        exists = ::stat(path, &st) == 0;
        if (exists && S_ISREG(st.st_mode)) resolved = ::realpath(path, nullptr);
        in_place = resolved == nullptr;
    }
    // A named pipe, a device or a directory cannot be replaced by a file:
    // a reader of the pipe gets the bytes, the others say why not.
    if (exists && !S_ISREG(st.st_mode)) in_place = true;
    if (in_place) {
        if (const int err = write_in_place(path, text, n)) report_file_error("cannot write verdict file", path, err);
        return;
    }
    const char *target = resolved ? resolved : path;
    if (replace(target, exists ? &st : nullptr, text, n) == 0) {
        remove_stale_temporaries(target);
    } else {
        // No new file can be made beside it (a directory that takes none, a
        // name too long for a temporary one): the old way, over the old bytes.
        if (const int err = write_in_place(target, text, n)) {
            report_file_error("cannot write verdict file", path, err);
            remove_leftover(target, path, exists);
        }
    }
    std::free(resolved);
}

}  // namespace covlog
