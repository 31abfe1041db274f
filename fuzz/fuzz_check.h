// A property violation found by a fuzz target: say what broke, then abort so
// that libFuzzer (or the replay driver) records the input.
#ifndef COVLOG_FUZZ_CHECK_H
#define COVLOG_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                                                   \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "fuzz property failed at %s:%d: %s: ", __FILE__, \
                         __LINE__, #cond);                                      \
            std::fprintf(stderr, __VA_ARGS__);                                  \
            std::fputc('\n', stderr);                                           \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

#endif
