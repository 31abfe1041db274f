/*
 * example_c: the harmonic number H(n) = 1 + 1/2 + ... + 1/n summed in float,
 * double and extended precision, each judged against a specification.
 *
 * It records a specification (the extended sum as the ideal value, with an
 * absolute tolerance), logs each precision's result and checks it. The
 * library prints each verdict; the files log.cov, spec.cov, sat.cov and
 * sat_<precision>.cov are left in the current directory.
 */
#include <stdio.h>

#include "covlog.h"

enum { kTerms = 1000000 };

static float harmonic_float(void) {
    float s = 0.0f;
    for (int k = 1; k <= kTerms; ++k) s += 1.0f / (float)k;
    return s;
}

static double harmonic_double(void) {
    double s = 0.0;
    for (int k = 1; k <= kTerms; ++k) s += 1.0 / (double)k;
    return s;
}

static long double harmonic_extended(void) {
    long double s = 0.0L;
    for (int k = 1; k <= kTerms; ++k) s += 1.0L / (long double)k;
    return s;
}

int main(void) {
    const long double ideal = harmonic_extended();
    const long double delta = 1e-9L;
    const struct {
        const char *name;
        long double value;  /* every value crosses the library as extended */
    } results[] = {
        {"float", harmonic_float()},
        {"double", harmonic_double()},
        {"extended", ideal},
    };

    printf("H(%d) in three precisions, judged against the extended sum\n", kTerms);
    printf("ideal %.21Lg, tolerance %.1Lg\n", ideal, delta);
    cov_spec_log("spec.cov", 1, delta, ideal);

    for (int i = 0; i < 3; ++i) {
        /* The checker reads the newest value line of the result log. */
        cov_log("result", "log.cov", 1, results[i].value);
        printf("%-8s %.21Lg  off by %.3Lg, within tolerance: ", results[i].name, results[i].value,
               results[i].value > ideal ? results[i].value - ideal : ideal - results[i].value);
        cov_check_par("log.cov", "spec.cov", 1, results[i].name);  /* prints true or false */
    }
    return 0;
}
