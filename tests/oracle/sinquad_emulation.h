// The Simpson kernel, emulated operation by operation in each variant's
// precision assignment.
#pragma once

#include <string>

#include "precision.h"

namespace oracle {

enum class SinquadStep {
  kExtendedNearest,  // the extended value nearest 5e-7
  kDoubleNearest,
  kFloatNearest,     // widened to double where it is added
};

// How f(x) = sin(pi * x) is evaluated; see evaluate_integrand.
enum class SinquadIntegrand { kRef, kA, kB, kC };

struct SinquadVariant {
  const char *program;
  SinquadStep step;
  SinquadIntegrand integrand;
  const Format *abscissa;  // x, x_o, x_e
  const Format *sum;       // s and t
};

inline constexpr SinquadVariant kSinquadVariants[] = {
    {"sinquad_ref", SinquadStep::kExtendedNearest, SinquadIntegrand::kRef, &kExtended, &kExtended},
    {"sinquad_a", SinquadStep::kFloatNearest, SinquadIntegrand::kA, &kDouble, &kDouble},
    {"sinquad_b", SinquadStep::kDoubleNearest, SinquadIntegrand::kB, &kDouble, &kDouble},
    {"sinquad_c", SinquadStep::kFloatNearest, SinquadIntegrand::kC, &kDouble, &kDouble},
};

struct SinquadResult {
  std::string token;  // the logged value: s widened to extended
  long double value = 0;
  long double h = 0;       // the step as the variant holds it, widened
  long passes = 0;
  long double last_odd = 0;   // x_o and x_e of the pass that ends the loop
  long double last_even = 0;
  long double even_after_million = 0;  // x_e after 1,000,000 passes
  long double first_t = 0;             // first pass: t = 4 f(x_1), v_e = f(x_2), x_e
  long double first_v_even = 0;
  long double first_even = 0;
};

// One repetition (all fifty are identical).
SinquadResult emulate_sinquad(const SinquadVariant &variant);

}  // namespace oracle
