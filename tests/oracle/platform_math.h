// The maths-library calls of the kernels, made to the platform's own libm at
// run time, with arguments and results crossing exactly between MPFR and the
// machine types. Last digits of the kernels' results depend on how this libm
// rounds, so the oracle must use the very same functions.
#pragma once

#include "real.h"

namespace oracle {

// result (a double variable) = sin(argument), argument a double variable.
void platform_sin(Real &result, const Real &argument);
// result (a float variable) = sinf(argument), argument a float variable.
void platform_sinf(Real &result, const Real &argument);
// acosf(-1), called afresh every time.
float platform_acosf_minus_one();

}  // namespace oracle
