// What the tunable kernels need beyond the harness: the library function of
// a precision picked by the type of its argument, called at run time like
// every call of the hand-written kernels, and a compile-time test of a
// quantity's precision.
#ifndef COVLOG_BENCHMARKS_TUNABLE_MATH_H
#define COVLOG_BENCHMARKS_TUNABLE_MATH_H

#include <math.h>

#include <type_traits>

namespace covlog::bench::tunable {

template <typename T>
inline constexpr bool is_float = std::is_same_v<T, float>;

template <typename T>
inline constexpr bool is_extended = std::is_same_v<T, long double>;

template <typename T>
inline constexpr bool is_precision = std::is_same_v<T, float> || std::is_same_v<T, double> || is_extended<T>;

// sinf, sin or sinl.
template <typename T>
inline T sine(T x) {
    static_assert(is_precision<T>);
    if constexpr (is_float<T>) {
        return sinf(x);
    } else if constexpr (is_extended<T>) {
        return sinl(x);
    } else {
        return sin(x);
    }
}

// The correctly rounded square root of the precision: sqrtf, sqrt or sqrtl.
template <typename T>
inline T square_root(T x) {
    static_assert(is_precision<T>);
    if constexpr (is_float<T>) {
        return sqrtf(x);
    } else if constexpr (is_extended<T>) {
        return sqrtl(x);
    } else {
        return sqrt(x);
    }
}

}  // namespace covlog::bench::tunable

#endif
