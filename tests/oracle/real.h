// A variable of one of the kernels' formats, held in MPFR. Every operation
// rounds its exact result once, to nearest with ties to even, to the format
// of its destination; a narrowing is an assignment to a narrower variable.
//
// MPFR's own exponent range is far wider than any of the three formats, so a
// result that would be subnormal or overflow in its format would silently
// keep full precision here. Values in these kernels never get there; every
// rounding checks that instead of emulating gradual underflow, and a result
// outside the normal range is counted so that the oracle refuses to predict.
#pragma once

#include <mpfr.h>

#include "precision.h"

namespace oracle {

class Real {
 public:
  explicit Real(const Format &format);
  Real(const Format &format, const Real &value);  // widening or narrowing
  ~Real();
  Real(const Real &) = delete;
  Real &operator=(const Real &) = delete;

  const Format &format() const { return *format_; }
  mpfr_ptr get() { return value_; }
  mpfr_srcptr get() const { return value_; }

  void assign(const Real &value);
  void assign_double(double value);  // exact: the destination holds 53 bits or more
  void assign_float(float value);    // exact
  void assign_long(long value);      // exact for the small integers used here
  void assign_decimal(const char *text);  // the format's value nearest the decimal text

  void add(const Real &a, const Real &b);
  void sub(const Real &a, const Real &b);
  void mul(const Real &a, const Real &b);
  void mul_long(const Real &a, long n);  // n converted exactly
  void div_long(const Real &a, long n);
  void mul_pow2(const Real &a, long k);  // times 2^k
  void sqrt(const Real &a);

  // Exact conversions to the machine types; the value must already fit.
  double to_double() const;
  float to_float() const;
  long double to_long_double() const;

  bool is_zero() const { return mpfr_zero_p(value_) != 0; }

  // Results that fell outside the normal range of their format, process-wide.
  static long range_violations();

 private:
  void check_range();

  const Format *format_;
  mpfr_t value_;
};

int compare(const Real &a, const Real &b);

}  // namespace oracle
