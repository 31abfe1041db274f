// Monotonic clock readings and the time-stamp counter.
#include "covlog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The system call itself, not the C library's wrapper: the wrapper may answer
// from the vDSO and must not stand in for the kernel's own reading.
void get_time(struct timespec *ts) {
    if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC, ts) != 0) {
        std::printf("clock_gettime(MONOTONIC/REALTIME) failed");
        std::exit(-1);  // flushes standard output on the way out
    }
}

}  // namespace

extern "C" int64_t current_time_ns(void) {
    struct timespec ts;
    get_time(&ts);
    return int64_t(ts.tv_sec) * 1000000000 + int64_t(ts.tv_nsec);
}

extern "C" int64_t current_time_us(void) {
    struct timespec ts;
    get_time(&ts);
    return int64_t(ts.tv_sec) * 1000000 + int64_t(ts.tv_nsec) / 1000;
}

extern "C" int32_t current_time_sec(void) {
    struct timespec ts;
    get_time(&ts);
    return static_cast<int32_t>(ts.tv_sec);
}

extern "C" uint64_t rdtsc(void) {
    uint32_t lo, hi;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return uint64_t(hi) << 32 | lo;
}
