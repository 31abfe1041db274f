// Comparison of a computed value with a decimal approximation quoted to a
// certain number of significant digits.
#pragma once

#include <string>

namespace oracle {

// value rounded to as many significant digits as `stated` has, in the same
// scientific form; both roundings are correct ones, done by MPFR.
std::string round_like(long double value, const char *stated);
std::string round_like(const char *stated);
// Looser: value lies within one unit of the last stated digit, so that a
// quotation that cuts digits off as well as one that rounds is accepted.
bool within_last_stated_digit(long double value, const char *stated);

}  // namespace oracle
