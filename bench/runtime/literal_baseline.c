/*
 * literal_baseline.c - see literal_baseline.h. Written for clarity of
 * correspondence, not for speed: each step below is one step of the
 * algorithm it mirrors. The only additions are guards against a file that
 * cannot be opened, so that a benchmark run never crashes on one.
 */
#include "literal_baseline.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Writes values as hexadecimal tokens and checks a result log against a specification, using plain
   stdio throughout. A token is the first 10 bytes of a long double in memory order, two digits
   each, and a section is an optional header line followed by one line of tokens. The writers
   append sections; the checker reads the log, then the specification, keeps the last values it
   finds, compares them and reports true or false. Functions whose names end in an underscore take
   their arguments by address and use fixed file names. */
#define LIT_LINE_SIZE 1000000
#define LIT_DELTA_LINE_SIZE 80

void lit_cov_serialize(unsigned char *dest, int32_t len, long double value) {
    /* The bytes are copied in memory order, so len must not exceed the size of a long double. */
    const unsigned char *image = (const unsigned char *)&value;
    for (int32_t i = 0; i < len; i++) dest[i] = image[i];
}

long double lit_cov_deserialize(const char *text, int32_t len) {
    long double value = 0.0L;
    unsigned char *image = (unsigned char *)&value;
    if (len <= 0) return 0.0L;
    /* Clearing the whole object also clears its padding, and leaves zero in any byte that a short
       len does not reach. */
    memset(&value, 0, sizeof value);
    for (int32_t i = 0; i < len; i++) {
        unsigned int byte = 0;
        /* Each step takes at most two digits at a fixed offset, so the text must hold 2 * len of
           them; whatever follows, such as a line feed, is not looked at. */
        sscanf(text + 2 * i, "%2x", &byte);
        image[i] = (unsigned char)(byte & 0xFF);
    }
    return value;
}

static void lit_put_token(FILE *f, long double value) {
    unsigned char image[10];
    lit_cov_serialize(image, 10, value);
    for (int i = 0; i < 10; i++) fprintf(f, "%02X", image[i]);
}

/* Terminated spacing: a token and a space for every value. */
static void lit_log_list(const char *name, const char *path, int32_t count, va_list ap, int by_address) {
    /* Append mode lets repeated calls build up a file of many sections. */
    FILE *f = fopen(path, "a");
    if (f == NULL) return;
    if (name[0] != '\0') fprintf(f, "#%s\n", name);
    for (int32_t i = 0; i < count; i++) {
        /* The flag must match what the caller passed: reading a pointer as a long double, or the
           reverse, is undefined. */
        long double v = by_address ? *va_arg(ap, const long double *) : va_arg(ap, long double);
        lit_put_token(f, v);
        fprintf(f, " ");
    }
    fprintf(f, "\n");
    fclose(f);
}

void lit_cov_log(const char *name, const char *path, int32_t count, ...) {
    va_list ap;
    va_start(ap, count);
    lit_log_list(name, path, count, ap, 0);
    va_end(ap);
}

void lit_cov_log_(const int32_t *count, ...) {
    int32_t n = *count;
    va_list ap;
    va_start(ap, count);
    lit_log_list("result", "log.cov", n, ap, 1);
    va_end(ap);
}

/* Separated spacing: a space before every token but the first. */
void lit_cov_arr_log(const long double *values, int32_t count, const char *name, const char *path) {
    FILE *f = fopen(path, "a");
    if (f == NULL) return;
    if (name[0] != '\0') fprintf(f, "#%s\n", name);
    for (int32_t i = 0; i < count; i++) {
        if (i > 0) fprintf(f, " ");
        lit_put_token(f, values[i]);
    }
    fprintf(f, "\n");
    fclose(f);
}

void lit_cov_arr_log_(const long double *const *values, const int32_t *count) {
    lit_cov_arr_log(*values, *count, "result", "log.cov");
}

void lit_cov_spec_log(const char *path, int32_t count, long double delta, ...) {
    va_list ap;
    va_start(ap, delta);
    /* The ideal section has to come before its delta, because the checker resets delta to zero at
       each ideal header; in the other order only exact matches would pass. */
    lit_log_list("ideal", path, count, ap, 0);
    va_end(ap);
    lit_cov_log("delta", path, 1, delta);
}

void lit_cov_spec_log_(const long double *delta, const int32_t *count, ...) {
    long double d = *delta;
    int32_t n = *count;
    va_list ap;
    va_start(ap, count);
    lit_log_list("ideal", "spec.cov", n, ap, 1);
    va_end(ap);
    lit_cov_log("delta", "spec.cov", 1, d);
}

void lit_cov_arr_spec_log(const char *path, int32_t count, const long double *values, long double delta) {
    lit_cov_arr_log(values, count, "ideal", path);
    lit_cov_log("delta", path, 1, delta);
}

void lit_cov_arr_spec_log_(const long double *delta, const int32_t *count, const long double *const *values) {
    lit_cov_arr_log(*values, *count, "ideal", "spec.cov");
    lit_cov_log("delta", "spec.cov", 1, *delta);
}

/* Splits the line at spaces and decodes tokens into entries 0, 1, ... while
 * the index is below the count; later tokens are split off but not decoded. */
static void lit_take_tokens(char *line, long double *entries, int32_t count) {
    int32_t index = 0;
    for (char *token = strtok(line, " "); token != NULL; token = strtok(NULL, " ")) {
        /* Terminated spacing leaves the line feed as a last token of its own. When count values
           precede it, index has already reached count and it is not decoded. */
        if (index < count) {
            entries[index] = lit_cov_deserialize(token, 10);
            index++;
        }
    }
}

static int lit_compare(const long double *logged, const long double *ideal, int32_t count, long double delta,
                       int reject_nan_inf) {
    for (int32_t i = 0; i < count; i++) {
        if (reject_nan_inf && (isnan(logged[i]) || isinf(logged[i]))) return 0;
        /* Subtracting the smaller from the larger gives the absolute difference, and a difference
           equal to delta passes. When NaN is not rejected above, it makes diff NaN, the test below
           is false and the entry passes. */
        long double diff = logged[i] > ideal[i] ? logged[i] - ideal[i] : ideal[i] - logged[i];
        if (diff > delta) return 0;
    }
    return 1;
}

static void lit_check(const char *log_path, const char *spec_path, int32_t count, int reject_nan_inf,
                      const char *verdict_path) {
    /* At least one slot is requested, because malloc(0) may return NULL and would then be taken
       for a failed allocation. */
    size_t slots = count > 0 ? (size_t)count : 1;
    char *line = malloc(LIT_LINE_SIZE);
    long double *logged = malloc(slots * sizeof(long double));
    long double *ideal = malloc(slots * sizeof(long double));
    long double delta = 0.0L;
    int verdict = 0;
    FILE *f;

    if (line == NULL || logged == NULL || ideal == NULL) goto report;

    /* Step 1: every value line of the result log, header lines skipped. */
    f = fopen(log_path, "rt");
    if (f == NULL) goto report;
    while (fgets(line, LIT_LINE_SIZE, f) != NULL) {
        if (line[0] == '#') continue;
        /* Each line fills the entries again from index 0, so the last section of the log is the
           one compared. */
        lit_take_tokens(line, logged, count);
    }
    fclose(f);

    /* Step 2: ideal sections and delta sections of the specification. */
    f = fopen(spec_path, "rt");
    if (f == NULL) goto report;
    while (fgets(line, LIT_LINE_SIZE, f) != NULL) {
        if (strncmp(line, "#ideal", 6) == 0) {
            fgets(line, LIT_LINE_SIZE, f);
            lit_take_tokens(line, ideal, count);
            /* A delta counts only for the ideal section it follows. */
            delta = 0.0L;
        } else if (strncmp(line, "#delta", 6) == 0) {
            fgets(line, LIT_DELTA_LINE_SIZE, f);
            delta = lit_cov_deserialize(line, 10);
        }
    }
    fclose(f);

    /* Step 3. */
    verdict = lit_compare(logged, ideal, count, delta, reject_nan_inf);

/* Success and failure both end here, and verdict is still 0 on the early jumps, so a file that
   cannot be opened reports false. The frees accept the NULL of a failed allocation. */
report:
    /* Step 4. */
    puts(verdict ? "true" : "false");
    f = fopen(verdict_path, "w");
    if (f != NULL) {
        fputs(verdict ? "true\n" : "false\n", f);
        fclose(f);
    }
    free(line);
    free(logged);
    free(ideal);
}

void lit_cov_check(const char *log_path, const char *spec_path, int32_t count) {
    lit_check(log_path, spec_path, count, 1, "sat.cov");
}

void lit_cov_check_(const int32_t *count) { lit_check("log.cov", "spec.cov", *count, 1, "sat.cov"); }

void lit_cov_check_par(const char *log_path, const char *spec_path, int32_t count, const char *name) {
    /* The 9 extra bytes are 4 for the prefix, 4 for the suffix and 1 for the terminator: "bench"
       needs 14. */
    char *verdict_path = malloc(strlen(name) + 9);
    if (verdict_path == NULL) return;
    strcpy(verdict_path, "sat_");
    strcat(verdict_path, name);
    strcat(verdict_path, ".cov");
    /* The 0 lets NaN and infinities reach the comparison, where lit_cov_check fails them at once. */
    lit_check(log_path, spec_path, count, 0, verdict_path);
    free(verdict_path);
}
