// Decimal and hexadecimal floating-point text to the nearest extended value.
#ifndef COVRUN_VALUE_PARSE_H
#define COVRUN_VALUE_PARSE_H

#include "base/outcome.h"

#include <string>
#include <string_view>

namespace covrun {

struct ParsedValue {
    long double value = 0;
    std::string note;  // a remark: rounded to infinity or to zero
};

// Accepts what strtold accepts in the C locale (1.5, -2e-3, 0x1.8p1, inf,
// nan, nan(0x7)), the whole text and nothing else.
Outcome<ParsedValue> parse_extended(std::string_view text);

}  // namespace covrun

#endif
