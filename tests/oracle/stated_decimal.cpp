/*
 * Compares a computed value with a quoted decimal, either by printing it to the quotation's digit
 * count or by measuring how far apart the two are. Printing counts the digits in the text, then
 * formats through MPFR. Both round_like overloads share that path, so their strings can be
 * compared directly.
 */
#include "stated_decimal.h"

#include <mpfr.h>

#include <cctype>
#include <cstdlib>

namespace oracle {
namespace {

int significant_digits(const char *text) {
  int digits = 0;
  bool leading = true;
  for (const char *c = text; *c && *c != 'e' && *c != 'E'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) continue;
    // Leading zeros only place the point: "0.00250" counts 2, 5 and 0, giving 3.
    if (leading && *c == '0') continue;
    leading = false;
    ++digits;
  }
  // A quotation of zero such as "0.0" has only leading zeros; returning 1 keeps format's
  // precision, digits - 1, from going negative.
  return digits > 0 ? digits : 1;
}

std::string format(mpfr_srcptr value, int digits) {
  char buffer[128];
  mpfr_snprintf(buffer, sizeof buffer, "%.*Re", digits - 1, value);
  return buffer;
}

}  // namespace

std::string round_like(long double value, const char *stated) {
  mpfr_t v;
  mpfr_init2(v, 64);
  mpfr_set_ld(v, value, MPFR_RNDN);  // exact
  std::string out = format(v, significant_digits(stated));
  mpfr_clear(v);
  return out;
}

std::string round_like(const char *stated) {
  mpfr_t v;
  mpfr_init2(v, 256);
  mpfr_set_str(v, stated, 10, MPFR_RNDN);
  std::string out = format(v, significant_digits(stated));
  mpfr_clear(v);
  return out;
}

bool within_last_stated_digit(long double value, const char *stated) {
  // The unit is 10^(exponent - digits after the point).
  long fraction_digits = 0, exponent = 0;
  bool after_point = false;
  for (const char *c = stated; *c; ++c) {
    if (*c == 'e' || *c == 'E') {
      exponent = std::strtol(c + 1, nullptr, 10);
      break;
    }
    if (*c == '.') after_point = true;
    else if (after_point && std::isdigit(static_cast<unsigned char>(*c))) ++fraction_digits;
  }
  mpfr_t v, s, unit;
  mpfr_inits2(256, v, s, unit, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_ld(v, value, MPFR_RNDN);
  mpfr_set_str(s, stated, 10, MPFR_RNDN);
  // "1.25e-3" has two fraction digits and exponent -3, so the unit is 10^-5.
  mpfr_set_si(unit, exponent - fraction_digits, MPFR_RNDN);
  mpfr_exp10(unit, unit, MPFR_RNDN);
  mpfr_sub(v, v, s, MPFR_RNDN);
  mpfr_abs(v, v, MPFR_RNDN);
  const bool within = mpfr_lessequal_p(v, unit) != 0;
  mpfr_clears(v, s, unit, static_cast<mpfr_ptr>(nullptr));
  return within;
}

}  // namespace oracle
