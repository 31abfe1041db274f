// The three binary formats the kernels compute in, as significand widths and
// the exponent range of their normal numbers in MPFR's convention
// (value = m * 2^e with 0.5 <= |m| < 1).
#pragma once

#include <mpfr.h>

namespace oracle {

struct Format {
  const char *name;
  mpfr_prec_t bits;
  mpfr_exp_t min_normal_exp;
  mpfr_exp_t max_exp;
};

inline constexpr Format kFloat{"float", 24, -125, 128};
inline constexpr Format kDouble{"double", 53, -1021, 1024};
inline constexpr Format kExtended{"extended", 64, -16381, 16384};

}  // namespace oracle
