#include "values/value_format.h"

#include "token_codec.h"
#include "value_class.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace covrun {

namespace {

uint64_t significand_of(const Image &image) {
    uint64_t s;
    std::memcpy(&s, image.data(), 8);
    return s;
}
unsigned exponent_of(const Image &image) { return (unsigned(image[9]) << 8 | image[8]) & 0x7FFFu; }
bool negative(const Image &image) { return image[9] & 0x80; }

Image make_image(bool neg, unsigned exponent, uint64_t significand) {
    Image image{};
    std::memcpy(image.data(), &significand, 8);
    const unsigned word = (neg ? 0x8000u : 0u) | (exponent & 0x7FFFu);
    image[8] = static_cast<unsigned char>(word & 0xFF);
    image[9] = static_cast<unsigned char>(word >> 8);
    return image;
}

// printf of a supported encoding reads the bits; it does no arithmetic.
std::string print_supported(const Image &image, const char *format, int digits) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, digits, value_of(image));
    return buf;
}

// The number an unnormal's bits denote (significand times 2^(e-16446)), as a
// canonical image: shifted until the integer bit is set or the exponent
// reaches the subnormal range. Integer work only.
Image canonical_unnormal(const Image &image) {
    uint64_t s = significand_of(image);
    int e = int(exponent_of(image));
    if (s == 0) return make_image(negative(image), 0, 0);
    while (!(s >> 63) && e > 1) {
        s <<= 1;
        --e;
    }
    if (!(s >> 63)) e = 0;  // exponent 1 with a clear integer bit is a subnormal's scale
    return make_image(negative(image), unsigned(e), s);
}

std::string nan_class(const char *kind, const Image &image) {
    const uint64_t fraction = significand_of(image) & ~(uint64_t(1) << 63);
    const bool quiet = fraction >> 62;
    const uint64_t payload = fraction & ((uint64_t(1) << 62) - 1);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%s, payload 0x%llX", quiet ? "quiet " : "signalling ", kind,
                  static_cast<unsigned long long>(payload));
    return buf;
}

}  // namespace

Image image_of(long double value) {
    Image image;
    covlog::image_of(value, image.data());
    return image;
}

long double value_of(const Image &image) { return covlog::value_of(image.data()); }

std::string token_of(const Image &image) {
    std::string t(20, '0');
    for (int i = 0; i < 10; ++i) std::memcpy(&t[std::size_t(2 * i)], covlog::kHexPairs[image[std::size_t(i)]].data(), 2);
    return t;
}

Outcome<Image> parse_token(std::string_view text) {
    bool well_formed = text.size() == 20;
    for (char c : text) well_formed &= (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!well_formed) return Error("not a value token (20 upper-case hexadecimal digits)");
    Image image;
    covlog::decode_image(text.data(), text.size(), 10, image.data());
    return image;
}

bool computes_as_nan(const Image &image) {
    const auto c = covlog::classify(image.data());
    return c == covlog::ValueClass::nan || c == covlog::ValueClass::unsupported;
}

bool is_finite(const Image &image) {
    const auto c = covlog::classify(image.data());
    return c != covlog::ValueClass::nan && c != covlog::ValueClass::unsupported &&
           c != covlog::ValueClass::infinite;
}

Rendering render(const Image &image) {
    const char *sign = negative(image) ? "-" : "+";
    switch (covlog::classify(image.data())) {
    case covlog::ValueClass::zero:
        return {print_supported(image, "%+.*Le", 20), "zero"};
    case covlog::ValueClass::subnormal:
        return {print_supported(image, "%+.*Le", 20), "subnormal"};
    case covlog::ValueClass::normal:
        return {print_supported(image, "%+.*Le", 20), "normal"};
    case covlog::ValueClass::pseudo_denormal:
        // The x87 unit reads it with the scale of exponent 1.
        return {print_supported(make_image(negative(image), 1, significand_of(image)), "%+.*Le", 20),
                "pseudo-denormal"};
    case covlog::ValueClass::infinite:
        return {std::string(sign) + "inf", "infinity"};
    case covlog::ValueClass::nan:
        return {std::string(sign) + "nan", nan_class("NaN", image)};
    case covlog::ValueClass::unsupported:
        break;
    }
    const uint64_t fraction = significand_of(image) & ~(uint64_t(1) << 63);
    if (exponent_of(image) == 0x7FFF) {
        if (fraction == 0) return {std::string(sign) + "inf", "pseudo-infinity (unsupported, computes as NaN)"};
        return {std::string(sign) + "nan", nan_class("pseudo-NaN", image) + " (unsupported)"};
    }
    return {print_supported(canonical_unnormal(image), "%+.*Le", 20), "unnormal (unsupported, computes as NaN)"};
}

std::string short_decimal(const Image &image, int digits) {
    if (digits < 1) digits = 1;
    if (digits > 21) digits = 21;
    switch (covlog::classify(image.data())) {
    case covlog::ValueClass::zero:
    case covlog::ValueClass::subnormal:
    case covlog::ValueClass::normal:
        return print_supported(image, "%.*Lg", digits);
    case covlog::ValueClass::pseudo_denormal:
        return print_supported(make_image(negative(image), 1, significand_of(image)), "%.*Lg", digits);
    default:
        return render(image).decimal;
    }
}

}  // namespace covrun
