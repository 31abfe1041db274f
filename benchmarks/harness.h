// The skeleton shared by the eight benchmark programs: one untimed acosf(0),
// the kernel timed on the monotonic clock, its result logged and checked
// against spec.cov, the elapsed nanoseconds written to score.cov.
#ifndef COVLOG_BENCHMARKS_HARNESS_H
#define COVLOG_BENCHMARKS_HARNESS_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <math.h>

#include "covlog.h"
#include "fp_discipline.h"
#include "opaque.h"
#include "protocol_files.h"

namespace covlog::bench {

// Runs the whole program around kernel, a callable returning the kernel
// result (double or long double). Returns main's exit status.
template <typename Kernel>
int run_benchmark(Kernel kernel) {
    consume(acosf(opaque(0.0f)));

    const int64_t start = current_time_ns();
    settle(start);
    const auto result = kernel();
    settle(result);
    const int64_t end = current_time_ns();

    cov_log("result", files::kResultLog, 1, static_cast<long double>(result));
    cov_check(files::kResultLog, files::kSpecification, 1);

    // Wrapping subtraction: the elapsed time is end - start in two's complement.
    const auto elapsed = static_cast<int64_t>(static_cast<uint64_t>(end) - static_cast<uint64_t>(start));
    FILE *score = std::fopen(files::kScore, "w");
    if (score == nullptr) {
        std::fprintf(stderr, "covlog: cannot open for writing '%s': %s\n", files::kScore, std::strerror(errno));
        return 0;
    }
    const bool written = std::fprintf(score, "%ld\n", static_cast<long>(elapsed)) >= 0;
    const int write_error = errno;
    if (std::fclose(score) != 0 || !written) {
        std::fprintf(stderr, "covlog: cannot write '%s': %s\n", files::kScore,
                     std::strerror(written ? errno : write_error));
    }
    return 0;
}

}  // namespace covlog::bench

#endif
