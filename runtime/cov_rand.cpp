// Random double operands of a chosen sign and binary order of magnitude,
// drawn from the process's rand() (never seeded here).
#include "covlog.h"

#include <cmath>
#include <cstdlib>

namespace {

// A result of rand() as the fraction r / 2^31, exact in double.
double fraction(int r) { return double(r) / 2147483648.0; }

}  // namespace

extern "C" double cov_rand(int32_t lo, int32_t hi) {
    const double f = fraction(std::rand());  // fraction first, exponent second
    const int64_t s = std::rand();
    // The span is taken in 64 bits so that no pair of arguments overflows. An
    // empty span (lo == hi) gives the exponent lo; lo > hi keeps the truncated
    // remainder, which counts upward from lo.
    const int64_t span = int64_t(hi) - int64_t(lo);
    int64_t e = span == 0 ? lo : lo + s % span;
    if (e > 20000) e = 20000;  // far outside double's range either way
    if (e < -20000) e = -20000;
    return std::ldexp(1.0, int(e)) * (1.0 + f);
}

extern "C" double cov_rand_sp(int32_t kind) {
    // Negative kinds fold onto the classes like the positive ones (-1 is 9).
    int32_t k = kind % 10;
    if (k < 0) k += 10;
    switch (k) {
        case 0: return -cov_rand(64, 127);
        case 1: return -cov_rand(0, 64);
        case 2: return -cov_rand(-63, 0);
        case 3: return -cov_rand(-126, -63);
        case 4: return 0.0;
        case 5: return -0.0;
        case 6: return cov_rand(-126, -63);
        case 7: return cov_rand(-63, 0);
        case 8: return cov_rand(0, 64);
        default: return cov_rand(64, 127);
    }
}
