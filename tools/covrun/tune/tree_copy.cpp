/*
 * Copies a chosen list of files into another directory, keeping their paths relative to a root,
 * their modes and their times. Directories are made as files need them, and each file is cloned
 * where the file system can, else copied through a buffer. The first failure stops the work and
 * leaves what was copied before it in place.
 */
#include "tune/tree_copy.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// 0, or the errno of the first failure.
int copy_bytes(int from, int to) {
    // A clone shares the data blocks until one side is written. Any refusal, such as two different
    // file systems, falls through to the plain copy.
    if (::ioctl(to, FICLONE, from) == 0) return 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take fewer bytes than asked, so it repeats from where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
    }
}

Status copy_one(const std::string &from_path, const std::string &to_path) {
    auto failed = [&](int err) {
        return Error(fmt::format("cannot copy '{}' to '{}': {}", from_path, to_path, std::strerror(err)));
    };
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe, which the
    // type check below then refuses.
    const int from = ::open(from_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return failed(errno);
    struct stat st {};
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(from);
        return failed(err);
    }
    // O_EXCL makes an existing target an error, so nothing is overwritten. The umask still applies
    // to the mode.
    const int to = ::open(to_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (to < 0) {
        const int err = errno;
        ::close(from);
        return failed(err);
    }
    int err = copy_bytes(from, to);
    // Set after the data, since writing would change the modification time again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (err == 0 && ::futimens(to, times) != 0) err = errno;
    // A delayed write error can first show at close, but an earlier error is the one reported.
    if (::close(to) != 0 && err == 0) err = errno;
    ::close(from);
    return err ? failed(err) : done();
}

}  // namespace

Status copy_tree(const std::string &root, const std::vector<std::string> &files, const std::string &dest) {
    std::error_code ec;
    for (const auto &file : files) {
        const fs::path relative = fs::path(file).lexically_relative(root);
        // Files outside `root` are skipped without an error: with root /a, /a/b/c goes to b/c,
        // while /d/e gives ../d/e and is passed over.
        if (relative.empty() || *relative.begin() == "..") continue;
        const fs::path target = fs::path(dest) / relative;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Error(fmt::format("cannot create '{}': {}", target.parent_path().string(), ec.message()));
        if (const Status s = copy_one(file, target.string()); !s) return s;
    }
    return done();
}

}  // namespace covrun
