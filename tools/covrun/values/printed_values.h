// The values a program prints instead of logging them: every floating-point
// number in its standard output, in order, read exactly as strtold reads
// it, with the size of a unit in its last printed digit, which bounds how
// well the printed text can tell two values apart.
//
// A number is decimal with a point or an exponent (1.5, -2., .5, 3e-7,
// 1.0E+10), a C99 hexadecimal float with its binary exponent (0x1.8p+1,
// -0X1P-3), or inf, infinity or nan in any case, with an optional sign; it
// must not follow a letter, digit, '_' or '.', so that names such as v2.0
// and x1.5 are not numbers. Integers are not values on standard output (a
// count, an index or a step number is printed as one), but are in a file
// that holds only values (%g writes 3.0 as 3); --values-regex picks
// anything else.
#ifndef COVRUN_VALUES_PRINTED_VALUES_H
#define COVRUN_VALUES_PRINTED_VALUES_H

#include "base/outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace covrun {

struct PrintedValue {
    std::string text;  // as printed
    long double value = 0;
    // A unit in the last printed digit: 0.001 for 1.235, 2^-3 for 0x1.8p-2
    // (one hexadecimal digit after the point); 0 for inf and nan, and for
    // an integer printed in full (no point, no exponent), which is exact.
    long double last_digit = 0;
    std::size_t line = 1;  // where it was printed, from 1
};

// Every number of `text`, by the rule above; integers too with `integers`.
std::vector<PrintedValue> printed_values(std::string_view text, bool integers = false);

// The numbers that a regular expression (RE2's syntax: Perl's and
// ECMAScript's without backreferences and lookaround) picks, line by line:
// its first capture group where it has one, else the whole match, each read
// as a number (decimal, hexadecimal, inf or nan); an Error, which starts
// with `source` (the option that gave the regex), names a match that is
// not one.
Outcome<std::vector<PrintedValue>> picked_values(std::string_view text, const std::string &regex,
                                                 const std::string &source = "--values-regex");

// An Error when `regex` is not a valid regular expression of that syntax.
Status check_regex(const std::string &regex);

}  // namespace covrun

#endif
