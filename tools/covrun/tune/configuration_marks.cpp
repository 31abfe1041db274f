#include "tune/configuration_marks.h"

#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace covrun {

namespace {

// Longer than any id: a digest, "defaults" or "unnamed".
constexpr std::size_t kLongestId = 64;

bool id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

}  // namespace

Outcome<std::vector<std::string>> configuration_marks(const std::string &path) {
    const auto fd = open_regular_file(path, UINTMAX_MAX);
    if (!fd) return fd.error();
    const std::string prefix = kMarkPrefix;
    std::vector<std::string> ids;
    std::string window;  // the end of the last piece, where a mark may start, then this piece
    std::vector<char> buffer(std::size_t(1) << 20);
    char *const piece = buffer.data();
    for (;;) {
        const ssize_t n = ::read(*fd, piece, buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(*fd);
            return Error(std::strerror(err));
        }
        window.append(piece, std::size_t(n));
        std::size_t searched = 0;
        for (std::size_t at; (at = window.find(prefix, searched)) != std::string::npos;) {
            std::size_t end = at + prefix.size();
            while (end < window.size() && end - at - prefix.size() < kLongestId && id_char(window[end])) ++end;
            // A mark cut by the piece's end is read whole with the next piece.
            if (end == window.size() && n > 0) break;
            const std::string id = window.substr(at + prefix.size(), end - at - prefix.size());
            if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            searched = end;
        }
        if (n == 0) break;
        const std::size_t keep = prefix.size() + kLongestId;
        const std::size_t from = std::max(searched, window.size() > keep ? window.size() - keep : 0);
        window.erase(0, from);
    }
    ::close(*fd);
    return ids;
}

bool loadable_elf(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[18] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n != ssize_t(sizeof head) || std::memcmp(head, "\x7f" "ELF", 4) != 0) return false;
    // e_type, in the file's byte order: ET_EXEC (2) or ET_DYN (3).
    const unsigned type = head[5] == 2 ? unsigned(head[16]) << 8 | head[17] : unsigned(head[17]) << 8 | head[16];
    return type == 2 || type == 3;
}

}  // namespace covrun
