#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>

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

}  // namespace covrun
