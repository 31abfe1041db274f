#include "reference_checker.h"

#include "reference_decoder.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace covlog_fuzz {
namespace {

struct Slot {
    bool set = false;
    unsigned char image[10] = {};
};

constexpr int kLineSize = 1000000;
constexpr int kDeltaLineSize = 80;

bool line_end_only(const char *s) {
    for (; *s; ++s)
        if (*s != '\n' && *s != '\r') return false;
    return true;
}

// Tokens are the runs between spaces of the C string in buf.
void take_tokens(char *buf, std::vector<Slot> &slots) {
    std::size_t index = 0;
    for (char *tok = std::strtok(buf, " "); tok != nullptr && index < slots.size(); tok = std::strtok(nullptr, " ")) {
        Slot &s = slots[index++];
        s.set = !line_end_only(tok);
        if (s.set) reference_decode(tok, std::strlen(tok), 10, s.image);
    }
}

long double value(const unsigned char image[10]) {
    long double v = 0;
    std::memcpy(&v, image, 10);
    return v;
}

// NaN, or an encoding the x87 unit rejects as an operand (integer bit clear
// with a non-zero exponent); both compare as unordered.
bool unordered(const unsigned char image[10]) {
    const unsigned exponent = (unsigned(image[9]) << 8 | image[8]) & 0x7FFF;
    const bool integer_bit = image[7] & 0x80;
    if (exponent != 0 && !integer_bit) return true;
    if (exponent != 0x7FFF) return false;
    for (int i = 0; i < 7; ++i)
        if (image[i]) return true;
    return (image[7] & 0x7F) != 0;
}

bool infinite(const unsigned char image[10]) {
    return !unordered(image) && ((unsigned(image[9]) << 8 | image[8]) & 0x7FFF) == 0x7FFF;
}

}  // namespace

bool reference_check(const char *log_path, const char *spec_path, int32_t count, bool reject_nan_inf) {
    if (count <= 0) return true;
    const std::size_t n = static_cast<std::size_t>(count);
    std::vector<Slot> logged(n), ideal(n);
    static std::vector<char> buf(kLineSize);

    FILE *f = std::fopen(log_path, "r");
    if (f == nullptr) return false;
    while (std::fgets(buf.data(), kLineSize, f))
        if (buf[0] != '#') take_tokens(buf.data(), logged);
    std::fclose(f);

    unsigned char delta[10] = {};
    f = std::fopen(spec_path, "r");
    if (f == nullptr) return false;
    while (std::fgets(buf.data(), kLineSize, f)) {
        if (std::strncmp(buf.data(), "#ideal", 6) == 0) {
            if (std::fgets(buf.data(), kLineSize, f)) take_tokens(buf.data(), ideal);
        } else if (std::strncmp(buf.data(), "#delta", 6) == 0) {
            if (std::fgets(buf.data(), kDeltaLineSize, f) && !line_end_only(buf.data()))
                reference_decode(buf.data(), std::strlen(buf.data()), 10, delta);
        }
    }
    std::fclose(f);

    for (int32_t i = 0; i < count; ++i) {
        const Slot &l = logged[std::size_t(i)], &id = ideal[std::size_t(i)];
        if (!l.set || !id.set) return false;
        if (reject_nan_inf && (unordered(l.image) || infinite(l.image))) return false;
        if (unordered(l.image) || unordered(id.image) || unordered(delta)) continue;
        const long double a = value(l.image), b = value(id.image);
        const long double diff = a > b ? a - b : b - a;
        if (diff > value(delta)) return false;
    }
    return true;
}

}  // namespace covlog_fuzz
