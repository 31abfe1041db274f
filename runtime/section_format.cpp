#include "section_format.h"

#include "file_appender.h"

#include <cstdlib>

namespace covlog {

void TextSink::put(const char *s, std::size_t n) {
    while (n > 0) {
        if (pos_ == cap_ && !spill()) return;
        std::size_t k = cap_ - pos_;
        if (k > n) k = n;
        std::memcpy(buf_ + pos_, s, k);
        pos_ += k;
        s += k;
        n -= k;
    }
}

void TextSink::put_header(const char *name) {
    if (name == nullptr || name[0] == '\0') return;
    put('#');
    put(name, std::strlen(name));
    put('\n');
}

bool TextSink::spill() {
    if (out_ == nullptr) return false;
    out_->append(buf_, pos_);
    pos_ = 0;
    return true;
}

RecordBuffer::RecordBuffer(std::size_t size, FileAppender &out) : TextSink(inline_, kInlineSize, &out) {
    if (size <= kInlineSize) return;
    heap_ = static_cast<char *>(std::malloc(size));
    if (heap_ == nullptr) return;
    buf_ = heap_;
    cap_ = size;
}

RecordBuffer::~RecordBuffer() { std::free(heap_); }

}  // namespace covlog
