/*
 * Implements arithmetic in which the destination variable sets the precision. Each operation lets
 * MPFR round to the width fixed at construction and then calls check_range, which counts results
 * outside the format's normal exponents. Conversions that must be exact abort the process instead,
 * because a lost bit would make every later figure wrong.
 */
#include "real.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace oracle {
namespace {

// Atomic because emulations in several threads add to the same counter.
std::atomic<long> g_range_violations{0};

// A conversion the oracle relies on being exact was not, or a constant did
// not parse: its arithmetic would no longer be the kernels', so stop rather
// than mispredict.
[[noreturn]] void refuse(const char *problem, const char *what) {
  std::fprintf(stderr, "covlog_oracle: %s %s\n", problem, what);
  std::abort();
}

[[noreturn]] void inexact_conversion(const char *what) { refuse("inexact conversion", what); }

}  // namespace

// mpfr_init2 leaves a NaN, so the value is set to +0. The emulations rely on that for sums and
// abscissae they never assign first.
Real::Real(const Format &format) : format_(&format) {
  mpfr_init2(value_, format.bits);
  mpfr_set_zero(value_, 1);
}

Real::Real(const Format &format, const Real &value) : Real(format) { assign(value); }

Real::~Real() { mpfr_clear(value_); }

// Zero is accepted, while NaN and infinity count as violations. With MPFR's exponents 2^-1022 is
// 0.5 * 2^-1021, so a double exponent of -1021 passes and -1022 is counted.
void Real::check_range() {
  if (!mpfr_regular_p(value_)) {
    if (!mpfr_zero_p(value_)) ++g_range_violations;  // NaN or infinity
    return;
  }
  const mpfr_exp_t e = mpfr_get_exp(value_);
  if (e < format_->min_normal_exp || e > format_->max_exp) ++g_range_violations;
}

void Real::assign(const Real &value) {
  mpfr_set(value_, value.value_, MPFR_RNDN);
  check_range();
}

void Real::assign_double(double value) {
  if (mpfr_set_d(value_, value, MPFR_RNDN) != 0) inexact_conversion("from double");
  check_range();
}

void Real::assign_float(float value) {
  if (mpfr_set_flt(value_, value, MPFR_RNDN) != 0) inexact_conversion("from float");
  check_range();
}

void Real::assign_long(long value) {
  if (mpfr_set_si(value_, value, MPFR_RNDN) != 0) inexact_conversion("from integer");
  check_range();
}

void Real::assign_decimal(const char *text) {
  // Unlike the setters above, mpfr_set_str returns non-zero for text it cannot parse, not for
  // rounding. A decimal such as 0.1 may therefore be inexact here.
  if (mpfr_set_str(value_, text, 10, MPFR_RNDN) != 0) refuse("unreadable decimal constant", text);
  check_range();
}

void Real::add(const Real &a, const Real &b) {
  mpfr_add(value_, a.value_, b.value_, MPFR_RNDN);
  check_range();
}
void Real::sub(const Real &a, const Real &b) {
  mpfr_sub(value_, a.value_, b.value_, MPFR_RNDN);
  check_range();
}
void Real::mul(const Real &a, const Real &b) {
  mpfr_mul(value_, a.value_, b.value_, MPFR_RNDN);
  check_range();
}
void Real::mul_long(const Real &a, long n) {
  mpfr_mul_si(value_, a.value_, n, MPFR_RNDN);
  check_range();
}
void Real::div_long(const Real &a, long n) {
  mpfr_div_si(value_, a.value_, n, MPFR_RNDN);
  check_range();
}
void Real::mul_pow2(const Real &a, long k) {
  mpfr_mul_2si(value_, a.value_, k, MPFR_RNDN);
  check_range();
}
void Real::sqrt(const Real &a) {
  mpfr_sqrt(value_, a.value_, MPFR_RNDN);
  check_range();
}

double Real::to_double() const {
  const double d = mpfr_get_d(value_, MPFR_RNDN);
  // Comparing the converted value with the original catches any bit lost in the rounding above.
  if (mpfr_cmp_d(value_, d) != 0) inexact_conversion("to double");
  return d;
}

float Real::to_float() const {
  const float f = mpfr_get_flt(value_, MPFR_RNDN);
  if (mpfr_cmp_d(value_, static_cast<double>(f)) != 0) inexact_conversion("to float");
  return f;
}

long double Real::to_long_double() const {
  const long double v = mpfr_get_ld(value_, MPFR_RNDN);
  if (mpfr_cmp_ld(value_, v) != 0) inexact_conversion("to extended");
  return v;
}

long Real::range_violations() { return g_range_violations.load(); }

int compare(const Real &a, const Real &b) { return mpfr_cmp(a.get(), b.get()); }

}  // namespace oracle
