/*
 * Turns extended values into 20-character hex tokens by two routes: one copies the machine's long
 * double, the other assembles the sign, exponent and significand taken from MPFR. Both end in
 * hex_bytes with byte 0 first, so their tokens can be compared as strings. Separate helpers expose
 * the raw bits of narrower types and test a finished token for double precision.
 */
#include "value_token.h"

#include <gmp.h>

#include <cstdio>
#include <cstring>

namespace oracle {
namespace {

std::string hex_bytes(const unsigned char *bytes, int count) {
  std::string out;
  char pair[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    out += pair;
  }
  return out;
}

}  // namespace

std::string value_token(long double value) {
  static_assert(sizeof(long double) >= 10, "extended values need the x87 format");
  unsigned char image[sizeof(long double)];
  std::memcpy(image, &value, sizeof image);
  // Bytes past the tenth are padding with no defined content, so they stay out of the token.
  return hex_bytes(image, 10);
}

std::string value_token(const Real &value) {
  Real extended(kExtended, value);
  return value_token(extended.to_long_double());
}

std::string value_token_from_fields(const Real &value) {
  unsigned char image[10] = {};
  mpfr_srcptr v = value.get();
  unsigned sign = mpfr_signbit(v) ? 1u : 0u;
  unsigned biased = 0;
  std::uint64_t significand = 0;
  // 1.0 is 0.5 * 2^1, so its biased exponent is 16383. A zero skips this branch and keeps only its
  // sign: -0.0 ends in 0080.
  if (mpfr_regular_p(v)) {
    // v = m * 2^e with 0.5 <= m < 1; the x87 integer bit is the top one.
    biased = static_cast<unsigned>(mpfr_get_exp(v) - 1 + 16383);
    mpz_t z;
    mpz_init(z);
    mpfr_t scaled;
    mpfr_init2(scaled, 64);
    mpfr_abs(scaled, v, MPFR_RNDN);  // exact: v has at most 64 bits
    mpfr_set_exp(scaled, 64);        // integer in [2^63, 2^64)
    mpfr_get_z(z, scaled, MPFR_RNDN);
    significand = (static_cast<std::uint64_t>(mpz_get_ui(z)));
    mpfr_clear(scaled);
    mpz_clear(z);
  }
  for (int i = 0; i < 8; ++i) image[i] = static_cast<unsigned char>(significand >> (8 * i));
  const unsigned word = (sign << 15) | (biased & 0x7FFFu);
  image[8] = static_cast<unsigned char>(word & 0xFFu);
  image[9] = static_cast<unsigned char>(word >> 8);
  return hex_bytes(image, 10);
}

std::uint32_t float_bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::uint64_t double_bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool is_widened_double(const std::string &token) {
  // Byte 0 holds significand bits 0-7, byte 1 bits 8-15: the low 11 bits
  // are byte 0 and the low three bits of byte 1.
  if (token.size() != 20) return false;
  const unsigned byte0 = static_cast<unsigned>(std::stoul(token.substr(0, 2), nullptr, 16));
  const unsigned byte1 = static_cast<unsigned>(std::stoul(token.substr(2, 2), nullptr, 16));
  // An extended significand has 64 bits and a double's 53, which leaves 11 spare: a byte1 of 0x08
  // passes, 0x04 does not.
  return byte0 == 0 && (byte1 & 0x7u) == 0;
}

}  // namespace oracle
