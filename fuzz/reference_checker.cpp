/*
 * Turns a log and a specification into two lists of optional 10-byte images and compares them
 * index by index. Both readers pull lines through one static buffer and hand value lines to
 * take_tokens, which starts at entry 0 again for each line, so later lines win. Both files are
 * read to the end before the comparison, because a later section can still replace ideal values
 * and the delta.
 */
#include "reference_checker.h"

#include "reference_decoder.h"

#include <cstdio>
#include <cstring>

namespace covlog_fuzz {
namespace {

constexpr int kLineSize = 1000000;
constexpr int kDeltaLineSize = 80;

bool line_end_only(const char *s) {
    for (; *s; ++s)
        if (*s != '\n' && *s != '\r') return false;
    return true;
}

// Tokens are the runs between spaces of the C string in buf.
void take_tokens(char *buf, Entries &entries) {
    std::size_t index = 0;
    for (char *tok = std::strtok(buf, " "); tok != nullptr && index < entries.size(); tok = std::strtok(nullptr, " ")) {
        // A token of line-end characters still uses up an index and clears what an earlier line
        // set there: after "A B", the line "C " plus line feed leaves entry 0 as C and entry 1
        // unset.
        std::optional<Image> &e = entries[index++];
        e.reset();
        if (!line_end_only(tok)) reference_decode(tok, std::strlen(tok), 10, e.emplace().data());
    }
}

char *line_buffer() {
    static char buf[kLineSize];
    return buf;
}

bool read_log(const char *path, Entries &logged) {
    char *buf = line_buffer();
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return false;
    // A line of kLineSize characters or more arrives in pieces; each is tested for '#' and fills
    // from entry 0 again.
    while (std::fgets(buf, kLineSize, f))
        if (buf[0] != '#') take_tokens(buf, logged);
    std::fclose(f);
    return true;
}

bool read_spec(const char *path, Entries &ideal, Image &delta) {
    char *buf = line_buffer();
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return false;
    while (std::fgets(buf, kLineSize, f)) {
        if (std::strncmp(buf, "#ideal", 6) == 0) {
            // The line after the header is taken as values even if it starts with '#'. At end of
            // file the earlier ideal entries stay.
            if (std::fgets(buf, kLineSize, f)) take_tokens(buf, ideal);
            delta = Image{};  // a delta counts only for the ideal section it follows
        } else if (std::strncmp(buf, "#delta", 6) == 0) {
            // A delta section without a value means exact agreement.
            if (std::fgets(buf, kDeltaLineSize, f) && !line_end_only(buf))
                reference_decode(buf, std::strlen(buf), 10, delta.data());
            else
                delta = Image{};
        }
    }
    std::fclose(f);
    return true;
}

long double value(const Image &image) {
    long double v = 0;
    std::memcpy(&v, image.data(), 10);
    return v;
}

// NaN, or an encoding the x87 unit rejects as an operand (integer bit clear
// with a non-zero exponent); both compare as unordered.
bool unordered(const Image &image) {
    const unsigned exponent = (unsigned(image[9]) << 8 | image[8]) & 0x7FFF;
    const bool integer_bit = image[7] & 0x80;
    if (exponent != 0 && !integer_bit) return true;
    if (exponent != 0x7FFF) return false;
    for (int i = 0; i < 7; ++i)
        if (image[i]) return true;
    // The integer bit is known to be set here, so the other 63 bits alone tell NaN from infinity.
    return (image[7] & 0x7F) != 0;
}

bool infinite(const Image &image) {
    return !unordered(image) && ((unsigned(image[9]) << 8 | image[8]) & 0x7FFF) == 0x7FFF;
}

std::size_t size_for(int32_t count) { return count > 0 ? std::size_t(count) : 0; }

}  // namespace

Entries reference_logged(const char *log_path, int32_t count) {
    Entries logged(size_for(count));
    read_log(log_path, logged);
    return logged;
}

Entries reference_ideal(const char *spec_path, int32_t count) {
    Entries ideal(size_for(count));
    Image delta{};
    read_spec(spec_path, ideal, delta);
    return ideal;
}

bool reference_check(const char *log_path, const char *spec_path, int32_t count, bool reject_nan_inf) {
    if (count <= 0) return true;
    Entries logged(size_for(count)), ideal(size_for(count));
    Image delta{};
    if (!read_log(log_path, logged) || !read_spec(spec_path, ideal, delta)) return false;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        if (!logged[i] || !ideal[i]) return false;
        const Image &l = *logged[i], &id = *ideal[i];
        // Must come before the next test, which would let a logged NaN pass.
        if (reject_nan_inf && (unordered(l) || infinite(l))) return false;
        if (unordered(l) || unordered(id) || unordered(delta)) continue;
        const long double a = value(l), b = value(id);
        const long double diff = a > b ? a - b : b - a;
        // Equal infinities subtract to NaN, which is not greater, so they pass; a negative delta
        // fails even equal finite values.
        if (diff > value(delta)) return false;
    }
    return true;
}

}  // namespace covlog_fuzz
