// The sinquad kernel of the tuned variants a, b and c: double abscissae and a
// double sum whose in-loop additions are formed in extended and narrowed to
// double, the float sine. A variant supplies its step and its integrand.
#ifndef COVLOG_BENCHMARKS_SINQUAD_TUNED_H
#define COVLOG_BENCHMARKS_SINQUAD_TUNED_H

#include "fp_discipline.h"
#include "opaque.h"

namespace covlog::bench::sinquad {

constexpr int kRepetitions = 50;
// The double nearest 1e-26, held in extended.
constexpr long double kEpsilon = static_cast<long double>(0x1.8c240c4aecb14p-87);
static_assert(kEpsilon == static_cast<long double>(1e-26));

// Variant provides:
//   static constexpr double kStep;          the step as it is added
//   static Value integrand(double x);       f at a double abscissa (float or long double)
//   static double start();                  s = f(0) at the start of a repetition
template <typename Variant>
double kernel() {
    double s = 0.0;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const double h = Variant::kStep;
        s = Variant::start();
        // An opaque start keeps the first pass's sines from being folded.
        double x = opaque(0.0);
        for (;;) {
            const double x_odd = x + h;
            const auto v_odd = Variant::integrand(x_odd);
            const double t = static_cast<double>(static_cast<long double>(s) + 4.0L * static_cast<long double>(v_odd));
            const double x_even = x_odd + h;
            const auto v_even = Variant::integrand(x_even);
            if (static_cast<long double>(x_even) + kEpsilon >= 1.0L) {
                s = t + static_cast<double>(v_even);
                break;
            }
            s = static_cast<double>(static_cast<long double>(t) + 2.0L * static_cast<long double>(v_even));
            x = x_even;
        }
    }
    return s;
}

}  // namespace covlog::bench::sinquad

#endif
