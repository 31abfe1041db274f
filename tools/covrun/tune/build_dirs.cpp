/*
 * Gives each build a private directory inside the cache directory and clears away those whose
 * process has died. The directory's name carries the maker's pid, and an flock on its "lock" file
 * is held for as long as the BuildDir object keeps the descriptor open. The sweep deletes a
 * directory only when the pid is gone, the directory is old enough and its lock can be taken.
 */
#include "tune/build_dirs.h"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

constexpr const char *kPrefix = ".building-";
// Far longer than a search takes between mkdtemp and the lock.
constexpr time_t kStaleSeconds = 60;

// The pid of ".building-<pid>-XXXXXX", or 0 when the name is not one.
long owner_of(const std::string &name) {
    if (name.rfind(kPrefix, 0) != 0) return 0;
    const char *p = name.c_str() + std::strlen(kPrefix);
    char *end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    // strtol alone would accept leading blanks or a sign, hence the digit test.
    // ".building-412-a1B2c3" gives 412; a suffix that is not six characters long gives 0.
    if (end == p || *p < '0' || *p > '9' || pid <= 0 || *end != '-' || std::strlen(end + 1) != 6) return 0;
    return pid;
}

}  // namespace

Outcome<BuildDir> BuildDir::make(const std::string &cache_dir) {
    std::string path = fmt::format("{}/{}{}-XXXXXX", cache_dir, kPrefix, long(::getpid()));
    if (::mkdtemp(path.data()) == nullptr)
        return Error(fmt::format("cannot create a build directory in '{}': {}", cache_dir, std::strerror(errno)));
    // Locked before it has its name, so that no other search finds it
    // unlocked.
    const std::string fresh = path + "/lock.new", lock = path + "/lock";
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), lock.c_str()) != 0) {
        // Saved first, since close and remove_all may overwrite errno before the message is made.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove_all(path, ec);
        return Error(fmt::format("cannot lock the build directory '{}': {}", path, std::strerror(err)));
    }
    return BuildDir(std::move(path), fd);
}

// The source gives up its descriptor, or its destructor would close it and drop the lock.
BuildDir::BuildDir(BuildDir &&other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

BuildDir::~BuildDir() {
    // Closing releases the lock; the directory itself stays on disk.
    if (fd_ >= 0) ::close(fd_);
}

void BuildDir::unlink_lock() { ::unlink((path_ + "/lock").c_str()); }

std::size_t remove_abandoned_build_dirs(const std::string &cache_dir) {
    std::size_t removed = 0;
    std::error_code ec;
    const time_t now = std::time(nullptr);
    for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const long pid = owner_of(name);
        if (pid == 0 || pid == long(::getpid())) continue;
        // Only ESRCH proves the process gone; EPERM means it lives under another user.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string dir = it->path().string(), lock = dir + "/lock";
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || now - st.st_mtime < kStaleSeconds) continue;
        // O_NONBLOCK keeps a FIFO of that name from hanging the sweep. A directory without a lock
        // file is left alone.
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Removed while this search holds the lock, so no other takes it meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removing;
            fs::remove_all(dir, removing);
            removed += !removing;
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace covrun
