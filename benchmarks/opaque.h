// Optimisation barriers that emit no instructions. They make the compiler
// forget what it knows about a value, so that a library call on a constant
// argument is made at run time, at the place and as often as the source says,
// and is neither folded to its result nor hoisted out of a loop. The asm
// statements are volatile: they are never merged, moved out of loops or
// deleted, and each one yields a value the compiler cannot predict.
#ifndef COVLOG_BENCHMARKS_OPAQUE_H
#define COVLOG_BENCHMARKS_OPAQUE_H

namespace covlog::bench {

// For float and double in an SSE register, where they travel to a call
// anyway: costs nothing in a hot loop.
inline float opaque(float value) {
    __asm__ volatile("" : "+x"(value));
    return value;
}
inline double opaque(double value) {
    __asm__ volatile("" : "+x"(value));
    return value;
}
// Extended values pass through memory. Meant for the start of a loop-carried
// value only: a loop invariant that comes from here is kept in a stack slot,
// and g++ then schedules the x87 code around the calls less well.
inline long double opaque(long double value) {
    __asm__ volatile("" : "+m"(value));
    return value;
}
inline int opaque(int value) {
    __asm__ volatile("" : "+r"(value));
    return value;
}

// Uses a discarded result, so that a call made only for its effect (or its
// time) is not removed or cut down to a domain check.
inline void consume(float value) { __asm__ volatile("" : : "x"(value)); }

// Forces value to be complete here, and keeps memory accesses on their side.
template <typename T>
inline void settle(const T &value) {
    __asm__ volatile("" : : "m"(value) : "memory");
}

}  // namespace covlog::bench

#endif
