// curvelen in tunable form: one source for every precision assignment of the
// arc-length kernel. Each quantity below is one row of the family's variant
// table; its default is the reference precision, and the landmark file
// curvelen.landmarks gives the assignments of ref, a, b and c.
#include <math.h>

#include "covtune.h"
#include "harness.h"
#include "tunable_math.h"

namespace {

using covlog::bench::opaque;
namespace tunable = covlog::bench::tunable;

// pi^: float is acosf(-1), called in every repetition as the tuned programs
// do; double and extended are the nearest constants.
using Pi = COVTUNE_T(pi, double);
// The step pi^/1,000,000, divided in this precision.
using Step = COVTUNE_T(h, long double);
// h * h.
using StepSquared = COVTUNE_T(h2, long double);
// x = i * h.
using Abscissa = COVTUNE_T(x, long double);
// 2^k * x, formed in this precision (exact but for a narrowing of x) and
// handed to the sine in the sine's.
using Argument = COVTUNE_T(arg, long double);
// sinf, sin or sinl.
using Sine = COVTUNE_T(sine, double);
// The sine times 2^-k: exact, but for a narrowing of the sine.
using Term = COVTUNE_T(term, long double);
// The running sum inside f, which starts at x, and y = f(x).
using Curve = COVTUNE_T(y, long double);
using PreviousCurve = COVTUNE_T(yp, long double);
// y - y_prev, its square and the sum with h^2: q.
using Chord = COVTUNE_T(q, long double);
// The square root of q, taken in this precision.
using Root = COVTUNE_T(r, double);
// s and s + r, the value handed to the harness.
using Sum = COVTUNE_T(s, long double);

constexpr int kChords = 1000000;
constexpr int kRepetitions = COVTUNE_REPETITIONS(10);

// The double nearest pi, 3.141592653589793116, and the extended value
// nearest pi, 3.14159265358979323851.
constexpr double kPiDouble = 0x1.921fb54442d18p+1;
constexpr long double kPiExtended = 0xc.90fdaa22168c235p-2L;
static_assert(kPiExtended == 3.14159265358979323846264338327950288L);

Step step() {
    if constexpr (tunable::is_float<Pi>) {
        const float pi = acosf(opaque(-1.0f));
        return static_cast<Step>(pi) / static_cast<Step>(1000000);
    } else if constexpr (tunable::is_extended<Pi>) {
        return static_cast<Step>(kPiExtended) / static_cast<Step>(1000000);
    } else {
        return static_cast<Step>(kPiDouble) / static_cast<Step>(1000000);
    }
}

inline Sine sine(Abscissa x, Argument two_to_k) {
    return tunable::sine(static_cast<Sine>(static_cast<Argument>(x) * two_to_k));
}

inline Curve add_term(Curve t, Sine sine_value, Term two_to_minus_k) {
    return t + static_cast<Curve>(static_cast<Term>(sine_value) * two_to_minus_k);
}

// The five sines are taken before the sum begins, which changes no operation
// and no operand: the terms are still added one at a time, in order, to a
// sum that starts at x. In extended, g++ then keeps the sum on the x87 stack
// instead of storing and reloading it around every call.
inline Curve curve(Abscissa x) {
    const Sine s1 = sine(x, 2);
    const Sine s2 = sine(x, 4);
    const Sine s3 = sine(x, 8);
    const Sine s4 = sine(x, 16);
    const Sine s5 = sine(x, 32);
    Curve t = static_cast<Curve>(x);
    t = add_term(t, s1, 0.5);
    t = add_term(t, s2, 0.25);
    t = add_term(t, s3, 0.125);
    t = add_term(t, s4, 0.0625);
    t = add_term(t, s5, 0.03125);
    return t;
}

Sum kernel() {
    Sum s = 0;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const Step h = step();
        const StepSquared h2 = static_cast<StepSquared>(h) * static_cast<StepSquared>(h);
        s = 0;
        PreviousCurve y_prev = 0;
        // An opaque first index keeps the first chord's sines from being
        // folded to constants where the step is one.
        for (int i = opaque(1); i <= kChords; ++i) {
            const Abscissa x = static_cast<Abscissa>(i) * static_cast<Abscissa>(h);
            const Curve y = curve(x);
            const Chord dy = static_cast<Chord>(y) - static_cast<Chord>(y_prev);
            const Chord q = dy * dy + static_cast<Chord>(h2);
            const Root r = tunable::square_root(static_cast<Root>(q));
            s = s + static_cast<Sum>(r);
            y_prev = static_cast<PreviousCurve>(y);
        }
    }
    return s;
}

}  // namespace

int main() { return covlog::bench::run_benchmark(kernel); }
