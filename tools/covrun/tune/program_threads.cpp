/*
 * Settles the program's thread count, then derives the accuracy jobs and the default metric from
 * it by plain arithmetic, with no state kept.
 */
#include "tune/program_threads.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace covrun {

Outcome<ProgramThreads> program_threads(std::optional<int> given, const char *omp_num_threads) {
    if (given) return ProgramThreads{*given, "--threads"};
    if (!omp_num_threads) return ProgramThreads{};
    const std::string_view text(omp_num_threads);
    // OpenMP reads a list, one count per nesting level; the first is the program's.
    std::string_view first = text.substr(0, text.find(','));
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
    int count = 0;
    const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), count);
    // from_chars stops at the first character that is no digit, so "4x" leaves `end` short; "0"
    // and "-2" parse but fall to the last test.
    if (first.empty() || ec != std::errc() || end != first.data() + first.size() || count < 1)
        return Error(fmt::format("OMP_NUM_THREADS='{}' in covrun's environment is not a thread count; give --threads N "
                                 "or unset it",
                                 text));
    return ProgramThreads{count, "OMP_NUM_THREADS"};
}

// 16 cores and 6 threads give 2 jobs; 4 cores and 8 threads give 0, raised to 1.
int accuracy_jobs(int cores, int threads) { return std::max(1, cores / std::max(threads, 1)); }

MetricChoice default_metric(int threads, int64_t kernel_ns, int64_t outside_ns) {
    if (threads > 1) return {Metric::kernel, "multithreaded"};
    // A 100 ms kernel with 11 ms outside it is compared by kernel time, with 9 ms by CPU time.
    if (double(outside_ns) > kMostOutsideKernel * double(kernel_ns)) return {Metric::kernel, "short kernel"};
    return {Metric::cpu, "single-threaded"};
}

}  // namespace covrun
