// The arc-length kernel, emulated operation by operation in each variant's
// precision assignment.
#pragma once

#include <string>

#include "precision.h"

namespace oracle {

enum class CurvelenStep {
  kExtendedConstant,  // double nearest pi, divided by 1,000,000 in extended
  kFloatDivision,     // acosf(-1) / 1,000,000 in float, widened to double
  kDoubleDivision,    // acosf(-1) widened to double, divided in double
};

struct CurvelenVariant {
  const char *program;
  CurvelenStep step;
  const Format *sum;   // x, the sum inside f, y, q and s
  const Format *root;  // q is narrowed to this and its square root taken in it
};

inline constexpr CurvelenVariant kCurvelenVariants[] = {
    {"curvelen_ref", CurvelenStep::kExtendedConstant, &kExtended, &kDouble},
    {"curvelen_a", CurvelenStep::kFloatDivision, &kDouble, &kFloat},
    {"curvelen_b", CurvelenStep::kFloatDivision, &kDouble, &kFloat},
    {"curvelen_c", CurvelenStep::kDoubleDivision, &kDouble, &kFloat},
};

struct CurvelenResult {
  std::string token;       // the logged value: s widened to extended
  long double value = 0;
  std::string h_token;     // the step and its square, widened to extended
  std::string h2_token;
  long double h = 0;
  long double h2 = 0;
};

// One repetition (all ten are identical).
CurvelenResult emulate_curvelen(const CurvelenVariant &variant);

}  // namespace oracle
