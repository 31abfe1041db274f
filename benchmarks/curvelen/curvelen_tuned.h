// The curvelen kernel of the tuned variants a, b and c: the curve, x, the
// differences and the sums in double, the square root in float. The variants
// differ only in how they form the step from acosf(-1).
#ifndef COVLOG_BENCHMARKS_CURVELEN_TUNED_H
#define COVLOG_BENCHMARKS_CURVELEN_TUNED_H

#include <math.h>

#include "fp_discipline.h"

namespace covlog::bench::curvelen {

constexpr int kChords = 1000000;
constexpr int kRepetitions = 10;

// sin(2^k x) * 2^-k, all in double.
inline double term(double x, double two_to_k, double two_to_minus_k) {
    return sin(x * two_to_k) * two_to_minus_k;
}

inline double curve(double x) {
    double t = x;
    t = t + term(x, 2.0, 0.5);
    t = t + term(x, 4.0, 0.25);
    t = t + term(x, 8.0, 0.125);
    t = t + term(x, 16.0, 0.0625);
    t = t + term(x, 32.0, 0.03125);
    return t;
}

// make_step() runs once per repetition and returns h in double.
template <typename MakeStep>
double kernel(MakeStep make_step) {
    double s = 0.0;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const double h = make_step();
        const double h2 = h * h;
        s = 0.0;
        double y_prev = 0.0;
        // As h is not known at compile time here, nothing can be folded.
        for (int i = 1; i <= kChords; ++i) {
            const double x = static_cast<double>(i) * h;
            const double y = curve(x);
            const double dy = y - y_prev;
            const double q = dy * dy + h2;
            const float r = sqrtf(static_cast<float>(q));
            s = s + static_cast<double>(r);
            y_prev = y;
        }
    }
    return s;
}

}  // namespace covlog::bench::curvelen

#endif
