// The fields of an x87 extended memory image (sign, biased exponent and the
// 64-bit significand with its explicit integer bit), read from the bytes and
// put back together without arithmetic on the value, and the token of an
// image as the writers spell it.
#ifndef COVLOG_VALUE_PARTS_H
#define COVLOG_VALUE_PARTS_H

#include "token_codec.h"

#include <cstdint>
#include <cstring>

namespace covlog {

inline constexpr uint64_t kIntegerBit = uint64_t(1) << 63;
inline constexpr uint64_t kQuietBit = uint64_t(1) << 62;  // of a NaN's fraction
inline constexpr unsigned kExponentMask = 0x7FFFu;

// Bytes 0 to 7, little-endian.
inline uint64_t significand_of(const unsigned char image[kImageBytes]) {
    uint64_t s;
    std::memcpy(&s, image, 8);
    return s;
}

// The 15-bit biased exponent of bytes 8 and 9.
inline unsigned exponent_of(const unsigned char image[kImageBytes]) {
    return (unsigned(image[9]) << 8 | image[8]) & kExponentMask;
}

inline bool sign_of(const unsigned char image[kImageBytes]) { return image[9] & 0x80; }

inline void make_image(bool negative, unsigned exponent, uint64_t significand, unsigned char image[kImageBytes]) {
    std::memcpy(image, &significand, 8);
    const unsigned word = (negative ? 0x8000u : 0u) | (exponent & kExponentMask);
    image[8] = static_cast<unsigned char>(word & 0xFF);
    image[9] = static_cast<unsigned char>(word >> 8);
}

// Writes exactly 20 characters, the image's bytes in memory order; no
// terminator. The same characters as encode_token of the value.
inline void encode_image(const unsigned char image[kImageBytes], char *out) {
    for (int i = 0; i < kImageBytes; ++i) std::memcpy(out + 2 * i, kHexPairs[image[i]].data(), 2);
}

}  // namespace covlog

#endif
