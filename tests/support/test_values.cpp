/*
 * Converts between long double values, their ten-byte memory images and hex tokens. Tokens list
 * the bytes in memory order, so on x86 the least significant byte comes first and 1.0 becomes
 * 0000000000000080FF3F. The line builders join tokens in two spacings.
 */
#include "test_values.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace covtest {

long double from_image(const Image &image) {
    // On x86-64 a long double occupies more bytes than its image, so the zeroed slot gives the
    // padding a fixed value.
    unsigned char slot[sizeof(long double)] = {};
    std::memcpy(slot, image.data(), image.size());
    long double v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}

Image image_of(long double value) {
    Image image;
    std::memcpy(image.data(), &value, image.size());
    return image;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Image image_from_token(std::string_view token) {
    if (token.size() != 20) throw std::invalid_argument("not a 20-digit token: '" + std::string(token) + "'");
    Image image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        const int hi = hex_digit(token[2 * i]), lo = hex_digit(token[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("not a 20-digit token: '" + std::string(token) + "'");
        image[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return image;
}

std::string token(long double value) {
    const Image image = image_of(value);
    char out[21];
    // Each call writes two digits and a terminator, which the next call overwrites. The last
    // terminator lands in out[20], hence 21 bytes.
    for (int i = 0; i < 10; ++i) std::snprintf(out + 2 * i, 3, "%02X", image[i]);
    return std::string(out, 20);
}

std::string terminated(std::initializer_list<long double> values) {
    std::string line;
    for (long double v : values) line += token(v) + " ";
    return line + "\n";
}

std::string separated(std::initializer_list<long double> values) {
    std::string line;
    for (long double v : values) {
        if (!line.empty()) line += ' ';
        line += token(v);
    }
    return line + "\n";
}

}  // namespace covtest
