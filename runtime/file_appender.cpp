#include "file_appender.h"

#include "diagnostics.h"
#include "token_codec.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covlog {

FileAppender::FileAppender(const char *path) : path_(path) {
    if (path == nullptr) {
        report("no file name given to a writer");
        failed_ = true;
        return;
    }
    // Without O_NONBLOCK, a named pipe that nobody reads would hold the open
    // for ever; with it, that open fails (ENXIO). Writes then block again.
    do fd_ = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        report_file_error("cannot open for appending", path, errno);
        return;
    }
    ::fcntl(fd_, F_SETFL, O_APPEND);
}

FileAppender::~FileAppender() {
    if (fd_ >= 0) close();
}

void FileAppender::put(const char *s, std::size_t n) {
    while (n > 0) {
        if (pos_ == sizeof buf_) flush();
        std::size_t k = sizeof buf_ - pos_;
        if (k > n) k = n;
        std::memcpy(buf_ + pos_, s, k);
        pos_ += k;
        s += k;
        n -= k;
    }
}

void FileAppender::put_header(const char *name) {
    if (name == nullptr || name[0] == '\0') return;
    put('#');
    put(name, std::strlen(name));
    put('\n');
}

void FileAppender::put_token(long double value) {
    if (sizeof buf_ - pos_ < std::size_t(kTokenChars)) flush();
    encode_token(value, buf_ + pos_);
    pos_ += kTokenChars;
}

void FileAppender::flush() {
    const char *p = buf_;
    std::size_t n = pos_;
    pos_ = 0;
    if (fd_ < 0 || failed_) return;
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            report_file_error("cannot write", path_, w < 0 ? errno : ENOSPC);
            failed_ = true;
            return;
        }
        p += w;
        n -= std::size_t(w);
        written_ += std::size_t(w);
    }
}

bool FileAppender::close() {
    if (fd_ < 0) return false;
    flush();
    if (failed_ && written_ > 0) {
        // Take back the partial section; every earlier byte stays as it was.
        // Appending leaves the offset at the end of this call's bytes, so the
        // old length is the offset less what was written (nobody else appends
        // meanwhile). Found only now, which spares every call an fstat.
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        struct stat st;
        if (end >= off_t(written_) && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            while (::ftruncate(fd_, end - off_t(written_)) != 0 && errno == EINTR) {
            }
        }
    }
    const int rc = ::close(fd_);
    if (rc != 0 && errno != EINTR && !failed_) {
        report_file_error("cannot write", path_, errno);
        failed_ = true;
    }
    fd_ = -1;
    return !failed_;
}

}  // namespace covlog
