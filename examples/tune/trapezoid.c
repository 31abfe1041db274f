/*
 * The trapezoid rule for the integral of exp(-x^2) over [0, 2] with
 * 1,000,000 sub-intervals, in tunable form: three quantities, the abscissa
 * x = i * h (with the step), the integrand's value (exp is taken in its
 * precision) and the accumulator. Built with no
 * configuration, everything is double: the reference.
 *
 * It follows the protocol covrun runs through covtune.h: the kernel timed
 * on the monotonic clock, the result logged to log.cov and checked against
 * spec.cov, the kernel's nanoseconds in score.cov.
 */
#include <tgmath.h>

#include "covtune.h"

typedef COVTUNE_T(x, double) abscissa;
typedef COVTUNE_T(fx, double) value;
typedef COVTUNE_T(acc, double) accumulator;

/* Read once per repetition, so that no repetition is computed at compile
 * time or merged with another. */
static volatile int intervals = 1000000;

/* exp of the precision of the value: <tgmath.h> picks it by the argument. */
static value integrand(abscissa x) { return exp((value)(-x * x)); }

static accumulator trapezoid(void) {
    const int n = intervals;
    const abscissa h = (abscissa)2 / (abscissa)n;
    accumulator sum = (accumulator)integrand(0) / 2;
    for (int i = 1; i < n; ++i) sum += (accumulator)integrand((abscissa)i * h);
    sum += (accumulator)integrand(2) / 2;
    return sum * (accumulator)h;
}

int main(void) {
    accumulator result = 0;
    const int64_t start = covtune_start();
    for (int repetition = 0; repetition < COVTUNE_REPETITIONS(20); ++repetition) result = trapezoid();
    return covtune_finish1(start, (long double)result);
}
