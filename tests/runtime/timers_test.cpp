// Timers read the monotonic clock; a failing clock read ends the process
// with the message on standard output and the status 255.
#include "covlog.h"
#include "child_process.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int64_t kernel_ns() {
    timespec ts;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST(Timers, ReadTheMonotonicClock) {
    const int64_t before = kernel_ns();
    const int64_t ns = current_time_ns();
    const int64_t us = current_time_us();
    const int32_t sec = current_time_sec();
    const int64_t after = kernel_ns();
    EXPECT_LE(before, ns);
    EXPECT_LE(ns, after);
    EXPECT_LE(before / 1000, us);
    EXPECT_LE(us, after / 1000);
    EXPECT_LE(int32_t(before / 1000000000), sec);
    EXPECT_LE(sec, int32_t(after / 1000000000));
}

TEST(Timers, SuccessiveReadingsNeverGoBack) {
    int64_t last = current_time_ns();
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = current_time_ns();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Timers, TimeStampCounterAdvances) {
    const uint64_t first = rdtsc();
    usleep(1000);
    EXPECT_GT(rdtsc(), first);
}

// clock_reader calls one timer once; no_clock makes its clock read fail.
TEST(Timers, FailedClockReadEndsTheProcess) {
    for (const char *which : {"ns", "us", "sec"}) {
        SCOPED_TRACE(which);
        covtest::TempDir dir;
        const covtest::ChildResult r =
            covtest::run_program(dir.path(), {COVLOG_TEST_NO_CLOCK, COVLOG_TEST_CLOCK_READER, which});
        EXPECT_EQ(r.exit_code, 255) << r.err;
        // Output buffered before the failure is flushed too.
        EXPECT_EQ(r.out, "before clock_gettime(MONOTONIC/REALTIME) failed");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

TEST(Timers, ClockReaderWorksWithoutTheFilter) {
    covtest::TempDir dir;
    const covtest::ChildResult r = covtest::run_program(dir.path(), {COVLOG_TEST_CLOCK_READER, "ns"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("before ", 0), 0u);
    EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
