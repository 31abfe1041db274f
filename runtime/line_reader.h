// Reads a text file line by line with the semantics of fgets on a buffer of a
// given size: a read ends after a line feed, at end of file, or after size - 1
// characters, so a longer line arrives in pieces. The file is read in large
// blocks into one 1,000,000-byte buffer and each piece is handed out in place.
// It prints nothing: what went wrong with the file is kept for the caller.
#ifndef COVLOG_LINE_READER_H
#define COVLOG_LINE_READER_H

#include <cstddef>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace covlog {

// Why a file could not be read to its end.
enum class ReadFault : unsigned char {
    none,
    no_path,      // a null path
    cannot_open,  // open failed; the errno says why
    device,       // a character or block device, which never reaches an end
    pipe,         // a named pipe or socket, whose writer may never write nor leave
    no_buffer,    // no memory for the line buffer
    cannot_read,  // a read failed part-way; the errno says why
    // Not a fault of reading: the check core does not read a result log or
    // specification file whose latest append from this process failed, since
    // the values in it are not the ones that process meant to record. The
    // errno is the append's.
    append_failed,
};

struct Piece {
    const char *data;  // not NUL-terminated; may hold NUL bytes
    std::size_t size;
};

class LineReader {
public:
    static constexpr std::size_t kLineBufferSize = 1000000;

    // Opens path for reading; on failure ok() is false and fault() says why.
    explicit LineReader(const char *path);
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    bool ok() const { return fd_ >= 0 && !failed_; }
    ReadFault fault() const { return fault_; }
    int error() const { return err_; }  // the errno of cannot_open and cannot_read
    // What fstat said of the open file; null when it could not be opened.
    const struct stat *file_stat() const { return opened_ ? &st_ : nullptr; }

    // The next piece as fgets with a buffer of `size` bytes would read it
    // (size at most kLineBufferSize); false at end of file or on an error.
    bool next(std::size_t size, Piece &piece) {
#if defined(__SSE2__)
        // Short lines, a result log's usual fare, end within 64 buffered
        // bytes: find the line feed here rather than through a call.
        if (size > 64 && !failed_ && end_ - begin_ >= 64) {
            const char *p = buf_ + begin_;
            for (int k = 0; k < 64; k += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
                const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
                if (m != 0) {
                    const std::size_t n = std::size_t(k + __builtin_ctz(m)) + 1;
                    piece = {p, n};
                    begin_ += n;
                    return true;
                }
            }
        }
#endif
        return next_piece(size, piece);
    }

private:
    bool next_piece(std::size_t size, Piece &piece);
    bool fill();
    void fail(ReadFault fault, int err);

    int fd_ = -1;
    bool opened_ = false;
    struct stat st_ {};
    bool failed_ = false;
    ReadFault fault_ = ReadFault::none;
    int err_ = 0;
    bool eof_ = false;
    char *buf_ = nullptr;
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace covlog

#endif
