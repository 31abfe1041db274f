// Appends one section (or several) to a text file in a single open-write-close
// cycle. Output is formatted into a stack buffer and written in large blocks.
// If any write fails, the file is cut back to the length it had when it was
// opened, so a failed call never leaves half a section behind and never
// touches a byte that was already there.
#ifndef COVLOG_FILE_APPENDER_H
#define COVLOG_FILE_APPENDER_H

#include <cstddef>
#include <sys/types.h>

namespace covlog {

class FileAppender {
public:
    explicit FileAppender(const char *path);
    ~FileAppender();
    FileAppender(const FileAppender &) = delete;
    FileAppender &operator=(const FileAppender &) = delete;

    bool ok() const { return fd_ >= 0 && !failed_; }

    void put(char c) {
        if (pos_ == sizeof buf_) flush();
        buf_[pos_++] = c;
    }
    void put(const char *s, std::size_t n);
    void put_header(const char *name);  // "#name\n", nothing for an empty name
    void put_token(long double value);  // 20 characters

    // Writes what is buffered and closes the file; true when every byte landed.
    bool close();

private:
    void flush();

    static constexpr std::size_t kBufferSize = 1 << 16;
    const char *path_;
    int fd_ = -1;
    bool failed_ = false;
    std::size_t written_ = 0;  // bytes this call has appended so far
    std::size_t pos_ = 0;
    char buf_[kBufferSize];
};

}  // namespace covlog

#endif
