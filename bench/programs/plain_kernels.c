/* The eight kernels written plainly in C, the yardstick for the programs'
 * speed: built with gcc -O2 -ffp-contract=off, nothing else. Where a kernel
 * calls acosf(-1), the argument is read from a volatile, the ordinary C way of
 * keeping a call on a constant at run time. Nothing else stops gcc: it
 * folds the sines of the first chord or pass of a repetition at compile time
 * (50 or 100 calls fewer per run, nothing measurable), which the programs
 * must not do.
 *
 *   plain_kernels PROGRAM    prints "NANOSECONDS TOKEN" for one kernel run */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Runs one kernel chosen by name, times it with the monotonic clock and prints the elapsed
   nanoseconds followed by the bytes of the result. The curvelen kernels add up a million chord
   lengths along a curve, and the sinquad kernels add up weighted sines from 0 to 1. Each
   repetition starts its sum again from the beginning, so the value returned is that of the last
   repetition and the repetitions only lengthen the timed work. The ref forms work in long double,
   the others mix double and float, and main widens every result to long double so that one
   printing path serves them all. */
static volatile float minus_one = -1.0f;

static long double curve_ref(long double x) {
    long double t = x;
    t = t + (long double)sin((double)(x * 2.0L)) / 2.0L;
    t = t + (long double)sin((double)(x * 4.0L)) / 4.0L;
    t = t + (long double)sin((double)(x * 8.0L)) / 8.0L;
    t = t + (long double)sin((double)(x * 16.0L)) / 16.0L;
    t = t + (long double)sin((double)(x * 32.0L)) / 32.0L;
    return t;
}

static long double curvelen_ref(void) {
    const long double h = 0xd.2d4269c03a3ec03p-22L, h2 = 0xa.da0bf27ee31a6ddp-40L;
    long double s = 0.0L;
    for (int rep = 0; rep < 10; ++rep) {
        long double y_prev = 0.0L;
        s = 0.0L;
        /* y_prev holds the curve at the previous point, so each pass adds one chord; h2 is the
           square of the step h, about 9.87e-12 for h of about 3.14e-6. */
        for (int i = 1; i <= 1000000; ++i) {
            long double x = (long double)i * h;
            long double y = curve_ref(x);
            long double dy = y - y_prev;
            s = s + (long double)sqrt((double)(dy * dy + h2));
            y_prev = y;
        }
    }
    return s;
}

static double curve_tuned(double x) {
    double t = x;
    /* The factors are exact powers of two, so multiplying by 0.5 gives the same bits as dividing
       by 2.0. */
    t = t + sin(x * 2.0) * 0.5;
    t = t + sin(x * 4.0) * 0.25;
    t = t + sin(x * 8.0) * 0.125;
    t = t + sin(x * 16.0) * 0.0625;
    t = t + sin(x * 32.0) * 0.03125;
    return t;
}

static double curvelen_tuned(int divide_in_double) {
    double s = 0.0;
    for (int rep = 0; rep < 10; ++rep) {
        float pi = acosf(minus_one);
        /* With the flag set, pi is widened first and divided in double; without it, the quotient
           is rounded to float before it is widened, which gives a slightly different h. */
        double h = divide_in_double ? (double)pi / 1000000.0 : (double)(pi / 1000000.0f);
        double h2 = h * h, y_prev = 0.0;
        s = 0.0;
        for (int i = 1; i <= 1000000; ++i) {
            double x = (double)i * h;
            double y = curve_tuned(x);
            double dy = y - y_prev;
            s = s + (double)sqrtf((float)(dy * dy + h2));
            y_prev = y;
        }
    }
    return s;
}

static const long double eps = 0x1.8c240c4aecb14p-87;

static long double sinquad_ref(void) {
    const long double pi = 0x1.921fb54442d18p+1, h = 0x8.637bd05af6c69b6p-24L;
    long double s = 0.0L;
    for (int rep = 0; rep < 50; ++rep) {
        long double x = 0.0L;
        s = 0.0L;
        for (;;) {
            long double xo = x + h;
            double vo = sin((double)(pi * xo));
            long double t = s + 4.0L * (long double)vo;
            long double xe = xo + h;
            double ve = sin((double)(pi * xe));
            /* The end test comes before the sum is updated because the last point has weight 1,
               while inner even points have weight 2. */
            if (xe + eps >= 1.0L) { s = t + (long double)ve; break; }
            s = t + 2.0L * (long double)ve;
            x = xe;
        }
    }
    return s;
}

static float f_a(double x) { return sinf(acosf(minus_one) * (float)x); }
static float f_b(double x) { return sinf((float)(x * 0x1.921fb54442d18p+1)); }
/* Here x is rounded to float before the double product, whereas f_b rounds just once, after the
   product. */
static float f_c(double x) { return sinf((float)((double)(float)x * 0x1.921fb54442d18p+1)); }

static double sinquad_tuned(float (*f)(double), double h, int evaluate_f0) {
    double s = 0.0;
    for (int rep = 0; rep < 50; ++rep) {
        double x = 0.0;
        s = evaluate_f0 ? (double)f(0.0) : 0.0;
        for (;;) {
            double xo = x + h;
            float vo = f(xo);
            /* The long double constant makes the addition run in extended precision, and the cast
               then rounds the sum to double on each step. */
            double t = (double)((long double)s + 4.0L * (long double)vo);
            double xe = xo + h;
            float ve = f(xe);
            if ((long double)xe + eps >= 1.0L) { s = t + (double)ve; break; }
            s = (double)((long double)t + 2.0L * (long double)ve);
            x = xe;
        }
    }
    return s;
}

static double sinquad_a(void) { return sinquad_tuned(f_a, 0x1.0c6f7ap-21, 1); }
static double sinquad_b(void) { return sinquad_tuned(f_b, 0x1.0c6f7a0b5ed8dp-21, 0); }
static double sinquad_c(void) { return sinquad_tuned(f_c, 0x1.0c6f7ap-21, 0); }

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: plain_kernels PROGRAM\n");
        return 2;
    }
    const char *p = argv[1];
    long double r;
    /* The name comparisons fall inside the timed span, a few strcmp calls against at least 50
       million sines. */
    long long t0 = now_ns();
    if (strcmp(p, "curvelen_ref") == 0) r = curvelen_ref();
    else if (strcmp(p, "curvelen_a") == 0 || strcmp(p, "curvelen_b") == 0) r = curvelen_tuned(0);
    else if (strcmp(p, "curvelen_c") == 0) r = curvelen_tuned(1);
    else if (strcmp(p, "sinquad_ref") == 0) r = sinquad_ref();
    else if (strcmp(p, "sinquad_a") == 0) r = sinquad_a();
    else if (strcmp(p, "sinquad_b") == 0) r = sinquad_b();
    else if (strcmp(p, "sinquad_c") == 0) r = sinquad_c();
    else {
        fprintf(stderr, "plain_kernels: unknown program '%s'\n", p);
        return 2;
    }
    long long t1 = now_ns();
    unsigned char image[16];
    memcpy(image, &r, sizeof r);
    printf("%lld ", t1 - t0);
    /* An x87 long double has 10 value bytes and the rest is padding, so only those are printed,
       lowest first: 1.0 gives 0000000000000080FF3F. */
    for (int i = 0; i < 10; ++i) printf("%02X", image[i]);
    printf("\n");
    return 0;
}
