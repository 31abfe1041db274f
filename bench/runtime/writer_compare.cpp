// The writers of two builds of liblog.so side by side, on the same files, in
// one run: each round runs both on the same inputs, in alternating order, and
// the ratio of their times is taken round by round, so that a machine that
// slows down or speeds up during the run moves both alike. Prints, for each
// measure, both libraries' median speed and the median of the rounds' ratios
// (this build over the other) with its 95% interval (order statistics of the
// ratios, distribution-free). The measures: a 1,000,000-value cov_arr_log to
// a new file, in a fresh process and again within one process, and 20,000
// calls of cov_log with one value each.
//
// Usage: writer_compare THIS_LIBLOG OTHER_LIBLOG [DIR] [ROUNDS]
//   the libraries are loaded with dlopen, each in a scope of its own, so that
//   neither binds to the other's entry points; DIR (default ".") receives the
//   output files, which are removed before every call that writes them anew.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using ArrLog = void (*)(const long double *, int32_t, const char *, const char *);
using Log = void (*)(const char *, const char *, int32_t, ...);

struct Library {
    const char *path;
    ArrLog arr_log;
    Log log;
};

Library load(const char *path) {
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        std::fprintf(stderr, "writer_compare: %s\n", dlerror());
        std::exit(2);
    }
    Library lib{path, reinterpret_cast<ArrLog>(dlsym(h, "cov_arr_log")), reinterpret_cast<Log>(dlsym(h, "cov_log"))};
    if (lib.arr_log == nullptr || lib.log == nullptr) {
        std::fprintf(stderr, "writer_compare: %s lacks cov_arr_log or cov_log\n", path);
        std::exit(2);
    }
    return lib;
}

constexpr std::size_t kArrValues = 1000000;
constexpr std::size_t kSingleCalls = 20000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One timed call of cov_arr_log to a new file, in a fresh process as a
// program makes it: its record buffer is new memory, whose pages the call
// pays to fault in, where a second call in one process may reuse the first
// one's.
double time_arr(const Library &lib, const std::vector<long double> &v, const std::string &path) {
    ::unlink(path.c_str());
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto t0 = std::chrono::steady_clock::now();
        lib.arr_log(v.data(), int32_t(v.size()), "result", path.c_str());
        const double t = seconds_since(t0);
        if (::write(fds[1], &t, sizeof t) != ssize_t(sizeof t)) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    double t = -1;
    if (pid < 0 || ::read(fds[0], &t, sizeof t) != ssize_t(sizeof t)) std::exit(2);
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return t;
}

// One timed call of cov_arr_log to a new file in this process, where the
// calls before it may have left memory to reuse.
double time_arr_again(const Library &lib, const std::vector<long double> &v, const std::string &path) {
    ::unlink(path.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    lib.arr_log(v.data(), int32_t(v.size()), "result", path.c_str());
    return seconds_since(t0);
}

// kSingleCalls calls of cov_log with one value each, to a new file.
double time_single(const Library &lib, const std::vector<long double> &v, const std::string &path) {
    ::unlink(path.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kSingleCalls; ++i) lib.log("result", path.c_str(), 1, v[i]);
    return seconds_since(t0);
}

long file_size(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

double median(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    const std::size_t n = x.size();
    return n % 2 ? x[n / 2] : (x[n / 2 - 1] + x[n / 2]) / 2;
}

// The 95% interval of the median from order statistics: the widest k with
// P(Binomial(n, 1/2) < k) <= 2.5% gives [x(k), x(n+1-k)].
void median_interval(std::vector<double> x, double &lo, double &hi) {
    std::sort(x.begin(), x.end());
    const int n = int(x.size());
    double cdf = 0, p = std::pow(0.5, n);
    int k = 0;
    for (int j = 0; j <= n; ++j) {
        if (cdf + p > 0.025) break;
        cdf += p;
        k = j + 1;
        p = p * double(n - j) / double(j + 1);
    }
    if (k < 1) k = 1;
    lo = x[std::size_t(k - 1)];
    hi = x[std::size_t(n - k)];
}

struct Measure {
    const char *name;
    double (*time)(const Library &, const std::vector<long double> &, const std::string &);
    const char *file;
    std::vector<double> mine, other, ratio;  // seconds; ratio: other / mine, speed of mine over speed of other
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: writer_compare THIS_LIBLOG OTHER_LIBLOG [DIR] [ROUNDS]\n");
        return 2;
    }
    const Library mine = load(argv[1]), other = load(argv[2]);
    const std::string dir = argc > 3 ? argv[3] : ".";
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 21;
    std::vector<long double> values(kArrValues);
    for (std::size_t i = 0; i < kArrValues; ++i) values[i] = std::ldexp(1.0L + 1e-7L * (long double)(i), int(i % 61) - 30);

    Measure measures[] = {
        {"cov_arr_log, 1,000,000 values to a new file, MB/s", time_arr, "arr.cov", {}, {}, {}},
        {"  the same, called again in one process, MB/s", time_arr_again, "arr.cov", {}, {}, {}},
        {"cov_log, 1 value x 20,000 calls, MB/s", time_single, "single.cov", {}, {}, {}},
    };
    for (Measure &m : measures) {
        const std::string path = dir + "/" + m.file;
        m.time(mine, values, path);  // warm-up: page cache, lazy binding
        m.time(other, values, path);
        for (int r = 0; r < rounds; ++r) {
            double a, b;
            if (r % 2 == 0) {
                a = m.time(mine, values, path);
                b = m.time(other, values, path);
            } else {
                b = m.time(other, values, path);
                a = m.time(mine, values, path);
            }
            m.mine.push_back(a);
            m.other.push_back(b);
            m.ratio.push_back(b / a);
        }
        const double bytes = double(file_size(path));
        double lo, hi;
        median_interval(m.ratio, lo, hi);
        std::printf("%-52s this %8.1f  other %8.1f  this/other %.3f (95%% CI %.3f-%.3f, %d rounds)\n", m.name,
                    bytes / median(m.mine) / 1e6, bytes / median(m.other) / 1e6, median(m.ratio), lo, hi,
                    rounds);
        ::unlink(path.c_str());
    }
    return 0;
}
