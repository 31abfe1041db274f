// sinquad, variant c: the float step, the abscissa narrowed to float and
// widened back, the product in double narrowed to float, the float sine;
// the shared library log.
#include <math.h>

#include "harness.h"
#include "sinquad_tuned.h"

namespace {

// The double nearest pi (bits 400921FB54442D18).
constexpr double kPi = 0x1.921fb54442d18p+1;
// The float nearest 5e-7 (bits 350637BD), widened to double where it is added.
constexpr float kStepFloat = 0x1.0c6f7ap-21f;
static_assert(kStepFloat == 5e-7f);

inline float integrand_at(float x) {
    return sinf(static_cast<float>(static_cast<double>(x) * kPi));
}

struct VariantC {
    static constexpr double kStep = static_cast<double>(kStepFloat);
    static float integrand(double x) { return integrand_at(static_cast<float>(x)); }
    static double start() { return 0.0; }  // f(0), a constant here
};

double kernel() { return covlog::bench::sinquad::kernel<VariantC>(); }

}  // namespace

extern "C" float fun(long double x) { return integrand_at(static_cast<float>(x)); }

int main() { return covlog::bench::run_benchmark(kernel); }
