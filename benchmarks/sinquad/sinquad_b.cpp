// sinquad, variant b: the double step and abscissa, the product in double
// narrowed to float, the float sine widened to extended; the shared library log.
#include <math.h>

#include "harness.h"
#include "sinquad_tuned.h"

namespace {

// The double nearest pi (bits 400921FB54442D18).
constexpr double kPi = 0x1.921fb54442d18p+1;
// The double nearest 5e-7 (bits 3EA0C6F7A0B5ED8D).
constexpr double kStepDouble = 0x1.0c6f7a0b5ed8dp-21;
static_assert(kStepDouble == 5e-7);

inline long double integrand_at(double x) {
    return static_cast<long double>(sinf(static_cast<float>(x * kPi)));
}

struct VariantB {
    static constexpr double kStep = kStepDouble;
    static long double integrand(double x) { return integrand_at(x); }
    static double start() { return 0.0; }  // f(0), a constant here
};

double kernel() { return covlog::bench::sinquad::kernel<VariantB>(); }

}  // namespace

extern "C" long double fun(long double x) { return integrand_at(static_cast<double>(x)); }

int main() { return covlog::bench::run_benchmark(kernel); }
