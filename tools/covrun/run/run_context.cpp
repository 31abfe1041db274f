/*
 * Gathers a snapshot of the machine, the build and the invocation into a RunContext. Build details
 * are fixed at compile time, while the host, CPU, kernel and clock step are read when
 * gather_context runs. The command line comes from a global, so remember_command_line has to be
 * called first or the list stays empty. Items the system does not supply keep a fallback instead
 * of failing the whole.
 */
#include "run/run_context.h"

#include "covrun_build_info.h"
#include "covrun_version.h"

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <string_view>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace covrun {

namespace {

std::vector<std::string> g_command_line;

std::string iso8601_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
    // %z gives +0100; ISO 8601 in its extended form writes +01:00.
    const std::string_view s = buf;
    // Too short to hold a sign and four offset digits, so there is nothing to split.
    if (s.size() < 5) return std::string(s);
    return fmt::format("{}:{}", s.substr(0, s.size() - 2), s.substr(s.size() - 2));
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) break;
            std::size_t from = line.find_first_not_of(" \t", colon + 1);
            return from == std::string::npos ? std::string() : line.substr(from);
        }
    // Reached when no line starts with "model name", as on some architectures, or when the file
    // cannot be opened.
    return "unknown";
}

// The direct system call bypasses the vDSO shortcut that the C library normally takes, so the step
// includes the cost of entering the kernel.
int64_t syscall_clock_ns() {
    timespec ts{};
    ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void remember_command_line(int argc, char **argv) { g_command_line.assign(argv, argv + argc); }

int64_t measure_clock_resolution(int reads) {
    int64_t best = 0;
    for (int i = 0; i < reads; ++i) {
        const int64_t a = syscall_clock_ns(), b = syscall_clock_ns();
        // Equal reads say nothing about the step and are skipped: differences of 40, 0 and 35 give
        // 35. If none is positive, the result is 1, so it is never zero.
        if (b > a && (best == 0 || b - a < best)) best = b - a;
    }
    return best == 0 ? 1 : best;
}

RunContext gather_context(std::optional<int> pinned_cpu) {
    RunContext c;
    c.covrun_version = COVRUN_VERSION;
    c.covlog_version = COVRUN_VERSION;  // the library and the driver are built and released together
    c.date = iso8601_now();
    char host[256] = {};
    // The last byte of the zeroed buffer is withheld, so a truncated name still ends in a null.
    if (::gethostname(host, sizeof host - 1) == 0) c.host = host;
    c.cpu_model = cpu_model();
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    c.cores = online > 0 ? unsigned(online) : 0;
    utsname u{};
    if (::uname(&u) == 0) c.kernel = fmt::format("{} {} {} {}", u.sysname, u.release, u.version, u.machine);
    c.compiler = COVRUN_BUILD_COMPILER;
    c.build_type = COVRUN_BUILD_TYPE;
    c.flags = COVRUN_BUILD_FLAGS;
    c.command_line = g_command_line;
    c.pinned_cpu = pinned_cpu;
    c.clock_resolution_ns = measure_clock_resolution();
    return c;
}

}  // namespace covrun
