/*
 * Measures one check by running this same program again as a child and reading two figures back
 * through a pipe. measure_check_peak builds the command line, and run_peak_child recognises it in
 * the new process, runs the check and prints the figures. Both sides must agree on the flag, the
 * argument order and the output format. If a step fails, the figures stay at -1.
 */
#include "peak_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace covlog_bench {

namespace {

constexpr const char *kChildFlag = "--peak-memory-child";

// A "kB" field of /proc/self/status, in bytes; -1 if absent.
long long status_bytes(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kb = -1;
    const std::size_t n = std::strlen(field);
    // The colon test rejects longer field names that begin the same way. For "VmHWM: 5120 kB"
    // atoll skips the blanks and stops after 5120, which becomes 5,242,880 bytes.
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atoll(line + n + 1);
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

}  // namespace

bool run_peak_child(int argc, char **argv, int &status) {
    // False means an ordinary run that the caller carries on with; every later path returns true,
    // even on an error, so that the caller exits with status.
    if (argc < 2 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    Impl impl;
    CheckEntry entry;
    if (argc != 7 || !parse_impl(argv[2], impl) || !parse_entry(argv[3], entry)) {
        std::fprintf(stderr, "usage: %s %s library|literal cov_check|cov_check_par LOG SPEC COUNT\n", argv[0], kChildFlag);
        status = 2;
        return true;
    }
    // The verdict line must not mix with the figures.
    const int out = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (out < 0 || null_fd < 0 || ::dup2(null_fd, 1) < 0) {
        std::perror("runtime_bench: cannot redirect standard output");
        status = 1;
        return true;
    }
    const long long before = status_bytes("VmRSS");
    run_check(impl, entry, argv[4], argv[5], int32_t(std::atol(argv[6])));
    std::fflush(stdout);
    // VmHWM is a high-water mark, so memory that the check has already freed still counts.
    const long long peak = status_bytes("VmHWM");
    dprintf(out, "%lld %lld\n", before < 0 || peak < 0 ? -1 : peak - before, peak);
    status = 0;
    return true;
}

PeakMemory measure_check_peak(const char *self_exe, Impl impl, CheckEntry entry, const CheckInput &in) {
    PeakMemory result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const std::string count = std::to_string(in.count);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        const char *args[] = {self_exe, kChildFlag, impl_name(impl), entry_name(entry),
                              in.log_path.c_str(), in.spec_path.c_str(), count.c_str(), nullptr};
        ::execv(self_exe, const_cast<char *const *>(args));
        // _exit skips the flushing of stdio buffers copied from the parent, which would otherwise
        // be written twice; the nonzero status makes the parent discard the output.
        _exit(127);
    }
    ::close(fds[1]);
    char buf[128] = {};
    std::size_t got = 0;
    // A pipe may deliver the text in pieces, so this reads until end of file, which comes only
    // because the parent has closed its own write end. The last byte of buf stays zero to end the
    // string.
    for (ssize_t r; got + 1 < sizeof buf && (r = ::read(fds[0], buf + got, sizeof buf - 1 - got)) > 0;) got += std::size_t(r);
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
        std::sscanf(buf, "%lld %lld", &result.rise_bytes, &result.peak_bytes);
    return result;
}

}  // namespace covlog_bench
