/*
 * clock_fails_at - a preloadable library that makes one clock read fail.
 *
 * Usage: LD_PRELOAD=libclock_fails_at.so COVLOG_FAILING_CLOCK_READ=N PROGRAM
 *
 * Wraps the C library's generic syscall entry: the N-th clock_gettime system
 * call made through it (counting from 1) returns -1 with errno EPERM; every
 * other call goes through unchanged. Unlike a seccomp filter, which fails
 * every read, this lets a program pass its first clock read and fail a later
 * one.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>

typedef long (*syscall_fn)(long, ...);

static long clock_reads;

long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);

    if (number == SYS_clock_gettime) {
        const char *at = getenv("COVLOG_FAILING_CLOCK_READ");
        if (at != NULL && ++clock_reads == atol(at)) {
            errno = EPERM;
            return -1;
        }
    }
    static syscall_fn real;
    if (real == NULL) real = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
