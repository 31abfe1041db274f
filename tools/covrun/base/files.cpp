/*
 * Moves whole files between disk and memory, accepting for reading only regular files up to a byte
 * limit. The path-based read opens the file, tests it through its descriptor, reads it and closes
 * it again; one shared test decides what is refused, so the wording of a refusal is the same on
 * each route. The size is tested before reading and again while bytes arrive.
 */
#include "base/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace {

// A stream can fail without setting errno; zero then reads as an input/output error instead of
// "Success".
Error reason(int err) { return Error(std::strerror(err ? err : EIO)); }

std::optional<Error> refusal(const struct stat &st, std::uintmax_t limit) {
    if (S_ISDIR(st.st_mode)) return Error("a directory, not a file");
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Error("a named pipe, not a file");
    if (!S_ISREG(st.st_mode)) return Error("a device, not a file");
    if (std::uintmax_t(st.st_size) > limit) return Error(fmt::format("larger than {} bytes", limit));
    return std::nullopt;
}

}  // namespace

Outcome<int> open_regular_file(const std::string &path, std::uintmax_t limit, bool *missing) {
    if (missing) *missing = false;
    // O_NONBLOCK: opening a named pipe for reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is read at once, before another call can change it; only ENOENT counts as missing, so
    // a file hidden by permissions does not.
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        return reason(errno);
    }
    struct stat st;
    // Testing the descriptor rather than the path means the file judged is the one that will be
    // read.
    const std::optional<Error> refused = ::fstat(fd, &st) == 0 ? refusal(st, limit) : reason(errno);
    if (refused) {
        ::close(fd);
        return *refused;
    }
    return fd;
}

Outcome<std::string> read_open_file(int fd, std::size_t limit) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return reason(errno);
    if (auto refused = refusal(st, limit)) return *refused;
    std::string bytes;
    // The file may grow while it is read: never more than the limit and one byte.
    for (off_t at = 0;;) {
        char buf[65536];
        // pread takes its own offset, so the descriptor's position neither matters nor moves. With
        // a limit of 10 the first request is for 11 bytes: an eleventh byte proves the file too
        // large. The request is at least 1 here, so a result of 0 can only mean the end of the
        // file.
        const ssize_t n = ::pread(fd, buf, std::min(sizeof buf, limit + 1 - bytes.size()), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reason(errno);
        if (n == 0) break;
        bytes.append(buf, std::size_t(n));
        at += n;
        if (bytes.size() > limit) return Error(fmt::format("larger than {} bytes", limit));
    }
    return bytes;
}

Outcome<std::string> read_regular_file(const std::string &path, std::size_t limit, bool *missing) {
    const auto fd = open_regular_file(path, limit, missing);
    if (!fd) return fd.error();
    auto bytes = read_open_file(*fd, limit);
    ::close(*fd);
    return bytes;
}

Status regular_file_within(const std::string &path, std::uintmax_t limit, bool *missing) {
    struct stat st;
    if (missing) *missing = false;
    if (::stat(path.c_str(), &st) != 0) {
        if (missing) *missing = errno == ENOENT;
        return reason(errno);
    }
    if (auto refused = refusal(st, limit)) return *refused;
    return done();
}

Status write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    // Buffered bytes may reach the file only on closing, so the stream is tested after it.
    if (out) out.close();
    if (!out) return reason(errno);
    return done();
}

}  // namespace covrun
