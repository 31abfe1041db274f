/*
 * Reads text as an extended value through strtold; parse_tolerance then narrows that to finite
 * numbers of at least 0. Overflow and underflow to zero are notes on a successful result, not
 * Errors.
 */
#include "values/value_parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace covrun {

Outcome<ParsedValue> parse_extended(std::string_view text) {
    const std::string s(text);
    // strtold would skip leading white space, and c_str() text ends for it at the first NUL, so
    // both are refused beforehand.
    if (s.empty() || s.find('\0') != std::string::npos || std::isspace(static_cast<unsigned char>(s[0])))
        return Error("not a number");
    // strtold sets errno on a range error but does not clear it, so an old ERANGE would be taken
    // for this call's.
    errno = 0;
    char *end = nullptr;
    // glibc's strtold rounds correctly to nearest; covrun never changes the locale.
    const long double v = std::strtold(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return Error("not a number");
    ParsedValue r;
    r.value = v;
    // A nonzero subnormal result may also raise ERANGE; it gets no note.
    if (errno == ERANGE) {
        if (std::isinf(v)) r.note = "beyond the extended range: rounded to infinity";
        else if (v == 0) r.note = "below the extended range: rounded to zero";
    }
    return r;
}

Outcome<long double> parse_tolerance(std::string_view text, std::string_view what) {
    const auto v = parse_extended(text);
    if (!v || !(v->value >= 0) || std::isinf(v->value))
        return Error(std::string(what) + " '" + std::string(text) + "' is not a finite non-negative number" +
                     (v && std::isinf(v->value) ? " (it is infinite)" : ""));
    return v->value;
}

}  // namespace covrun
