// sinquad in tunable form: one source for every precision assignment of the
// Simpson kernel. Each quantity below is one row of the family's variant
// table; its default is the reference precision, and the landmark file
// sinquad.landmarks gives the assignments of ref, a, b and c.
#include <math.h>

#include "covtune.h"
#include "harness.h"
#include "tunable_math.h"

namespace {

using covlog::bench::opaque;
namespace tunable = covlog::bench::tunable;

// pi^: float is acosf(-1), called afresh at every evaluation of f (f(0)
// included) as in variant a; double and extended are the nearest constants.
using Pi = COVTUNE_T(pi, double);
// The step: the nearest constant of this precision to 5e-7.
using Step = COVTUNE_T(h, long double);
// x, x_o = x + h and x_e = x_o + h.
using Abscissa = COVTUNE_T(x, long double);
// The abscissa as f takes it: narrowed to this precision on entry.
using Narrowed = COVTUNE_T(xf, long double);
// pi^ * abscissa, formed in this precision and handed to the sine in the
// sine's.
using Product = COVTUNE_T(prod, long double);
// sinf, sin or sinl.
using Sine = COVTUNE_T(sine, double);
// The result of f, v_o and v_e.
using Value = COVTUNE_T(fv, double);
// 4 * v_o, 2 * v_e and the in-loop additions t = s + 4 v_o, s = t + 2 v_e,
// formed in this precision and then rounded to the sum's.
using Accumulation = COVTUNE_T(acc, long double);
// s and t, the value handed to the harness.
using Sum = COVTUNE_T(s, long double);
// The last addition t + v_e of a repetition.
using LastSum = COVTUNE_T(last, long double);

constexpr int kRepetitions = COVTUNE_REPETITIONS(50);

// The float, double and extended values nearest 5e-7 (bits 350637BD,
// 3EA0C6F7A0B5ED8D; token B6696CAF05BD3786EA3F).
constexpr float kStepFloat = 0x1.0c6f7ap-21f;
constexpr double kStepDouble = 0x1.0c6f7a0b5ed8dp-21;
constexpr long double kStepExtended = 0x8.637bd05af6c69b6p-24L;
static_assert(kStepFloat == 5e-7f && kStepDouble == 5e-7 && kStepExtended == 5e-7L);

// The double and extended values nearest pi.
constexpr double kPiDouble = 0x1.921fb54442d18p+1;
constexpr long double kPiExtended = 0xc.90fdaa22168c235p-2L;
static_assert(kPiExtended == 3.14159265358979323846264338327950288L);

// The double nearest 1e-26, held in extended: below half an ulp of any x_e,
// so x_e + eps >= 1 decides as x_e >= 1 would.
constexpr long double kEpsilon = static_cast<long double>(0x1.8c240c4aecb14p-87);
static_assert(kEpsilon == static_cast<long double>(1e-26));

constexpr Step step() {
    if constexpr (tunable::is_float<Step>) {
        return kStepFloat;
    } else if constexpr (tunable::is_extended<Step>) {
        return kStepExtended;
    } else {
        return kStepDouble;
    }
}

inline Pi pi() {
    if constexpr (tunable::is_float<Pi>) {
        return acosf(opaque(-1.0f));
    } else if constexpr (tunable::is_extended<Pi>) {
        return kPiExtended;
    } else {
        return kPiDouble;
    }
}

inline Value integrand(Abscissa x) {
    const Narrowed narrowed = static_cast<Narrowed>(x);
    const Product product = static_cast<Product>(pi()) * static_cast<Product>(narrowed);
    return static_cast<Value>(tunable::sine(static_cast<Sine>(product)));
}

// s = f(0) = 0 at the start of a repetition; evaluated like every other point
// where pi^ comes from acosf, a constant elsewhere.
inline Sum start() {
    if constexpr (tunable::is_float<Pi>) {
        return static_cast<Sum>(integrand(0));
    } else {
        return 0;
    }
}

inline Sum accumulate(Sum s, Accumulation weight, Value v) {
    return static_cast<Sum>(static_cast<Accumulation>(s) + weight * static_cast<Accumulation>(v));
}

Sum kernel() {
    Sum s = 0;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const Step h = step();
        s = start();
        // An opaque start keeps the first pass's sines from being folded.
        Abscissa x = opaque(static_cast<Abscissa>(0));
        for (;;) {
            // Both values are taken before t is formed: the same operations
            // on the same operands, and g++ need not store and reload an
            // extended sum around a call.
            const Abscissa x_odd = x + static_cast<Abscissa>(h);
            const Value v_odd = integrand(x_odd);
            const Abscissa x_even = x_odd + static_cast<Abscissa>(h);
            const Value v_even = integrand(x_even);
            const Sum t = accumulate(s, 4, v_odd);
            if (static_cast<long double>(x_even) + kEpsilon >= 1.0L) {
                s = static_cast<Sum>(static_cast<LastSum>(t) + static_cast<LastSum>(v_even));
                break;
            }
            s = accumulate(t, 2, v_even);
            x = x_even;
        }
    }
    return s;
}

}  // namespace

int main() { return covlog::bench::run_benchmark(kernel); }
