/*
 * no_clock - runs a program whose clock_gettime system calls fail.
 *
 * Usage: no_clock PROGRAM [ARGS...]
 *
 * Installs a seccomp filter that makes every clock_gettime system call fail
 * with EPERM, then execs PROGRAM (searched on PATH) with ARGS. The filter is
 * inherited across exec, so the program's own clock reads are the ones that
 * fail; every other system call is allowed. Reads that the C library answers
 * from the vDSO never reach the kernel and are not affected. Exits with 127
 * when the filter cannot be installed or PROGRAM cannot be run.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static int install_filter(void) {
    struct sock_filter code[] = {
        /* A foreign system-call ABI would number its calls differently. */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_gettime, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {.len = (unsigned short)(sizeof code / sizeof code[0]), .filter = code};
    /* Without root, a filter may only be installed by a process that can
     * never gain privileges. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: no_clock PROGRAM [ARGS...]\n");
        return 127;
    }
    if (install_filter() != 0) {
        fprintf(stderr, "no_clock: cannot install the seccomp filter: %s\n", strerror(errno));
        return 127;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "no_clock: cannot run '%s': %s\n", argv[1], strerror(errno));
    return 127;
}
