/* The floor of a benchmark program's kernel: the same maths-library calls,
 * with the same arguments and in the same order, and nothing else. The
 * arguments are computed exactly as the kernel computes them, a chunk at a
 * time outside the timed region; only the calls over each chunk are timed,
 * and the chunk times are summed. Built with gcc -O2 -ffp-contract=off.
 *
 *   floor_calls PROGRAM    prints the nanoseconds spent in the calls */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

enum { kChunk = 1 << 16 };

static double dargs[kChunk];
static float fargs[kChunk];

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Zero-cost barriers: the call is made, its result is not used. */
static inline float opaque_f(float v) { __asm__ volatile("" : "+x"(v)); return v; }
static inline void use_d(double v) { __asm__ volatile("" : : "x"(v)); }
static inline void use_f(float v) { __asm__ volatile("" : : "x"(v)); }

static long long time_sin(int n) {
    long long t0 = now_ns();
    for (int j = 0; j < n; ++j) use_d(sin(dargs[j]));
    return now_ns() - t0;
}

static long long time_sinf(int n) {
    long long t0 = now_ns();
    for (int j = 0; j < n; ++j) use_f(sinf(fargs[j]));
    return now_ns() - t0;
}

/* sinquad_a: acosf(-1) before every sine. */
static long long time_acosf_sinf(int n) {
    long long t0 = now_ns();
    for (int j = 0; j < n; ++j) {
        use_f(acosf(opaque_f(-1.0f)));
        use_f(sinf(fargs[j]));
    }
    return now_ns() - t0;
}

/* The float pi the kernels get from acosf(-1), whatever this libm returns. */
static float pi_from_acosf(void) { return acosf(opaque_f(-1.0f)); }

static long long time_acosf(void) {
    long long t0 = now_ns();
    use_f(acosf(opaque_f(-1.0f)));
    return now_ns() - t0;
}

/* curvelen: 5 sines per chord, 10^6 chords, 10 repetitions. */
static long long curvelen(int variant) { /* 0 ref, 1 a/b, 2 c */
    const long double h_ref = 0xd.2d4269c03a3ec03p-22L;
    const float pi = pi_from_acosf();
    const double h = variant == 1 ? (double)(pi / 1000000.0f) : (double)pi / 1000000.0;
    enum { kChordsPerChunk = kChunk / 5 };
    long long total = 0;
    for (int rep = 0; rep < 10; ++rep) {
        if (variant != 0) total += time_acosf();
        for (int first = 1; first <= 1000000; first += kChordsPerChunk) {
            int n = 0;
            for (int i = first; i < first + kChordsPerChunk && i <= 1000000; ++i) {
                if (variant == 0) {
                    long double x = (long double)i * h_ref;
                    dargs[n++] = (double)(x * 2.0L);
                    dargs[n++] = (double)(x * 4.0L);
                    dargs[n++] = (double)(x * 8.0L);
                    dargs[n++] = (double)(x * 16.0L);
                    dargs[n++] = (double)(x * 32.0L);
                } else {
                    double x = (double)i * h;
                    dargs[n++] = x * 2.0;
                    dargs[n++] = x * 4.0;
                    dargs[n++] = x * 8.0;
                    dargs[n++] = x * 16.0;
                    dargs[n++] = x * 32.0;
                }
            }
            total += time_sin(n);
        }
    }
    return total;
}

/* sinquad: the abscissae advance exactly as in the kernel; two sines per
 * pass, 50 repetitions; a also evaluates f(0) and calls acosf every time. */
static const long double eps = 0x1.8c240c4aecb14p-87;
static const double pi_d = 0x1.921fb54442d18p+1;

static long long sinquad_ref(void) {
    const long double pi = pi_d, h = 0x8.637bd05af6c69b6p-24L;
    long long total = 0;
    for (int rep = 0; rep < 50; ++rep) {
        long double x = 0.0L;
        int done = 0;
        while (!done) {
            int n = 0;
            while (!done && n < kChunk) {
                long double xo = x + h, xe = xo + h;
                dargs[n++] = (double)(pi * xo);
                dargs[n++] = (double)(pi * xe);
                done = xe + eps >= 1.0L;
                x = xe;
            }
            total += time_sin(n);
        }
    }
    return total;
}

static long long sinquad_tuned(char variant) {
    const double h = variant == 'b' ? 0x1.0c6f7a0b5ed8dp-21 : (double)0x1.0c6f7ap-21f;
    const float pi_f = pi_from_acosf();
    long long total = 0;
    for (int rep = 0; rep < 50; ++rep) {
        double x = 0.0;
        int done = 0, n = 0;
        if (variant == 'a') fargs[n++] = pi_f * 0.0f; /* f(0) */
        while (!done) {
            while (!done && n < kChunk) {
                double xo = x + h, xe = xo + h;
                switch (variant) {
                case 'a':
                    fargs[n++] = pi_f * (float)xo;
                    fargs[n++] = pi_f * (float)xe;
                    break;
                case 'b':
                    fargs[n++] = (float)(xo * pi_d);
                    fargs[n++] = (float)(xe * pi_d);
                    break;
                default:
                    fargs[n++] = (float)((double)(float)xo * pi_d);
                    fargs[n++] = (float)((double)(float)xe * pi_d);
                }
                done = (long double)xe + eps >= 1.0L;
                x = xe;
            }
            total += variant == 'a' ? time_acosf_sinf(n) : time_sinf(n);
            n = 0;
        }
    }
    return total;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_calls PROGRAM\n");
        return 2;
    }
    const char *p = argv[1];
    long long ns;
    if (strcmp(p, "curvelen_ref") == 0) ns = curvelen(0);
    else if (strcmp(p, "curvelen_a") == 0 || strcmp(p, "curvelen_b") == 0) ns = curvelen(1);
    else if (strcmp(p, "curvelen_c") == 0) ns = curvelen(2);
    else if (strcmp(p, "sinquad_ref") == 0) ns = sinquad_ref();
    else if (strcmp(p, "sinquad_a") == 0) ns = sinquad_tuned('a');
    else if (strcmp(p, "sinquad_b") == 0) ns = sinquad_tuned('b');
    else if (strcmp(p, "sinquad_c") == 0) ns = sinquad_tuned('c');
    else {
        fprintf(stderr, "floor_calls: unknown program '%s'\n", p);
        return 2;
    }
    printf("%lld\n", ns);
    return 0;
}
