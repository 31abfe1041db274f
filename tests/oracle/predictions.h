// All eight emulations, run once each.
#pragma once

#include <array>

#include "curvelen_emulation.h"
#include "sinquad_emulation.h"

namespace oracle {

struct Predictions {
  std::array<CurvelenResult, 4> curvelen;  // in the order of kCurvelenVariants
  std::array<SinquadResult, 4> sinquad;    // in the order of kSinquadVariants
};

// Runs the emulations side by side when this MPFR keeps its state per thread.
Predictions predict_all();

}  // namespace oracle
