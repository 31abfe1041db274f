// sinquad, variant a: the float step, the abscissa narrowed to float and
// multiplied in float by a pi that acosf(-1) delivers afresh at every
// evaluation of f; the runtime compiled in.
#include <math.h>

#include "harness.h"
#include "sinquad_tuned.h"

namespace {

// The float nearest 5e-7 (bits 350637BD), widened to double where it is added.
constexpr float kStepFloat = 0x1.0c6f7ap-21f;
static_assert(kStepFloat == 5e-7f);

inline float integrand_at(float x) {
    const float pi = acosf(covlog::bench::opaque(-1.0f));
    return sinf(pi * x);
}

struct VariantA {
    static constexpr double kStep = static_cast<double>(kStepFloat);
    static float integrand(double x) { return integrand_at(static_cast<float>(x)); }
    // f(0) is evaluated like every other point, acosf included.
    static double start() { return static_cast<double>(integrand(0.0)); }
};

double kernel() { return covlog::bench::sinquad::kernel<VariantA>(); }

}  // namespace

extern "C" float fun(long double x) { return integrand_at(static_cast<float>(x)); }

int main() { return covlog::bench::run_benchmark(kernel); }
