/*
 * covtune.h - the tunable form of a C or C++ program: each floating-point
 * quantity is named where it is declared, and a precision assignment given
 * to the compiler picks its type. The source is never rewritten.
 *
 *   COVTUNE_T(name, default_type)
 *       The type of quantity `name`. default_type is float, double or
 *       long double; with no configuration every quantity has its default
 *       type, so the program builds and runs as its own reference. Every use
 *       of a name is the same quantity: write it with the same default
 *       type each time.
 *   COVTUNE_REPETITIONS(default_count)
 *       default_count, or COVTUNE_REPS where the build defines it (a positive
 *       integer), for a kernel whose every repetition yields the same value.
 *
 * Names are C identifiers, case-sensitive. The precision of a library call
 * follows from its argument's type: <tgmath.h> in C, the overloads of
 * <cmath> in C++ (sinf, sin or sinl for a float, double or long double).
 *
 * The configuration header. An assignment is a header of preprocessor
 * definitions, one pair per quantity:
 *
 *     #define COVTUNE_ASSIGNED 1
 *     #define COVTUNE_Q_<name> <kind>
 *     #define COVTUNE_D_<name> <kind>
 *     ...
 *
 * The kinds are 4, 8 and 10 for float, double and extended (long double), as
 * in Fortran's real(4), real(8) and real(10): COVTUNE_Q_<name> is the
 * assigned precision, COVTUNE_D_<name> the default type that the source
 * gives the quantity. The 1 of COVTUNE_ASSIGNED is the version of this
 * format. covrun's headers also define COVTUNE_CONFIG_ID, a string naming
 * the assignment (a digest of its definitions).
 *
 * The configuration's mark. Every C or C++ object that includes this
 * header carries the string "covtune-config:<COVTUNE_CONFIG_ID>" (or
 * "covtune-config:defaults" without a configuration, "covtune-config:unnamed"
 * with one that has no id) in a section of its own, covtune_config, which
 * the link keeps: covrun reads it in the programs a user's build makes, to
 * know that each was built with its assignment and no object of another's.
 * It marks the object, not a quantity: an object that includes no
 * configuration compiles the same for every assignment (and ccache keeps
 * it), while one that includes it differs with the header anyway.
 *
 * Comments in the configuration header are C block comments only, since
 * the same header serves covtune.fh, the Fortran twin, where // is an
 * operator.
 *
 * It reaches the compiler as -DCOVTUNE_CONFIG="/absolute/path/assignment.h"
 * (C, C++ and Fortran; the quotes belong to the value; a relative path is
 * looked up beside this header and on the -I directories, not in the
 * working directory) or, in C and C++, as -include assignment.h. The same
 * definitions given as -D options are equivalent.
 *
 * A configured build is strict, so that a header and a source that do not
 * belong together never build: every quantity needs both definitions
 * (a missing one is an unknown name COVTUNE_PRECISION_COVTUNE_Q_<name> or
 * COVTUNE_PRECISION_COVTUNE_D_<name>); a kind other than 4, 8 or 10 is an
 * unknown name COVTUNE_PRECISION_<kind>; a use whose default type is not
 * the recorded default fails to compile (C++: a static assertion naming
 * the fault; C: an array of negative size in the expansion of COVTUNE_T).
 *
 * Listing the quantities. Preprocessing with COVTUNE_LIST defined (and the
 * program's usual include directories) turns every use into
 *
 *     __covtune_quantity__(<name>, <default_type>)
 *
 * in the output of `cc -E -P -DCOVTUNE_LIST`, in source order, one per use:
 * the quantities of the program are the names in order of first appearance,
 * and a name that appears with two different default types is an error of
 * the program. Uses in code that the preprocessor skips are not listed and
 * not built.
 *
 * The protocol covrun runs, in a few lines (C and C++; liblog alone, no C++
 * runtime):
 *
 *     const int64_t start = covtune_start();
 *     ... the kernel ...
 *     const long double values[] = {result, energy};
 *     return covtune_finish(start, values, 2);
 *
 *   covtune_start()                          the monotonic clock, in ns
 *   covtune_finish(start, values, count)     reads the clock again first,
 *       so that nothing after the kernel is timed; logs the values to
 *       log.cov as one value line (cov_arr_log, section "result"), checks
 *       them against spec.cov (cov_check, which prints "true" or "false"
 *       and writes sat.cov), and writes the kernel's nanoseconds to
 *       score.cov. It returns the program's exit status: 0, or 1 after a
 *       message on standard error when score.cov cannot be written.
 *   covtune_finish1(start, value)            the same for one value.
 *
 * Fortran has them in covtune_protocol.fh.
 */
#ifndef COVTUNE_H
#define COVTUNE_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "covlog.h"

#ifdef COVTUNE_CONFIG
#include COVTUNE_CONFIG
#endif

#ifdef COVTUNE_REPS
#if !(COVTUNE_REPS > 0)
#error "covtune: COVTUNE_REPS must be a positive integer"
#endif
#define COVTUNE_REPETITIONS(default_count) (COVTUNE_REPS)
#else
#define COVTUNE_REPETITIONS(default_count) (default_count)
#endif

#if defined(COVTUNE_LIST)

#define COVTUNE_T(name, default_type) __covtune_quantity__(name, default_type)

#elif defined(COVTUNE_ASSIGNED)

#if COVTUNE_ASSIGNED != 1
#error "covtune: this header reads configuration format 1 (COVTUNE_ASSIGNED 1)"
#endif

#define COVTUNE_PRECISION_4 float
#define COVTUNE_PRECISION_8 double
#define COVTUNE_PRECISION_10 long double
/* Two levels, so that COVTUNE_Q_<name> is replaced by its kind before the
 * kind is pasted. */
#define COVTUNE_PASTE_(a, b) a##b
#define COVTUNE_TYPE_OF_KIND_(kind) COVTUNE_PASTE_(COVTUNE_PRECISION_, kind)

#ifdef __cplusplus
namespace covtune_detail {
template <typename A, typename B>
struct same_type {
    static constexpr bool value = false;
};
template <typename A>
struct same_type<A, A> {
    static constexpr bool value = true;
};
/* The assigned type as a member type, so that the quantity's type reads as
 * a plain type name everywhere a type goes (new COVTUNE_T(x, double)[n]
 * included); the assertion fires at the use that differs. */
template <typename Assigned, typename Default, typename Recorded>
struct quantity {
    static_assert(same_type<Default, Recorded>::value,
                  "covtune: this quantity is used with a default type other than the one its "
                  "configuration records (COVTUNE_D_<name>): a name used twice with two default types?");
    using type = Assigned;
};
}  // namespace covtune_detail
/* The assigned kind first: a configuration without this quantity is named
 * by its COVTUNE_Q_<name> whichever compiler reads it. */
#define COVTUNE_T(name, default_type)                                                           \
    ::covtune_detail::quantity<COVTUNE_TYPE_OF_KIND_(COVTUNE_Q_##name), default_type,           \
                               COVTUNE_TYPE_OF_KIND_(COVTUNE_D_##name)>::type
#else
#define COVTUNE_DEFAULT_CHECK_(default_type, recorded) \
    sizeof(char[__builtin_types_compatible_p(default_type, recorded) ? 1 : -1])
/* The type of a comma expression: the check, then a value of the assigned
 * type. */
#define COVTUNE_T(name, default_type)                                                                 \
    __typeof__((void)COVTUNE_DEFAULT_CHECK_(default_type, COVTUNE_TYPE_OF_KIND_(COVTUNE_D_##name)), \
               (COVTUNE_TYPE_OF_KIND_(COVTUNE_Q_##name))0)
#endif

#else

#define COVTUNE_T(name, default_type) default_type

#endif

#if !defined(COVTUNE_LIST)
#if defined(COVTUNE_ASSIGNED) && defined(COVTUNE_CONFIG_ID)
#define COVTUNE_MARK_ "covtune-config:" COVTUNE_CONFIG_ID
#elif defined(COVTUNE_ASSIGNED)
#define COVTUNE_MARK_ "covtune-config:unnamed"
#else
#define COVTUNE_MARK_ "covtune-config:defaults"
#endif
/* used: kept though nothing reads it; retain: kept by a link with
 * --gc-sections too; static: one per object. */
#if defined(__has_attribute)
#if __has_attribute(retain)
#define COVTUNE_RETAIN_ , retain
#endif
#endif
#ifndef COVTUNE_RETAIN_
#define COVTUNE_RETAIN_
#endif
static const char covtune_config_mark_[] __attribute__((used COVTUNE_RETAIN_, section("covtune_config"))) =
    COVTUNE_MARK_;
#endif

static inline int64_t covtune_start(void) { return current_time_ns(); }

static inline int covtune_finish(int64_t start, const long double *values, int32_t count) {
    const int64_t end = current_time_ns();
    cov_arr_log(values, count, "result", "log.cov");
    cov_check("log.cov", "spec.cov", count);
    FILE *score = fopen("score.cov", "w");
    if (score == NULL) {
        fprintf(stderr, "covtune: cannot open 'score.cov': %s\n", strerror(errno));
        return 1;
    }
    const int written = fprintf(score, "%lld\n", (long long)(end - start));
    if (fclose(score) != 0 || written < 0) {
        fprintf(stderr, "covtune: cannot write 'score.cov'\n");
        return 1;
    }
    return 0;
}

static inline int covtune_finish1(int64_t start, long double value) { return covtune_finish(start, &value, 1); }

#endif /* COVTUNE_H */
