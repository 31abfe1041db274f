/*
 * literal_baseline.h - the runtime's writers and checker written word for word
 * from their algorithms with plain stdio: every byte of a token formatted with
 * fprintf("%02X"), every line read with fgets, split with strtok and decoded
 * byte by byte with sscanf("%2x"). It is the yardstick for the benchmarks and
 * the second opinion of the differential test; it is not part of the library.
 *
 * Only inputs whose behaviour is fully defined give meaningful answers here:
 * missing files, entries that no value line sets and the lone line feed token
 * are not handled the way the library handles them.
 */
#ifndef COVLOG_LITERAL_BASELINE_H
#define COVLOG_LITERAL_BASELINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void lit_cov_serialize(unsigned char *dest, int32_t len, long double value);
long double lit_cov_deserialize(const char *text, int32_t len);

void lit_cov_log(const char *name, const char *path, int32_t count, ...);
void lit_cov_log_(const int32_t *count, ...);
void lit_cov_arr_log(const long double *values, int32_t count, const char *name, const char *path);
void lit_cov_arr_log_(const long double *const *values, const int32_t *count);
void lit_cov_spec_log(const char *path, int32_t count, long double delta, ...);
void lit_cov_spec_log_(const long double *delta, const int32_t *count, ...);
void lit_cov_arr_spec_log(const char *path, int32_t count, const long double *values, long double delta);
void lit_cov_arr_spec_log_(const long double *delta, const int32_t *count, const long double *const *values);

void lit_cov_check(const char *log_path, const char *spec_path, int32_t count);
void lit_cov_check_par(const char *log_path, const char *spec_path, int32_t count, const char *name);
void lit_cov_check_(const int32_t *count);

#ifdef __cplusplus
}
#endif

#endif
