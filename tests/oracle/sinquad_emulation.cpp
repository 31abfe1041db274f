/*
 * Steps two abscissae per pass and builds a Simpson sum with weights 1, 4, 2, ..., 4, 1, rounding
 * as the chosen variant does. Integrand supplies sin(pi * x) through that variant's narrowings,
 * and emulate_sinquad carries s, t and x from pass to pass. The sum is not scaled by h / 3, so its
 * size is about (2 / pi) * 3 / 5e-7, or 3819718.63.
 */
#include "sinquad_emulation.h"

#include "platform_math.h"
#include "real.h"
#include "value_token.h"

namespace oracle {
namespace {

constexpr long kMillion = 1000000;

// f at one abscissa, with the temporaries of every variant kept allocated.
class Integrand {
 public:
  explicit Integrand(SinquadIntegrand kind) : kind_(kind) { mpfr_const_pi(pi_.get(), MPFR_RNDN); }

  // value (extended) = f(x), widened exactly from the variant's result type.
  void evaluate(const Real &x, Real &value) {
    // The reference case calls the double sine and returns. The other cases only prepare
    // product_float_ and share the sinf call below.
    switch (kind_) {
      case SinquadIntegrand::kRef:
        product_ext_.mul(x, pi_);  // pi held in extended
        argument_.assign(product_ext_);
        platform_sin(sine_, argument_);
        value.assign(sine_);
        return;
      case SinquadIntegrand::kA:
        x_float_.assign(x);
        pi_float_.assign_float(platform_acosf_minus_one());
        product_float_.mul(pi_float_, x_float_);
        break;
      case SinquadIntegrand::kB:
        x_double_.assign(x);
        product_double_.mul(x_double_, pi_);
        // Rounds a second time, from double to float, which can differ from one float
        // multiplication as in kA.
        product_float_.assign(product_double_);
        break;
      case SinquadIntegrand::kC:
        x_float_.assign(x);
        // Widening does not bring back the bits lost on the line above, so this case differs from
        // kB whenever x does not fit in a float.
        x_double_.assign(x_float_);
        product_double_.mul(x_double_, pi_);
        product_float_.assign(product_double_);
        break;
    }
    platform_sinf(sine_float_, product_float_);
    value.assign(sine_float_);
  }

 private:
  SinquadIntegrand kind_;
  Real pi_{kDouble};  // the double nearest pi
  Real product_ext_{kExtended}, argument_{kDouble}, sine_{kDouble};
  Real x_float_{kFloat}, x_double_{kDouble}, pi_float_{kFloat};
  Real product_float_{kFloat}, product_double_{kDouble}, sine_float_{kFloat};
};

const Format &step_format(SinquadStep step) {
  switch (step) {
    case SinquadStep::kExtendedNearest: return kExtended;
    case SinquadStep::kDoubleNearest: return kDouble;
    case SinquadStep::kFloatNearest: return kFloat;
  }
  return kExtended;
}

long double extended(const Real &value) { return Real(kExtended, value).to_long_double(); }

}  // namespace

SinquadResult emulate_sinquad(const SinquadVariant &v) {
  SinquadResult result;
  Integrand f(v.integrand);
  Real h(step_format(v.step));
  h.assign_decimal("5e-7");
  Real epsilon_double(kDouble);
  epsilon_double.assign_decimal("1e-26");
  const Real epsilon(kExtended, epsilon_double);
  Real one(kExtended);
  one.assign_long(1);

  Real s(*v.sum), t(*v.sum), x(*v.abscissa), x_odd(*v.abscissa), x_even(*v.abscissa);
  Real v_odd(kExtended), v_even(kExtended), weighted(kExtended), formed(kExtended), test(kExtended);

  f.evaluate(x, v_even);  // f(0), x = 0
  s.assign(v_even);
  for (;;) {
    ++result.passes;
    x_odd.add(x, h);  // h widened to the abscissa's format: exact
    f.evaluate(x_odd, v_odd);
    weighted.mul_long(v_odd, 4);
    formed.add(s, weighted);  // formed in extended...
    t.assign(formed);         // ...narrowed to the sum's format
    // Each abscissa is built on the last one, so rounding errors add up and the pass count depends
    // on the formats.
    x_even.add(x_odd, h);
    f.evaluate(x_even, v_even);
    if (result.passes == 1) {
      result.first_t = extended(t);
      result.first_v_even = extended(v_even);
      result.first_even = extended(x_even);
    }
    if (result.passes == kMillion) result.even_after_million = extended(x_even);
    // Just below 1, extended values are 2^-64, about 5.4e-20, apart. Adding 1e-26 there rounds
    // back to x_even, so the loop ends once x_even itself reaches 1.
    test.add(x_even, epsilon);
    if (compare(test, one) >= 0) {
      // The end point has weight 1, so the loop must stop before the doubling below.
      s.add(t, v_even);  // one addition in the sum's format
      break;
    }
    weighted.mul_long(v_even, 2);
    formed.add(t, weighted);
    s.assign(formed);
    x.assign(x_even);
  }

  result.token = value_token(s);
  result.value = extended(s);
  result.h = extended(h);
  result.last_odd = extended(x_odd);
  result.last_even = extended(x_even);
  return result;
}

}  // namespace oracle
