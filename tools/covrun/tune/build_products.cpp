#include "tune/build_products.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace covrun {

bool build_product(const std::string &path) {
    static const char *const kExtensions[] = {".o", ".obj", ".a", ".so", ".mod", ".smod", ".gch", ".pch", ".d"};
    const std::string ext = std::filesystem::path(path).extension().string();
    for (const char *e : kExtensions)
        if (ext == e) return true;
    // ELF (objects, libraries, programs) and ar archives; O_NONBLOCK, since
    // the caller has seen a regular file but it may have become a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char head[8] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n == 8 && std::memcmp(head, "!<arch>\n", 8) == 0);
}

}  // namespace covrun
