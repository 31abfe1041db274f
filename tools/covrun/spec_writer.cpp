/*
 * Builds the text of a specification, an "#ideal" section and a "#delta" section of value tokens,
 * and appends bytes to a file. An append that fails while writing tries to cut a regular file back
 * to its earlier length.
 */
#include "spec_writer.h"

#include "value_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

std::string specification_bytes(const std::vector<long double> &ideal, long double delta) {
    std::string s = "#ideal\n";
    // Room for 20 characters a token and its space, plus the fixed text: two ideal values take 7 +
    // 42 + 30 = 79 bytes.
    s.reserve(7 + 21 * ideal.size() + 1 + 29);
    for (long double v : ideal) {
        s += token_of(image_of(v));
        s += ' ';
    }
    s += "\n#delta\n";
    s += token_of(image_of(delta));
    s += " \n";
    return s;
}

bool append_file(const std::string &path, const std::string &bytes, std::string &error) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Only a regular file has a length to go back to; -1 marks a pipe or a device.
    const off_t start = regular ? st.st_size : -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands for it.
            error = std::strerror(w < 0 ? errno : EIO);
            if (start >= 0 && ::ftruncate(fd, start) != 0) error += " (and the file could not be cut back)";
            ::close(fd);
            return false;
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        done += std::size_t(w);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace covrun
