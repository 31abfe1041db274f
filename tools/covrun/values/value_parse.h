// Decimal and hexadecimal floating-point text to the nearest extended value.
#ifndef COVRUN_VALUES_VALUE_PARSE_H
#define COVRUN_VALUES_VALUE_PARSE_H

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

// A tolerance given as text (a delta, a relative bound, a threshold): a
// finite number of at least 0. A NaN passes every entry, an infinity passes
// every finite one and a negative one fails them all: none is a tolerance,
// so every command refuses them alike. The Error names `what` and the text.
Outcome<long double> parse_tolerance(std::string_view text, std::string_view what);

}  // namespace covrun

#endif
