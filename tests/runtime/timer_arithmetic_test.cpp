// The timers' arithmetic on chosen clock readings. This program defines its
// own syscall, which the runtime's call binds to: while a reading is armed
// it answers SYS_clock_gettime with it; every other call goes through.
#include "covlog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <ctime>
#include <dlfcn.h>
#include <sys/syscall.h>

namespace {

bool armed = false;
timespec reading;
long clock_asked = -1;
int clock_calls = 0;

using SyscallFn = long (*)(long, ...);

}  // namespace

extern "C" long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long &x : a) x = va_arg(ap, long);
    va_end(ap);
    if (armed && number == SYS_clock_gettime) {
        ++clock_calls;
        clock_asked = a[0];
        *reinterpret_cast<timespec *>(a[1]) = reading;
        return 0;
    }
    static const auto real = reinterpret_cast<SyscallFn>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

struct Arm {
    Arm(int64_t sec, int64_t nsec) {
        reading.tv_sec = sec;
        reading.tv_nsec = nsec;
        clock_calls = 0;
        clock_asked = -1;
        armed = true;
    }
    ~Arm() { armed = false; }
};

TEST(TimerArithmetic, DerivedValuesOfAReading) {
    struct Case {
        int64_t sec, nsec;
        int64_t ns, us;
        int32_t whole;
    } cases[] = {
        {5, 999999, 5000999999, 5000999, 5},
        {7, 999999999, 7999999999, 7999999, 7},  // truncated, never rounded up
        {0, 0, 0, 0, 0},
        {9000000000, 123456789, 9000000000123456789, 9000000000123456, int32_t(uint32_t(9000000000 & 0xFFFFFFFF))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sec << " s " << c.nsec << " ns");
        Arm arm(c.sec, c.nsec);
        EXPECT_EQ(current_time_ns(), c.ns);
        EXPECT_EQ(current_time_us(), c.us);
        EXPECT_EQ(current_time_sec(), c.whole);
        EXPECT_EQ(clock_calls, 3);  // one reading each
        EXPECT_EQ(clock_asked, CLOCK_MONOTONIC);
    }
}

}  // namespace
