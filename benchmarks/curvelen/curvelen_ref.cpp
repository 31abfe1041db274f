// curvelen, reference precision: the curve and the sums in extended, the
// double sine, the double square root, a step fixed at compile time.
#include <math.h>

#include "harness.h"

namespace {

// The double nearest pi divided by 1,000,000 in extended: not the extended
// value nearest pi/1,000,000. Token 03ECA3039C26D4D2EC3F.
constexpr long double kStep = 0xd.2d4269c03a3ec03p-22L;
// kStep * kStep in extended. Token DDA631EE27BFA0ADDA3F.
constexpr long double kStepSquared = 0xa.da0bf27ee31a6ddp-40L;
static_assert(kStep == static_cast<long double>(0x1.921fb54442d18p+1) / 1000000.0L);
static_assert(kStepSquared == kStep * kStep);

constexpr int kChords = 1000000;
constexpr int kRepetitions = 10;

// sin(2^k x): the argument formed in extended and narrowed to double.
inline double sine(long double x, long double two_to_k) {
    return sin(static_cast<double>(x * two_to_k));
}

// The five sines are taken before the sum begins, which changes no operation
// and no operand: the terms, each the sine widened and divided by 2^k in
// extended, are still added one at a time, in order, to a sum that starts at
// x. Written this way g++ keeps the sum on the x87 stack instead of storing
// and reloading it around every call, which costs a fifth of the speed.
inline long double curve(long double x) {
    const double s1 = sine(x, 2.0L);
    const double s2 = sine(x, 4.0L);
    const double s3 = sine(x, 8.0L);
    const double s4 = sine(x, 16.0L);
    const double s5 = sine(x, 32.0L);
    long double t = x;
    t = t + static_cast<long double>(s1) / 2.0L;
    t = t + static_cast<long double>(s2) / 4.0L;
    t = t + static_cast<long double>(s3) / 8.0L;
    t = t + static_cast<long double>(s4) / 16.0L;
    t = t + static_cast<long double>(s5) / 32.0L;
    return t;
}

long double kernel() {
    long double s = 0.0L;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const long double h = kStep;
        const long double h2 = kStepSquared;
        s = 0.0L;
        long double y_prev = 0.0L;
        // An opaque first index keeps the first chord's sines from being
        // folded to constants at compile time.
        for (int i = covlog::bench::opaque(1); i <= kChords; ++i) {
            const long double x = static_cast<long double>(i) * h;
            const long double y = curve(x);
            const long double dy = y - y_prev;
            const long double q = dy * dy + h2;
            const double r = sqrt(static_cast<double>(q));
            s = s + static_cast<long double>(r);
            y_prev = y;
        }
    }
    return s;
}

}  // namespace

extern "C" long double fun(long double x) { return curve(x); }

int main() { return covlog::bench::run_benchmark(kernel); }
