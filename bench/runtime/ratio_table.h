// The table that ends a benchmark run: library against literal baseline
// per measure, with the target and whether it was met, peak memory against
// its limit, and whether both sides gave the same outputs. It remembers what
// missed so that the run can end with a summary.
#ifndef COVLOG_BENCH_RATIO_TABLE_H
#define COVLOG_BENCH_RATIO_TABLE_H

#include "peak_memory.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace covlog_bench {

enum class Unit { ns, us, mb_per_s };  // per item, per call, of `bytes` per second

class RatioTable {
public:
    // secs: seconds per iteration by benchmark name ("KEY/library", "KEY/literal").
    RatioTable(FILE *out, const std::map<std::string, double> &secs) : out_(out), secs_(secs) {}

    double secs(const std::string &key) const;  // -1 when not run

    // Targets of 0 are none.
    void speed_row(const char *label, const std::string &key, Unit unit, std::size_t bytes, double min_ratio,
                   double min_mb_s);
    void memory_row(const char *label, const PeakMemory &m, int32_t count);
    void same_row(const char *label, bool same);

    std::vector<std::string> missed, mismatched, unmeasured;

private:
    FILE *out_;
    const std::map<std::string, double> &secs_;
};

}  // namespace covlog_bench

#endif
