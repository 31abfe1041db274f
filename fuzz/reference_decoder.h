// An independent, deliberately naive statement of how token text becomes
// image bytes, for the fuzzers to hold the runtime's fast decoder against.
#ifndef COVLOG_FUZZ_REFERENCE_DECODER_H
#define COVLOG_FUZZ_REFERENCE_DECODER_H

#include <cstddef>
#include <cstring>

namespace covlog_fuzz {

inline int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Image byte i is the value of the hexadecimal digits that lead the pair at
// characters 2i and 2i+1 (0 when the pair starts with anything else). The
// text ends at a NUL or after `avail` characters; missing bytes are 0. A
// length above 10 means 10, one of 0 or less gives all zero bytes.
inline void reference_decode(const char *text, std::size_t avail, int len, unsigned char image[10]) {
    std::memset(image, 0, 10);
    if (len <= 0) return;
    if (len > 10) len = 10;
    const std::size_t want = std::size_t(2 * len);
    std::size_t n = 0;
    while (n < avail && n < want && text[n] != '\0') ++n;
    for (int i = 0; i < len; ++i) {
        unsigned v = 0;
        for (std::size_t k = std::size_t(2 * i); k < std::size_t(2 * i + 2) && k < n; ++k) {
            const int d = hex_digit(static_cast<unsigned char>(text[k]));
            if (d < 0) break;
            v = v * 16 + unsigned(d);
        }
        image[i] = static_cast<unsigned char>(v);
    }
}

}  // namespace covlog_fuzz

#endif
