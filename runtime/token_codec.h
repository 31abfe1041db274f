// Value tokens: the 10-byte memory image of an x87 extended value written as
// 20 uppercase hexadecimal digits, byte 0 first, high nibble first.
#ifndef COVLOG_TOKEN_CODEC_H
#define COVLOG_TOKEN_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace covlog {

inline constexpr int kImageBytes = 10;
inline constexpr int kTokenChars = 2 * kImageBytes;

// "%02X" of every byte value, as two characters.
inline constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = {digits[b >> 4], digits[b & 15]};
    return t;
}();

// Value of a hexadecimal digit of either case, or -1.
inline constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = int8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = int8_t(c - 'a' + 10);
    return t;
}();

inline void image_of(long double value, unsigned char image[kImageBytes]) {
    std::memcpy(image, &value, kImageBytes);
}

// The extended value whose memory image is given; the slot's padding is zero.
inline long double value_of(const unsigned char image[kImageBytes]) {
    unsigned char slot[sizeof(long double)] = {};
    std::memcpy(slot, image, kImageBytes);
    long double v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}

// Writes exactly 20 characters; no terminator. A large record is mostly
// tokens, so the digits are made sixteen at a time where SSE2 is there: each
// byte split into its two nibbles, pairs interleaved high first, and each
// nibble n becomes '0' + n, plus 7 from 10 on ('A' - '9' - 1).
inline void encode_token(long double value, char *out) {
    unsigned char image[kImageBytes];
    image_of(value, image);
#if defined(__SSE2__)
    uint16_t top;
    std::memcpy(&top, image + 8, 2);
    const __m128i bytes = _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(image)), top, 4);
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_and_si128(bytes, low4);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4);
    const auto digits = [](__m128i n) {
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letter);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), digits(_mm_unpacklo_epi8(hi, lo)));
    const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(digits(_mm_unpackhi_epi8(hi, lo))));
    std::memcpy(out + 16, &last, 4);
#else
    for (int i = 0; i < kImageBytes; ++i) std::memcpy(out + 2 * i, kHexPairs[image[i]].data(), 2);
#endif
}

#if defined(__SSE2__)
// 16 hexadecimal digits of either case as 8 bytes in the low half; false in
// `ok` if any character is not a digit.
inline __m128i decode_hex16(const unsigned char *s, bool &ok) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i zero = _mm_setzero_si128();
    // Range tests by unsigned saturating subtraction: x - k saturates to 0
    // exactly when x <= k.
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_subs_epu8(d, _mm_set1_epi8(9)), zero);
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_subs_epu8(l, _mm_set1_epi8(5)), zero);
    ok = _mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) == 0xFFFF;
    const __m128i nibbles = _mm_or_si128(_mm_and_si128(is_digit, d),
                                         _mm_and_si128(is_letter, _mm_add_epi8(l, _mm_set1_epi8(10))));
    // Each 16-bit lane holds a pair, high digit in its low byte.
    const __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
    const __m128i bytes = _mm_or_si128(high, _mm_srli_epi16(nibbles, 8));
    return _mm_packus_epi16(bytes, bytes);
}
#endif

// The image of a well-formed token: 20 readable characters, all hexadecimal
// digits. False, with the image unspecified, when any of them is not one;
// decode_image then gives the answer.
inline bool decode_token20(const char *text, unsigned char image[kImageBytes]) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
#if defined(__SSE2__)
    bool head_ok, tail_ok;
    const __m128i head = decode_hex16(s, head_ok);
    // Characters 4 to 19 give bytes 2 to 9; the overlap is decoded twice.
    const __m128i tail = decode_hex16(s + 4, tail_ok);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(image), head);
    const uint16_t last = static_cast<uint16_t>(_mm_extract_epi16(tail, 3));
    std::memcpy(image + 8, &last, 2);
    return head_ok && tail_ok;
#else
    for (int i = 0; i < kImageBytes; ++i) {
        const int hi = kHexValue[s[2 * i]], lo = kHexValue[s[2 * i + 1]];
        if ((hi | lo) < 0) return false;
        image[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
#endif
}

// Rebuilds image bytes 0 to nbytes-1 from text of at most `avail` characters,
// stopping early at a NUL. Each byte is the value of the hexadecimal digits
// that lead its two-character pair (0 when there are none); bytes after the
// text ends stay 0. Well-formed tokens take the fast path.
inline void decode_image(const char *text, std::size_t avail, int nbytes, unsigned char image[kImageBytes]) {
    std::memset(image, 0, kImageBytes);
    if (nbytes > kImageBytes) nbytes = kImageBytes;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    if (avail >= std::size_t(2 * nbytes)) {
        bool ok = true;
        for (int i = 0; i < nbytes; ++i) {
            // The second digit is read only after the first proved not to be NUL.
            const int hi = kHexValue[s[2 * i]];
            if (hi < 0) { ok = false; break; }
            const int lo = kHexValue[s[2 * i + 1]];
            if (lo < 0) { ok = false; break; }
            image[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        if (ok) return;
        std::memset(image, 0, kImageBytes);
    }
    std::size_t pos = 0;
    for (int i = 0; i < nbytes; ++i) {
        if (pos >= avail || s[pos] == 0) return;
        const int hi = kHexValue[s[pos++]];
        if (hi < 0) {
            if (pos >= avail || s[pos] == 0) return;
            ++pos;
            continue;
        }
        if (pos >= avail || s[pos] == 0) { image[i] = static_cast<unsigned char>(hi); return; }
        const int lo = kHexValue[s[pos++]];
        image[i] = static_cast<unsigned char>(lo < 0 ? hi : hi << 4 | lo);
    }
}

}  // namespace covlog

#endif
