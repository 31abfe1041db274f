// curvelen, variant b: the tuned kernel with the step divided in float and
// widened to double; the shared library log.
#include <math.h>

#include "curvelen_tuned.h"
#include "harness.h"

namespace {

// acosf(-1) is called at run time in every repetition.
double step() {
    const float pi = acosf(covlog::bench::opaque(-1.0f));
    return static_cast<double>(pi / 1000000.0f);
}

double kernel() { return covlog::bench::curvelen::kernel(step); }

}  // namespace

extern "C" long double fun(long double x) {
    return static_cast<long double>(covlog::bench::curvelen::curve(static_cast<double>(x)));
}

int main() { return covlog::bench::run_benchmark(kernel); }
