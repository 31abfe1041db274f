// How records are formatted: header lines, value tokens and the two spacings
// of value lines (terminated: a space after every token; separated: spaces
// between tokens), into memory, so that a record can leave in one write.
#ifndef COVLOG_SECTION_FORMAT_H
#define COVLOG_SECTION_FORMAT_H

#include "token_codec.h"

#include <cstddef>
#include <cstring>

namespace covlog {

class FileAppender;

enum class Spacing : unsigned char { terminated, separated };

// Bytes of a value line of `count` tokens, its line feed included.
constexpr std::size_t value_line_size(std::size_t count, Spacing spacing) {
    if (spacing == Spacing::terminated) return (kTokenChars + 1) * count + 1;
    return count == 0 ? 1 : (kTokenChars + 1) * count;
}

// Bytes of a section: "#name\n" (nothing for an empty name) and its value line.
constexpr std::size_t section_size(std::size_t name_length, std::size_t count, Spacing spacing) {
    return (name_length == 0 ? 0 : name_length + 2) + value_line_size(count, spacing);
}

inline std::size_t name_length(const char *name) { return name == nullptr ? 0 : std::strlen(name); }

// A text buffer. With an appender it hands its bytes on whenever it is full;
// without one it must be given room for everything put into it.
class TextSink {
public:
    TextSink(char *buffer, std::size_t capacity, FileAppender *out = nullptr)
        : buf_(buffer), cap_(capacity), out_(out) {}
    TextSink(const TextSink &) = delete;
    TextSink &operator=(const TextSink &) = delete;

    void put(char c) {
        if (pos_ == cap_ && !spill()) return;
        buf_[pos_++] = c;
    }
    void put(const char *s, std::size_t n);
    void put_header(const char *name);  // "#name\n", nothing for an empty or null name
    void put_token(long double value) {
        if (cap_ - pos_ < std::size_t(kTokenChars) && !spill()) return;
        encode_token(value, buf_ + pos_);
        pos_ += kTokenChars;
    }

    std::size_t size() const { return pos_; }  // bytes held, not yet handed on

    // Room for n more bytes without handing any on: where they go, to be
    // filled and then counted with took(n); null when there is not that much.
    char *room(std::size_t n) { return cap_ - pos_ >= n ? buf_ + pos_ : nullptr; }
    void took(std::size_t n) { pos_ += n; }

    // Hands what is held to the appender; false when there is none.
    bool spill();

protected:
    char *buf_;
    std::size_t cap_;
    std::size_t pos_ = 0;
    FileAppender *out_;
};

// `count` tokens of the values that next() yields in turn, then a line feed.
// A line that fits in the buffer, as a record's usually does, is written
// through a plain pointer: the loop then keeps its place in a register.
template <class Next>
void put_value_line(TextSink &out, std::size_t count, Next next, Spacing spacing) {
    const std::size_t size = value_line_size(count, spacing);
    if (char *p = out.room(size)) {
        for (std::size_t i = 0; i < count; ++i) {
            if (spacing == Spacing::separated && i > 0) *p++ = ' ';
            encode_token(next(), p);
            p += kTokenChars;
            if (spacing == Spacing::terminated) *p++ = ' ';
        }
        *p = '\n';
        out.took(size);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (spacing == Spacing::separated && i > 0) out.put(' ');
        out.put_token(next());
        if (spacing == Spacing::terminated) out.put(' ');
    }
    out.put('\n');
}

template <class Next>
void put_section(TextSink &out, const char *name, std::size_t count, Next next, Spacing spacing) {
    out.put_header(name);
    put_value_line(out, count, next, spacing);
}

// A record on its way to one file: formatted whole in memory (in place when
// it is small, else in one allocation of its size, in huge pages where it
// is large) and written in one go by finish(). When no buffer of its size can be had it goes out in
// pieces of kInlineSize bytes as it is formatted.
class RecordBuffer : public TextSink {
public:
    static constexpr std::size_t kInlineSize = 1 << 16;

    RecordBuffer(std::size_t size, FileAppender &out);
    ~RecordBuffer();

    void finish() { spill(); }

private:
    char *heap_ = nullptr;
    std::size_t mapped_ = 0;  // the length mapped at heap_; 0 when it came from malloc
    char inline_[kInlineSize];
};

}  // namespace covlog

#endif
