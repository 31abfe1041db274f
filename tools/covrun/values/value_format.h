// Extended values as people read them: tokens, 21-digit decimals and class
// names, all derived from the 10-byte memory image so that encodings the x87
// unit rejects are described rather than computed with.
#ifndef COVRUN_VALUES_VALUE_FORMAT_H
#define COVRUN_VALUES_VALUE_FORMAT_H

#include "base/outcome.h"

#include <array>
#include <string>
#include <string_view>

namespace covrun {

using Image = std::array<unsigned char, 10>;

Image image_of(long double value);
// The value itself; only meaningful for encodings the x87 unit supports.
long double value_of(const Image &image);

std::string token_of(const Image &image);
// Exactly 20 hexadecimal digits, upper case only, as the writers produce.
Outcome<Image> parse_token(std::string_view text);

// Whether arithmetic on the image is a NaN operation: NaNs and the encodings
// the x87 unit does not support.
bool computes_as_nan(const Image &image);
bool is_finite(const Image &image);

struct Rendering {
    std::string decimal;     // 21 significant digits, or inf / nan
    std::string class_name;  // zero, subnormal, normal, infinity, NaN..., unsupported kinds
};
Rendering render(const Image &image);

// The value with `digits` significant digits (1 to 21), "%.*Lg" style, for
// tables; unsupported encodings fall back to their class name.
std::string short_decimal(const Image &image, int digits);

}  // namespace covrun

#endif
