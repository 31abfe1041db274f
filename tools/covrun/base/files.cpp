#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace {

Error reason(int err) { return Error(std::strerror(err ? err : EIO)); }

}  // namespace

Outcome<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return reason(errno);
    std::string bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (in.bad()) return reason(errno);
    return bytes;
}

Status write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    if (out) out.close();
    if (!out) return reason(errno);
    return done();
}

Status append_file(const std::string &path, const std::string &bytes) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return reason(errno);
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t start = regular ? st.st_size : -1;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            std::string why = std::strerror(w < 0 ? errno : EIO);
            if (start >= 0 && ::ftruncate(fd, start) != 0) why += " (and the file could not be cut back)";
            ::close(fd);
            return Error(why);
        }
        written += std::size_t(w);
    }
    if (::close(fd) != 0) return reason(errno);
    return done();
}

}  // namespace covrun
