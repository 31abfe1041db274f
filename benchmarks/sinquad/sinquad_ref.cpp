// sinquad, reference precision: the abscissae and the weighted sum in
// extended, the double sine of the product narrowed to double.
#include <math.h>

#include "harness.h"

namespace {

// The double nearest pi, held in extended. Token 00C06821A2DA0FC90040.
constexpr long double kPi = static_cast<long double>(0x1.921fb54442d18p+1);
// The extended value nearest 5e-7, not a widened double. Token B6696CAF05BD3786EA3F.
constexpr long double kStep = 0x8.637bd05af6c69b6p-24L;
// The double nearest 1e-26, held in extended. Token 00A05876250612C6A83F.
constexpr long double kEpsilon = static_cast<long double>(0x1.8c240c4aecb14p-87);
static_assert(kStep == 5e-7L);
static_assert(kEpsilon == static_cast<long double>(1e-26));

constexpr int kRepetitions = 50;

inline double integrand(long double x) { return sin(static_cast<double>(kPi * x)); }

long double kernel() {
    long double s = 0.0L;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const long double h = kStep;
        s = 0.0L;  // f(0)
        // An opaque start keeps the first pass's sines from being folded.
        long double x = covlog::bench::opaque(0.0L);
        for (;;) {
            // Both values are taken before t is formed: the same operations
            // on the same operands, and g++ need not store and reload the
            // extended sum around a call.
            const long double x_odd = x + h;
            const double v_odd = integrand(x_odd);
            const long double x_even = x_odd + h;
            const double v_even = integrand(x_even);
            const long double t = s + 4.0L * static_cast<long double>(v_odd);
            if (x_even + kEpsilon >= 1.0L) {
                s = t + static_cast<long double>(v_even);
                break;
            }
            s = t + 2.0L * static_cast<long double>(v_even);
            x = x_even;
        }
    }
    return s;
}

}  // namespace

extern "C" double fun(long double x) { return integrand(x); }

int main() { return covlog::bench::run_benchmark(kernel); }
