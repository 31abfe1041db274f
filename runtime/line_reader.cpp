#include "line_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covlog {

LineReader::LineReader(const char *path) {
    if (path == nullptr) {
        fail(ReadFault::no_path, 0);
        return;
    }
    // Without O_NONBLOCK, a named pipe that nobody writes would hold the
    // open for ever. Reads then block again, but only on files that end.
    do fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0 || ::fstat(fd_, &st_) != 0) {
        fault_ = ReadFault::cannot_open;
        err_ = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    ::fcntl(fd_, F_SETFL, 0);
    opened_ = true;
    // A device such as /dev/full or /dev/zero never reaches an end of file,
    // and a pipe reaches one only when its writer leaves, which a writer
    // that stays silent never does: reading either to its end could wait
    // for ever.
    const bool device = S_ISCHR(st_.st_mode) || S_ISBLK(st_.st_mode);
    if (device || S_ISFIFO(st_.st_mode) || S_ISSOCK(st_.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        fault_ = device ? ReadFault::device : ReadFault::pipe;
        return;
    }
    buf_ = static_cast<char *>(std::malloc(kLineBufferSize));
    if (buf_ == nullptr) fail(ReadFault::no_buffer, ENOMEM);
}

void LineReader::fail(ReadFault fault, int err) {
    failed_ = true;
    fault_ = fault;
    err_ = err;
}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
    std::free(buf_);
}

// Moves the unread rest to the front of the buffer and reads more behind it.
bool LineReader::fill() {
    if (eof_ || failed_) return false;
    if (begin_ > 0) {
        std::memmove(buf_, buf_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < kLineBufferSize) {
        const ssize_t r = ::read(fd_, buf_ + end_, kLineBufferSize - end_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            fail(ReadFault::cannot_read, errno);
            return false;
        }
        if (r == 0) {
            eof_ = true;
            break;
        }
        end_ += std::size_t(r);
        break;  // one block at a time; the caller asks again if it needs more
    }
    return true;
}

bool LineReader::next_piece(std::size_t size, Piece &piece) {
    if (fd_ < 0 || failed_ || size < 2) return false;
    const std::size_t limit = size - 1;
    std::size_t scanned = 0;
    for (;;) {
        const std::size_t avail = end_ - begin_;
        const std::size_t window = avail < limit ? avail : limit;
        if (window > scanned) {
            const void *nl = std::memchr(buf_ + begin_ + scanned, '\n', window - scanned);
            if (nl != nullptr) {
                const std::size_t n = std::size_t(static_cast<const char *>(nl) - (buf_ + begin_)) + 1;
                piece = {buf_ + begin_, n};
                begin_ += n;
                return true;
            }
            scanned = window;
        }
        if (avail >= limit) {
            piece = {buf_ + begin_, limit};
            begin_ += limit;
            return true;
        }
        if (eof_) {
            if (avail == 0) return false;
            piece = {buf_ + begin_, avail};
            begin_ += avail;
            return true;
        }
        if (!fill()) {
            if (failed_) return false;
        }
    }
}

}  // namespace covlog
