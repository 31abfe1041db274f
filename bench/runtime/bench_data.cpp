/*
 * Builds the log and specification files that the checker benchmarks read, and compares files byte
 * for byte. Each builder removes its old files first, because the writers add sections to what is
 * there, then writes the ideal values with kDelta, then the logged values, and measures the sizes
 * last.
 */
#include "bench_data.h"

#include "covlog.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace covlog_bench {

namespace {

// This is both the tolerance written to the specification and the scale of the noise in near, so
// the two cannot drift apart.
constexpr long double kDelta = 0x1p-30L;

// Within delta/2 of `ideal`, so that every entry passes and the checker
// compares every one of them.
long double near(long double ideal, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    // The largest samples lie below 2^21, where an extended value has a spacing of 2^-43, so
    // rounding this sum cannot push the result out to delta.
    return ideal + kDelta * static_cast<long double>(u(rng));
}

}  // namespace

std::vector<long double> sample_values(std::size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<long double> v(n);
    for (auto &x : v) {
        // An extended significand that is not just a widened double.
        const long double m = static_cast<long double>(mantissa(rng)) + 0x1p-60L * static_cast<long double>(rng() & 0xFF);
        // Scaling by a power of two is exact, so the extra low bits of m survive.
        x = std::ldexp(rng() & 1 ? -m : m, exponent(rng));
    }
    return v;
}

CheckInput make_wide_input(const std::string &dir) {
    CheckInput in{dir + "/wide_log.cov", dir + "/wide_spec.cov", kWideTokens, 0};
    std::remove(in.log_path.c_str());
    std::remove(in.spec_path.c_str());
    const std::vector<long double> ideal = sample_values(kWideTokens, 1);
    cov_arr_spec_log(in.spec_path.c_str(), kWideTokens, ideal.data(), kDelta);
    std::mt19937_64 rng(2);
    std::vector<long double> logged(kWideTokens);
    // With 20 digits a token and one separator or line feed, a line takes 47619 * 21 = 999,999
    // bytes, which just fits the literal checker's line buffer.
    for (int section = 0; section < 100; ++section) {
        for (int32_t i = 0; i < kWideTokens; ++i) logged[i] = near(ideal[i], rng);
        cov_arr_log(logged.data(), kWideTokens, "result", in.log_path.c_str());
    }
    in.bytes = file_size(in.log_path) + file_size(in.spec_path);
    return in;
}

CheckInput make_narrow_input(const std::string &dir) {
    CheckInput in{dir + "/narrow_log.cov", dir + "/narrow_spec.cov", 1, 0};
    std::remove(in.log_path.c_str());
    std::remove(in.spec_path.c_str());
    const long double ideal = sample_values(1, 3)[0];
    cov_spec_log(in.spec_path.c_str(), 1, kDelta, ideal);
    std::mt19937_64 rng(4);
    for (int section = 0; section < 100000; ++section) cov_log("result", in.log_path.c_str(), 1, near(ideal, rng));
    in.bytes = file_size(in.log_path) + file_size(in.spec_path);
    return in;
}

CheckInput make_tiny_input(const std::string &dir) {
    CheckInput in{dir + "/tiny_log.cov", dir + "/tiny_spec.cov", 1, 0};
    std::remove(in.log_path.c_str());
    std::remove(in.spec_path.c_str());
    const long double ideal = sample_values(1, 6)[0];
    cov_spec_log(in.spec_path.c_str(), 1, kDelta, ideal);
    cov_log("result", in.log_path.c_str(), 1, ideal);
    in.bytes = file_size(in.log_path) + file_size(in.spec_path);
    return in;
}

std::size_t file_size(const std::string &path) {
    // A file that cannot be examined counts as size 0, the same as an empty one.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? std::size_t(st.st_size) : 0;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool same_bytes(const std::string &a, const std::string &b) {
    // The first test keeps two missing or empty files from counting as equal, and the size test
    // avoids reading files that differ in length.
    return file_size(a) > 0 && file_size(a) == file_size(b) && read_file(a) == read_file(b);
}

}  // namespace covlog_bench
