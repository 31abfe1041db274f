#include "platform_math.h"

#include <math.h>

namespace oracle {
namespace {
// Read through a volatile so the call is made, not folded to its value.
volatile float g_minus_one = -1.0f;
}  // namespace

void platform_sin(Real &result, const Real &argument) { result.assign_double(sin(argument.to_double())); }

void platform_sinf(Real &result, const Real &argument) { result.assign_float(sinf(argument.to_float())); }

float platform_acosf_minus_one() { return acosf(g_minus_one); }

}  // namespace oracle
