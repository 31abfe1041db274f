/* Preloaded into a benchmark program, counts its calls of sin, sinf and acosf
 * and writes them, at exit, to the file named by COVLOG_CALL_COUNTS (standard
 * error if unset) as lines "NAME COUNT". Calls that the compiler folded or
 * hoisted never reach it, so the counts show what really runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static double (*real_sin)(double);
static float (*real_sinf)(float);
static float (*real_acosf)(float);
static unsigned long long sin_calls, sinf_calls, acosf_calls;

static void *next_definition(const char *name) {
    void *f = dlsym(RTLD_NEXT, name);
    if (f == NULL) {
        fprintf(stderr, "call_counter: cannot find %s: %s\n", name, dlerror());
        abort();
    }
    return f;
}

__attribute__((constructor)) static void resolve(void) {
    real_sin = (double (*)(double))next_definition("sin");
    real_sinf = (float (*)(float))next_definition("sinf");
    real_acosf = (float (*)(float))next_definition("acosf");
}

double sin(double x) {
    ++sin_calls;
    return real_sin(x);
}

float sinf(float x) {
    ++sinf_calls;
    return real_sinf(x);
}

float acosf(float x) {
    ++acosf_calls;
    return real_acosf(x);
}

__attribute__((destructor)) static void report(void) {
    const char *path = getenv("COVLOG_CALL_COUNTS");
    FILE *out = path != NULL ? fopen(path, "w") : stderr;
    if (out == NULL) {
        perror("call_counter: cannot open COVLOG_CALL_COUNTS");
        return;
    }
    fprintf(out, "sin %llu\nsinf %llu\nacosf %llu\n", sin_calls, sinf_calls, acosf_calls);
    if (out != stderr) fclose(out);
}
