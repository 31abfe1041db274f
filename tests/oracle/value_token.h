// Value tokens of the oracle's own making: the 10-byte memory image of an
// extended value, byte 0 first, "%02X" each. Built independently of the
// runtime library whose output it is compared with.
#pragma once

#include <cstdint>
#include <string>

#include "real.h"

namespace oracle {

// Token of an extended variable (or of any narrower value, widened exactly).
std::string value_token(const Real &value);
std::string value_token(long double value);
// The same image assembled from the sign, exponent and significand fields
// alone, without the machine's long double: a cross-check of the above.
std::string value_token_from_fields(const Real &value);

std::uint32_t float_bits(float value);
std::uint64_t double_bits(double value);

// The low 11 significand bits of a token are zero: a widened double.
bool is_widened_double(const std::string &token);

}  // namespace oracle
