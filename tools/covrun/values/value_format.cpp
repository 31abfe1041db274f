/*
 * Turns 10-byte extended images into tokens, decimals and class names, and reads tokens back.
 * Bit-level work goes through the covlog helpers. render and short_decimal classify an image first
 * and print numbers through value_of, after pseudo-denormals and unnormals have been rebuilt as
 * encodings the x87 unit supports.
 */
#include "values/value_format.h"

#include "token_codec.h"
#include "value_class.h"
#include "value_parts.h"

#include <cstdint>
#include <cstdio>

namespace covrun {

namespace {

Image make_image(bool neg, unsigned exponent, uint64_t significand) {
    Image image;
    covlog::make_image(neg, exponent, significand, image.data());
    return image;
}

// printf of a supported encoding reads the bits; it does no arithmetic.
std::string print_supported(const Image &image, const char *format, int digits) {
    // The format must take an int precision and then a long double. At precision 20 the longest
    // "%+.*Le" text is 29 characters: sign, digit, point, 20 digits and an exponent such as
    // e-4951.
    char buf[128];
    std::snprintf(buf, sizeof buf, format, digits, value_of(image));
    return buf;
}

// The number an unnormal's bits denote (significand times 2^(e-16446)), as a
// canonical image: shifted until the integer bit is set or the exponent
// reaches the subnormal range. Integer work only.
Image canonical_unnormal(const Image &image) {
    uint64_t s = covlog::significand_of(image.data());
    int e = int(covlog::exponent_of(image.data()));
    if (s == 0) return make_image(covlog::sign_of(image.data()), 0, 0);
    // Each step doubles s and lowers e by one, so s * 2^e stays the same: significand 2^61 with
    // exponent 5 becomes 2^63 with exponent 3. Stopping at 1 keeps the exponent from running below
    // the subnormal scale.
    while (!(s & covlog::kIntegerBit) && e > 1) {
        s <<= 1;
        --e;
    }
    if (!(s & covlog::kIntegerBit)) e = 0;  // exponent 1 with a clear integer bit is a subnormal's scale
    return make_image(covlog::sign_of(image.data()), unsigned(e), s);
}

// The integer bit is masked off first, so NaNs and pseudo-NaNs are described alike. The quiet bit
// is reported as a word and left out of the payload: a fraction of the quiet bit plus 7 reads
// "quiet NaN, payload 0x7".
std::string nan_class(const char *kind, const Image &image) {
    const uint64_t fraction = covlog::significand_of(image.data()) & ~covlog::kIntegerBit;
    const bool quiet = fraction & covlog::kQuietBit;
    const uint64_t payload = fraction & (covlog::kQuietBit - 1);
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
    // The string gets its full length up front because encode_image writes the characters in
    // place.
    std::string t(covlog::kTokenChars, '0');
    covlog::encode_image(image.data(), t.data());
    return t;
}

Outcome<Image> parse_token(std::string_view text) {
    // Length and alphabet are both settled before decode_image runs, so lower-case digits are
    // refused although they are hexadecimal.
    bool well_formed = text.size() == std::size_t(covlog::kTokenChars);
    for (char c : text) well_formed &= (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!well_formed) return Error("not a value token (20 upper-case hexadecimal digits)");
    Image image;
    covlog::decode_image(text.data(), text.size(), covlog::kImageBytes, image.data());
    return image;
}

// Infinities are not included, though is_finite refuses them too.
bool computes_as_nan(const Image &image) {
    const auto c = covlog::classify(image.data());
    return c == covlog::ValueClass::nan || c == covlog::ValueClass::unsupported;
}

// An unnormal is not finite here even though render prints a number for it, so entry_delta gives
// it a NaN delta. Pseudo-denormals do count as finite.
bool is_finite(const Image &image) {
    const auto c = covlog::classify(image.data());
    return c != covlog::ValueClass::nan && c != covlog::ValueClass::unsupported &&
           c != covlog::ValueClass::infinite;
}

Rendering render(const Image &image) {
    const char *sign = covlog::sign_of(image.data()) ? "-" : "+";
    switch (covlog::classify(image.data())) {
    case covlog::ValueClass::zero:
        // 20 digits after the point and one before it make the 21 significant digits.
        return {print_supported(image, "%+.*Le", 20), "zero"};
    case covlog::ValueClass::subnormal:
        return {print_supported(image, "%+.*Le", 20), "subnormal"};
    case covlog::ValueClass::normal:
        return {print_supported(image, "%+.*Le", 20), "normal"};
    case covlog::ValueClass::pseudo_denormal:
        // The x87 unit reads it with the scale of exponent 1.
        return {print_supported(make_image(covlog::sign_of(image.data()), 1, covlog::significand_of(image.data())), "%+.*Le", 20),
                "pseudo-denormal"};
    case covlog::ValueClass::infinite:
        return {std::string(sign) + "inf", "infinity"};
    case covlog::ValueClass::nan:
        return {std::string(sign) + "nan", nan_class("NaN", image)};
    case covlog::ValueClass::unsupported:
        break;
    }
    // Only unsupported encodings come this far. Under the top exponent a zero fraction is a
    // pseudo-infinity and any other a pseudo-NaN; under a lower exponent the bits still denote a
    // number, which canonical_unnormal makes printable.
    const uint64_t fraction = covlog::significand_of(image.data()) & ~covlog::kIntegerBit;
    if (covlog::exponent_of(image.data()) == covlog::kExponentMask) {
        if (fraction == 0) return {std::string(sign) + "inf", "pseudo-infinity (unsupported, computes as NaN)"};
        return {std::string(sign) + "nan", nan_class("pseudo-NaN", image) + " (unsupported)"};
    }
    return {print_supported(canonical_unnormal(image), "%+.*Le", 20), "unnormal (unsupported, computes as NaN)"};
}

std::string short_decimal(const Image &image, int digits) {
    // Out-of-range requests are clamped, not refused: 0 prints 1 digit and 30 prints 21.
    if (digits < 1) digits = 1;
    if (digits > 21) digits = 21;
    switch (covlog::classify(image.data())) {
    case covlog::ValueClass::zero:
    case covlog::ValueClass::subnormal:
    case covlog::ValueClass::normal:
        return print_supported(image, "%.*Lg", digits);
    case covlog::ValueClass::pseudo_denormal:
        return print_supported(make_image(covlog::sign_of(image.data()), 1, covlog::significand_of(image.data())), "%.*Lg", digits);
    // These take render's text as it is: infinities and NaNs carry a plus sign that the cases
    // above omit, and an unnormal shows all 21 digits whatever `digits` says.
    default:
        return render(image).decimal;
    }
}

}  // namespace covrun
