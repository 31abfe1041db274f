/*
 * covlog.h - public interface of the result-checking runtime library "log".
 *
 * Every value crosses this interface as an x87 80-bit extended value
 * (long double on x86-64) and is stored as a 20-digit hexadecimal value
 * token: the value's exact 10-byte memory image.
 *
 * Entry points whose names end in an underscore are the pointer-argument
 * twins for Fortran callers: every argument is passed by address and the
 * file and section names are fixed ("log.cov", "spec.cov", "result").
 */
#ifndef COVLOG_H
#define COVLOG_H

#include <stdint.h>

/* The release this header belongs to: the version of the covlog project
 * that built it (the build refuses to configure when the two disagree). */
#define COVLOG_VERSION_MAJOR 0
#define COVLOG_VERSION_MINOR 1
#define COVLOG_VERSION_PATCH 0
#define COVLOG_VERSION "0.1.0"

#if defined(COVLOG_BUILDING_SHARED)
#define COVLOG_API __attribute__((visibility("default")))
#else
#define COVLOG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Value tokens (cov_serializer). Every caller passes len = 10. */
COVLOG_API void cov_serialize(unsigned char *dest, int32_t len, long double value);
COVLOG_API long double cov_deserialize(const char *text, int32_t len);

/* Result and specification writers (cov_log). The variable arguments of
 * cov_log and cov_spec_log must be long double; those of the twins are
 * addresses of long double. */
COVLOG_API void cov_log(const char *name, const char *path, int32_t count, ...);
COVLOG_API void cov_log_(const int32_t *count, ...);
COVLOG_API void cov_arr_log(const long double *values, int32_t count,
                            const char *name, const char *path);
COVLOG_API void cov_arr_log_(const long double *const *values, const int32_t *count);
COVLOG_API void cov_spec_log(const char *path, int32_t count, long double delta, ...);
COVLOG_API void cov_spec_log_(const long double *delta, const int32_t *count, ...);
COVLOG_API void cov_arr_spec_log(const char *path, int32_t count,
                                 const long double *values, long double delta);
COVLOG_API void cov_arr_spec_log_(const long double *delta, const int32_t *count,
                                  const long double *const *values);

/* Checker (cov_checker): prints "true" or "false" on standard output and
 * writes the same line to the verdict file. */
COVLOG_API void cov_check(const char *log_path, const char *spec_path, int32_t count);
COVLOG_API void cov_check_par(const char *log_path, const char *spec_path,
                              int32_t count, const char *name);
COVLOG_API void cov_check_(const int32_t *count);

/* Random operand generators (cov_rand); they draw from the process's rand(). */
COVLOG_API double cov_rand(int32_t lo, int32_t hi);
COVLOG_API double cov_rand_sp(int32_t kind);

/* Timers (timers): the monotonic clock, read through the system call. */
COVLOG_API int64_t current_time_ns(void);
COVLOG_API int64_t current_time_us(void);
COVLOG_API int32_t current_time_sec(void);
COVLOG_API uint64_t rdtsc(void);

#ifdef __cplusplus
}
#endif

#endif /* COVLOG_H */
