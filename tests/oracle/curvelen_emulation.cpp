/*
 * Sums the lengths of 1,000,000 straight chords along a curve, rounding every operation as the
 * chosen variant would. form_step derives the step h, and the loop walks x = i * h, forms y, and
 * adds the square root of d * d + h * h to s. Each operation rounds to the format of its
 * destination Real, so the variable an expression lands in decides the result.
 */
#include "curvelen_emulation.h"

#include "platform_math.h"
#include "real.h"
#include "value_token.h"

namespace oracle {
namespace {

constexpr long kChords = 1000000;

void form_step(const CurvelenVariant &variant, Real &h) {
  switch (variant.step) {
    case CurvelenStep::kExtendedConstant: {
      Real pi(kDouble);
      mpfr_const_pi(pi.get(), MPFR_RNDN);
      h.div_long(pi, kChords);
      return;
    }
    case CurvelenStep::kFloatDivision: {
      // The quotient is itself a float, so the division rounds to 24 bits before h widens it.
      // Dividing straight into h would give the kDoubleDivision step instead.
      Real pi(kFloat), quotient(kFloat);
      pi.assign_float(platform_acosf_minus_one());
      quotient.div_long(pi, kChords);
      h.assign(quotient);
      return;
    }
    case CurvelenStep::kDoubleDivision: {
      Real pi(kDouble);
      pi.assign_float(platform_acosf_minus_one());
      h.div_long(pi, kChords);
      return;
    }
  }
}

}  // namespace

CurvelenResult emulate_curvelen(const CurvelenVariant &v) {
  const Format &sum = *v.sum;
  Real h(sum), h2(sum);
  form_step(v, h);
  h2.mul(h, h);

  // A new Real holds +0, which gives s its empty sum and y_prev the curve's height at x = 0.
  Real s(sum), y_prev(sum), x(sum), y(sum), term(sum), d(sum), d2(sum), q(sum), r_wide(sum);
  Real product(sum), argument(kDouble), sine(kDouble);
  Real q_narrow(*v.root), r(*v.root);
  for (long i = 1; i <= kChords; ++i) {
    x.mul_long(h, i);
    y.assign(x);
    for (long k = 1; k <= 5; ++k) {
      product.mul_pow2(x, k);  // formed in the sum precision (exact)...
      argument.assign(product);  // ...narrowed to double
      platform_sin(sine, argument);
      term.mul_pow2(sine, -k);  // sine widened, scaled in the sum precision (exact)
      y.add(y, term);
    }
    d.sub(y, y_prev);
    d2.mul(d, d);
    q.add(d2, h2);
    // q rounds once in the sum format and again here, before the root is taken.
    q_narrow.assign(q);
    r.sqrt(q_narrow);
    r_wide.assign(r);
    s.add(s, r_wide);
    y_prev.assign(y);
  }

  CurvelenResult result;
  result.token = value_token(s);
  result.value = Real(kExtended, s).to_long_double();
  result.h_token = value_token(h);
  result.h2_token = value_token(h2);
  result.h = Real(kExtended, h).to_long_double();
  result.h2 = Real(kExtended, h2).to_long_double();
  return result;
}

}  // namespace oracle
