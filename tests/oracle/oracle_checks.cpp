/*
 * Runs the emulations once and compares their steps, constants, pass counts and results with fixed
 * expected values. Every check function writes through the one Report created in run_checks, which
 * prints a line per check and remembers whether any failed. Bit patterns and tokens are compared
 * exactly, while decimal figures are compared only to the digits they state. The range counter is
 * process-wide, so the order of the calls in run_checks matters.
 */
#include "oracle_checks.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform_math.h"
#include "predictions.h"
#include "real.h"
#include "stated_decimal.h"
#include "value_token.h"

namespace oracle {
namespace {

// Collects the outcome of all checks. A failed check is printed and counted but does not stop the
// run, so one run shows every mismatch.
class Report {
 public:
  void check(bool passed, const std::string &name, const std::string &detail) {
    std::printf("%s %s: %s\n", passed ? "ok  " : "FAIL", name.c_str(), detail.c_str());
    if (!passed) ++failures_;
  }
  void same(const std::string &name, const std::string &got, const std::string &expected) {
    check(got == expected, name, got == expected ? got : "got " + got + ", expected " + expected);
  }
  // Both the value and the quoted text go through round_like, so the comparison is between two
  // strings and depends on how many digits the text gives. Adding digits to a stated figure makes
  // its check stricter.
  void stated(const std::string &name, long double value, const char *stated) {
    const std::string got = round_like(value, stated);
    const std::string expected = round_like(stated);
    check(got == expected, name, got == expected ? "about " + std::string(stated)
                                                 : "got " + got + ", stated " + stated);
  }
  // A result quoted as "about": rounded or cut off at its last digit.
  void about(const std::string &name, long double value, const char *stated) {
    const std::string got = round_like(value, stated);
    if (got == round_like(stated)) return check(true, name, "about " + std::string(stated));
    // Reached only when plain rounding disagrees. A figure that was cut off instead of rounded
    // still passes here, and the printed line says which of the two cases applied.
    const bool within = within_last_stated_digit(value, stated);
    check(within, name,
          "rounds to " + got + (within ? ", within one unit of the last digit of the stated "
                                       : ", more than one unit of the last digit from the stated ") +
              stated);
  }
  bool all_passed() const { return failures_ == 0; }

 private:
  int failures_ = 0;
};

std::string hex32(std::uint32_t bits) {
  char b[16];
  // Zero padding keeps leading zeros, so the text can be compared directly with an eight-digit
  // literal.
  std::snprintf(b, sizeof b, "%08" PRIX32, bits);
  return b;
}

std::string hex64(std::uint64_t bits) {
  char b[24];
  std::snprintf(b, sizeof b, "%016" PRIX64, bits);
  return b;
}

std::string count(long n) { return std::to_string(n); }

// The token table of the value format, against both ways of building an image.
void check_token_encoding(Report &r) {
  // Each decimal is encoded twice, by value_token and by value_token_from_fields, and both must
  // give the listed token. An error in just one of the two routes therefore shows up as a
  // mismatch.
  struct Row { const char *decimal; const char *token; };
  const Row rows[] = {{"1", "0000000000000080FF3F"},
                      {"0.5", "0000000000000080FE3F"},
                      {"-2.5", "00000000000000A000C0"},
                      {"0", "00000000000000000000"}};
  for (const Row &row : rows) {
    Real v(kExtended);
    v.assign_decimal(row.decimal);
    r.same(std::string("token of ") + row.decimal, value_token(v), row.token);
    r.same(std::string("token of ") + row.decimal + " from its fields", value_token_from_fields(v), row.token);
  }
  // The variable is a double, so 0.1 is rounded to 53 bits before it is encoded. A kExtended
  // variable would hold a closer value and give another token.
  Real tenth(kDouble);
  tenth.assign_decimal("0.1");
  r.same("token of the double nearest 0.1", value_token(tenth), "00D0CCCCCCCCCCCCFB3F");
  // The expected token differs from the one for 0 in the table, so the sign of a zero has to
  // survive encoding.
  r.same("token of -0.0", value_token(-0.0L), "00000000000000000080");
}

void check_curvelen(Report &r, const Predictions &p) {
  // The indexes follow kCurvelenVariants. Reordering that table without changing these lines would
  // compare one program with another's figures.
  const CurvelenResult &ref = p.curvelen[0], &a = p.curvelen[1], &b = p.curvelen[2], &c = p.curvelen[3];
  r.same("curvelen_ref h token", ref.h_token, "03ECA3039C26D4D2EC3F");
  r.same("curvelen_ref h*h token", ref.h2_token, "DDA631EE27BFA0ADDA3F");
  r.stated("curvelen_ref h", ref.h, "3.141592653589793116008485e-6");
  r.stated("curvelen_ref h*h", ref.h2, "9.869604401089357849497e-12");

  // Neither pi rounded to extended nor pi/1e6 rounded once give that step.
  Real pi_ext(kExtended), from_pi_ext(kExtended);
  mpfr_const_pi(pi_ext.get(), MPFR_RNDN);
  // This route rounds twice in extended, once for pi and once for the quotient, but never to
  // double. The reference step starts from the double nearest pi, so the two tokens must differ.
  from_pi_ext.div_long(pi_ext, 1000000);
  r.check(value_token(from_pi_ext) != ref.h_token, "curvelen_ref h differs from extended pi / 1e6",
          value_token(from_pi_ext));
  Real nearest(kExtended);
  mpfr_const_pi(nearest.get(), MPFR_RNDN);
  {
    // At 256 bits the errors in pi and in the quotient lie far below the last of the 64 bits kept,
    // so the mpfr_set below is in effect the only rounding. The raw mpfr_t has no destructor and
    // must be cleared by hand.
    mpfr_t exact;
    mpfr_init2(exact, 256);
    mpfr_const_pi(exact, MPFR_RNDN);
    mpfr_div_ui(exact, exact, 1000000, MPFR_RNDN);
    mpfr_set(nearest.get(), exact, MPFR_RNDN);
    mpfr_clear(exact);
  }
  r.check(value_token(nearest) != ref.h_token, "curvelen_ref h differs from the extended nearest pi/1e6",
          value_token(nearest));

  r.same("acosf(-1) float bits", hex32(float_bits(platform_acosf_minus_one())), "40490FDB");
  // The cast would hide any bits beyond float, so the next check compares the cast value with a.h
  // itself. Only then do the float bits describe the whole step.
  const float h_ab = static_cast<float>(a.h);
  r.check(static_cast<long double>(h_ab) == a.h, "curvelen_a h is a widened float", "yes");
  r.same("curvelen_a h float bits", hex32(float_bits(h_ab)), "3652D427");
  r.same("curvelen_b h float bits", hex32(float_bits(static_cast<float>(b.h))), "3652D427");
  r.stated("curvelen_a h", a.h, "3.141592742395005188882e-6");
  r.stated("curvelen_a h*h", a.h2, "9.86960495906897e-12");
  // The step of curvelen_c is divided in double, so it is compared as 64 bits. It parts from
  // curvelen_a in the tenth digit: 3.141592741... against 3.141592742...
  r.same("curvelen_c h double bits", hex64(double_bits(static_cast<double>(c.h))), "3ECA5A84DFCE3151");
  r.stated("curvelen_c h", c.h, "3.1415927410125733036e-6");
  r.stated("curvelen_c h*h", c.h2, "9.869604950382893e-12");

  r.about("curvelen_ref result", ref.value, "5.7957763");
  for (int i = 1; i < 4; ++i)
    r.about(std::string(kCurvelenVariants[i].program) + " result", p.curvelen[i].value, "5.7957769");
  // The rows for curvelen_a and curvelen_b have the same step and formats, so equal tokens are
  // required. curvelen_c changes only the division of the step, and that alone must alter the
  // logged value.
  r.check(a.token == b.token, "curvelen_a and curvelen_b log the same token", a.token + " " + b.token);
  r.check(c.token != b.token, "curvelen_c logs a token different from curvelen_b", c.token + " " + b.token);
}

void check_sinquad_constants(Report &r, const Predictions &p) {
  r.same("sinquad_ref h token", value_token(p.sinquad[0].h), "B6696CAF05BD3786EA3F");
  r.stated("sinquad_ref h", p.sinquad[0].h, "5.000000000000000000181252e-7");
  r.same("sinquad_b h double bits", hex64(double_bits(static_cast<double>(p.sinquad[2].h))), "3EA0C6F7A0B5ED8D");
  // These two variants take a float step. Widened to double, its low 29 fraction bits are zero,
  // which is why the pattern ends in A0000000 where the double step of sinquad_b ends in A0B5ED8D.
  for (int i : {1, 3}) {
    const long double h = p.sinquad[i].h;
    const std::string name = std::string(kSinquadVariants[i].program) + " h";
    r.check(static_cast<long double>(static_cast<float>(h)) == h, name + " is a float", "yes");
    r.same(name + " float bits", hex32(float_bits(static_cast<float>(h))), "350637BD");
    r.same(name + " widened double bits", hex64(double_bits(static_cast<double>(h))), "3EA0C6F7A0000000");
    r.stated(name, h, "4.999999987376213539392e-7");
  }

  Real pi(kDouble);
  mpfr_const_pi(pi.get(), MPFR_RNDN);
  r.same("pi double bits", hex64(double_bits(pi.to_double())), "400921FB54442D18");
  r.same("sinquad_ref pi token", value_token(pi), "00C06821A2DA0FC90040");
  Real pi_float(kFloat);
  mpfr_const_pi(pi_float.get(), MPFR_RNDN);
  // The pattern is the one required of acosf(-1) in check_curvelen, so the library call has to
  // return the float nearest pi.
  r.same("float nearest pi", hex32(float_bits(pi_float.to_float())), "40490FDB");

  Real epsilon(kDouble);
  epsilon.assign_decimal("1e-26");
  r.same("epsilon double bits", hex64(double_bits(epsilon.to_double())), "3A88C240C4AECB14");
  r.same("epsilon token", value_token(epsilon), "00A05876250612C6A83F");
}

void check_sinquad_runs(Report &r, const Predictions &p) {
  struct Passes {
    long passes;
    const char *after_million;  // null where the loop ends at the millionth pass
    const char *last_odd;
    const char *last_even;
  };
  // One row per variant, in the order of p.sinquad. The last three are still below 1 after a
  // million passes, for example at 0.9999999974752427, so they make one more pass and end about
  // 1e-6 further on.
  const Passes expected[] = {
      {1000000, nullptr, "0.9999995000000176", "1.0000000000000175"},
      {1000001, "0.9999999974752427", "1.0000004974752414", "1.0000009974752402"},
      {1000001, "0.9999999999628257", "1.0000004999628258", "1.0000009999628259"},
      {1000001, "0.9999999974752427", "1.0000004974752414", "1.0000009974752402"},
  };
  for (int i = 0; i < 4; ++i) {
    const SinquadResult &s = p.sinquad[i];
    const std::string name = kSinquadVariants[i].program;
    const Passes &e = expected[i];
    r.same(name + " passes", count(s.passes), count(e.passes));
    // Abscissae are quoted as the nearest double.
    auto as_double = [](long double v) { return static_cast<long double>(static_cast<double>(v)); };
    // A null entry means the loop ended at the millionth pass, where the last x_e already covers
    // this value.
    if (e.after_million) r.stated(name + " x_e after 1,000,000 passes", as_double(s.even_after_million), e.after_million);
    r.stated(name + " last x_o", as_double(s.last_odd), e.last_odd);
    r.stated(name + " last x_e", as_double(s.last_even), e.last_even);
  }

  const SinquadResult &ref = p.sinquad[0];
  r.stated("sinquad_ref first t", ref.first_t, "6.283185307177003e-6");
  // On the first pass t is f(0) + 4 * f(h), and f(0) is 0. Multiplying a double sine by 4 changes
  // only its exponent, so the sum still fits in a double.
  r.check(is_widened_double(value_token(ref.first_t)), "sinquad_ref first t is a double value", value_token(ref.first_t));
  r.stated("sinquad_ref first v_e", ref.first_v_even, "3.1415926535846256e-6");
  r.check(is_widened_double(value_token(ref.first_v_even)), "sinquad_ref first v_e is a double value",
          value_token(ref.first_v_even));
  // The first x_e is (0 + h) + h, and doubling a binary number is exact, so plain equality is the
  // right test here.
  r.check(ref.first_even == 2 * ref.h, "sinquad_ref first x_e is 2h exactly", value_token(ref.first_even));
  r.stated("sinquad_ref first x_e", ref.first_even, "1.000000000000000000036e-6");

  const char *results[] = {"3819718.63421", "3819718.538", "3819718.634", "3819718.644"};
  for (int i = 0; i < 4; ++i)
    r.about(std::string(kSinquadVariants[i].program) + " result", p.sinquad[i].value, results[i]);
}

// Starts at index 1 because the reference program sums in extended and its result need not fit in
// a double.
void check_tuned_are_widened_doubles(Report &r, const Predictions &p) {
  for (int i = 1; i < 4; ++i) {
    r.check(is_widened_double(p.curvelen[i].token), std::string(kCurvelenVariants[i].program) + " logs a widened double",
            p.curvelen[i].token);
    r.check(is_widened_double(p.sinquad[i].token), std::string(kSinquadVariants[i].program) + " logs a widened double",
            p.sinquad[i].token);
  }
}

// The rounding primitives themselves, on operands where getting them wrong shows.
void check_primitives(Report &r) {
  // 1 + 2^-53 + 2^-64: to extended it ties down to 1 + 2^-53, which then ties
  // to even at 1 in double; rounded once to double it is 1 + 2^-52.
  Real one(kExtended), tiny(kExtended), sum_ext(kExtended), twice(kDouble), once(kDouble);
  one.assign_long(1);
  tiny.assign_double(0x1.002p-53);  // 2^-53 + 2^-64
  // A Real operation rounds the exact sum straight to its destination, so this is the single
  // rounding. The sum formed in sum_ext and then assigned to twice is the double one.
  once.add(one, tiny);
  sum_ext.add(one, tiny);
  twice.assign(sum_ext);
  r.check(twice.to_double() == 1.0 && once.to_double() == 1.0 + 0x1p-52,
          "formed in extended, narrowed to double: two roundings", "1 + 2^-53 + 2^-64");
  // Ties to even in float: 1 + 2^-24 goes to 1, 1 + 3 * 2^-24 to 1 + 2^-22.
  Real f1(kFloat), f2(kFloat), half_ulp(kDouble), three(kDouble);
  half_ulp.assign_double(1.0 + 0x1p-24);
  three.assign_double(1.0 + 0x3p-24);
  f1.assign(half_ulp);
  f2.assign(three);
  r.check(f1.to_float() == 1.0f && f2.to_float() == 1.0f + 0x1p-22f, "float rounding ties to even",
          "1 + 2^-24, 1 + 3 * 2^-24");
  // A double result below the normal range must be noticed, not kept exact.
  const long before = Real::range_violations();
  Real small(kDouble), subnormal(kDouble);
  small.assign_double(0x1p-1000);
  subnormal.mul(small, small);
  r.check(Real::range_violations() == before + 1, "a subnormal double result is detected", "2^-2000");
}

}  // namespace

// predict_all returns only when every emulation has finished, so the later checks read complete
// results.
bool run_checks() {
  Report r;
  check_token_encoding(r);
  const Predictions p = predict_all();
  check_curvelen(r, p);
  check_sinquad_constants(r, p);
  check_sinquad_runs(r, p);
  check_tuned_are_widened_doubles(r, p);
  // Read before check_primitives, which causes a range violation on purpose. Taken after it, the
  // count would be at least 1 and this check would fail on every run.
  const long outside = Real::range_violations();
  r.check(outside == 0, "every result of the emulations stayed in its format's normal range",
          count(outside) + " outside");
  check_primitives(r);
  return r.all_passed();
}

}  // namespace oracle
