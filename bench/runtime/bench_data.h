// The input files of the checker benchmarks and the value arrays of the
// writer benchmarks, generated from a fixed seed so every run reads the same
// bytes.
#ifndef COVLOG_BENCH_DATA_H
#define COVLOG_BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace covlog_bench {

struct CheckInput {
    std::string log_path, spec_path;
    int32_t count = 0;
    std::size_t bytes = 0;  // result log plus specification file
};

// Tokens a value line of 999,999 bytes holds in separated spacing.
inline constexpr int32_t kWideTokens = 47619;

// About 100 MB of result log: 100 "#result" sections of kWideTokens tokens
// each, every one within delta of the ideal values; count kWideTokens.
CheckInput make_wide_input(const std::string &dir);
// 100,000 one-token sections as the benchmark programs append them; count 1.
CheckInput make_narrow_input(const std::string &dir);

// One section of one token, as a benchmark program's run leaves it; count 1.
CheckInput make_tiny_input(const std::string &dir);

// Extended values of assorted magnitudes, for the writers and the codecs.
std::vector<long double> sample_values(std::size_t n, uint64_t seed);

std::size_t file_size(const std::string &path);
bool same_bytes(const std::string &a, const std::string &b);
std::string read_file(const std::string &path);

}  // namespace covlog_bench

#endif
