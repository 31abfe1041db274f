// Speed of the runtime against the literal baseline, measured side by side in
// one run on the same files: token codecs, the writers, the checker, and the
// checker's peak memory. Both sides must write the same bytes and reach the
// same verdicts; the program ends with a table of ratios and targets.
//
// Usage: runtime_bench [--data-dir=DIR] [benchmark flags]
// The input files (about 110 MB) are generated in DIR, which is also the
// working directory of the checks (their verdict files land there).
#include "bench_data.h"
#include "checker_runs.h"
#include "covlog.h"
#include "literal_baseline.h"
#include "peak_memory.h"
#include "ratio_table.h"
#include "token_codec.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace covlog_bench;

namespace {

// Both batch sizes must divide this evenly, because bm_log_batched steps through the values a
// whole batch at a time: 1,000,000 makes 1,000 calls of 1,000 or 10,000 calls of 100. The table
// labels in main spell these counts out as text, so they have to be changed together with the
// constants.
constexpr std::size_t kWriterValues = 1000000;
// The codec loops wrap their index with & (kCodecSamples - 1), which works only for a power of
// two: 4096 & 4095 is 0, 4097 & 4095 is 1. It must not exceed kWriterValues, since the tokens are
// made from the first values of that array.
constexpr std::size_t kCodecSamples = 4096;  // a power of two
constexpr std::size_t kBigBatch = 1000;
constexpr std::size_t kSmallBatch = 100;
// At most kWriterValues, as call i logs g.values[i].
constexpr std::size_t kSingleCalls = 100000;

// Shared by main, the benchmarks and the reporter. main fills the inputs, values and tokens before
// anything is registered; while the benchmarks run, Collector writes secs and bm_check writes
// verdicts, and main reads both afterwards for the table.
struct State {
    CheckInput wide, narrow, tiny;
    std::vector<long double> values;
    // Token i starts at byte 21 * i: two hex digits for each of ten bytes, then the NUL.
    std::vector<char> tokens;            // kCodecSamples NUL-terminated tokens
    std::map<std::string, double> secs;  // seconds per iteration, by benchmark
    std::map<std::string, std::string> verdicts;
    int null_fd = -1;
};
State g;

// The verdict lines of a benchmark's calls go to a capture file, so that they
// are compared and kept out of the report.
class VerdictCapture {
public:
    VerdictCapture() {
        // Text still buffered for the old target must leave first, or it would land in the capture
        // file.
        std::fflush(stdout);
        // One file name serves every capture and is truncated each time, so captures must not
        // overlap and finish has to read the lines before the next one starts.
        fd_ = ::open("verdict_lines.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_ >= 0) ::dup2(fd_, 1);
    }
    // Every call's line and the verdict file, or a note when calls disagreed.
    std::string finish(const std::string &verdict_path) {
        // Flushed while descriptor 1 still leads to the capture file; after the dup2 the buffered
        // lines would vanish into /dev/null.
        std::fflush(stdout);
        ::dup2(g.null_fd, 1);
        if (fd_ >= 0) ::close(fd_);
        const std::string lines = read_file("verdict_lines.txt");
        const std::size_t end = lines.find('\n');
        if (end == std::string::npos) return "no verdict line";
        // The newline stays in the pattern, so a line that merely begins like the first one does
        // not pass for it.
        const std::string first = lines.substr(0, end + 1);
        // The capture must be the first line repeated end to end. With a 10-byte line and three
        // calls, the comparisons start at 0, 10 and 20; a longer, shorter or cut-off line breaks
        // the match. The number of calls is left out of the result, since the two sides may run
        // different iteration counts.
        for (std::size_t at = 0; at < lines.size(); at += first.size())
            if (lines.compare(at, first.size(), first) != 0) return "calls disagree";
        // same_outcome looks for the "stdout " prefix to tell a real verdict from the notes
        // returned above.
        return "stdout " + first + "file " + read_file(verdict_path);
    }

private:
    int fd_ = -1;
};

// Unpacks an array into separate arguments, whose number must be known at compile time. For a
// batch of 100 the call passes the count 100 and then v[0] to v[99], so v must have that many
// values left.
template <std::size_t... I>
void log_values(const char *path, const long double *v, std::index_sequence<I...>) {
    cov_log("result", path, int32_t(sizeof...(I)), v[I]...);
}
template <std::size_t... I>
void lit_log_values(const char *path, const long double *v, std::index_sequence<I...>) {
    lit_cov_log("result", path, int32_t(sizeof...(I)), v[I]...);
}

// Removed rather than truncated: ext4 writes back a file truncated to zero
// when it is next closed, which would charge the first call of an iteration.
void remove_output(benchmark::State &state, const char *path) {
    state.PauseTiming();
    // ENOENT is expected when no earlier call or run has left a file.
    if (::unlink(path) != 0 && errno != ENOENT) state.SkipWithError("cannot remove the output file");
    state.ResumeTiming();
}

void bm_encode(benchmark::State &state, Impl impl) {
    char out[24];
    std::size_t i = 0;
    for (auto _ : state) {
        const long double v = g.values[i++ & (kCodecSamples - 1)];
        if (impl == Impl::library) {
            covlog::encode_token(v, out);
        } else {
            unsigned char image[10];
            lit_cov_serialize(image, 10, v);
            // Each snprintf writes two digits and a NUL, and the next one overwrites that NUL. The
            // last, at b = 9, fills out[18] to out[20], which fits the 24 bytes.
            for (int b = 0; b < 10; ++b) std::snprintf(out + 2 * b, 3, "%02X", image[b]);
        }
        // Makes the compiler assume the buffer is read, so the encoding is not dropped as dead
        // code.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void bm_decode(benchmark::State &state, Impl impl) {
    std::size_t i = 0;
    for (auto _ : state) {
        const char *t = g.tokens.data() + 21 * (i++ & (kCodecSamples - 1));
        long double v = impl == Impl::library ? cov_deserialize(t, 10) : lit_cov_deserialize(t, 10);
        benchmark::DoNotOptimize(v);
    }
}

// The file of the last iteration stays behind on purpose: main takes its size for the MB/s figure
// and compares the two sides' files. The names built here must therefore match the ones main
// spells out, such as arr_log_library.cov.
void bm_arr_log(benchmark::State &state, Impl impl) {
    const std::string path = std::string("arr_log_") + impl_name(impl) + ".cov";
    for (auto _ : state) {
        remove_output(state, path.c_str());
        if (impl == Impl::library) cov_arr_log(g.values.data(), int32_t(kWriterValues), "result", path.c_str());
        else lit_cov_arr_log(g.values.data(), int32_t(kWriterValues), "result", path.c_str());
    }
}

template <std::size_t Batch>
void bm_log_batched(benchmark::State &state, Impl impl) {
    // Gives log_x1000_library.cov and the like, the names main looks up for sizes and comparison.
    const std::string path = std::string("log_x") + std::to_string(Batch) + "_" + impl_name(impl) + ".cov";
    for (auto _ : state) {
        remove_output(state, path.c_str());
        for (std::size_t i = 0; i < kWriterValues; i += Batch) {
            if (impl == Impl::library) log_values(path.c_str(), &g.values[i], std::make_index_sequence<Batch>{});
            else lit_log_values(path.c_str(), &g.values[i], std::make_index_sequence<Batch>{});
        }
    }
}

void bm_log_single(benchmark::State &state, Impl impl) {
    const std::string path = std::string("log_x1_") + impl_name(impl) + ".cov";
    for (auto _ : state) {
        remove_output(state, path.c_str());
        for (std::size_t i = 0; i < kSingleCalls; ++i) {
            if (impl == Impl::library) cov_log("result", path.c_str(), 1, g.values[i]);
            else lit_cov_log("result", path.c_str(), 1, g.values[i]);
        }
    }
}

// What any writer that opens, appends and closes per call must pay: the
// same 30 bytes a call through the bare system calls.
void bm_syscall_floor(benchmark::State &state) {
    const char *path = "log_x1_floor.cov";
    // Eight bytes of heading at 0, twenty hex digits at 8 and two closing bytes at 28. The ending
    // is copied last, so it replaces a terminator that follows the digits.
    char section[30];
    std::memcpy(section, "#result\n", 8);
    covlog::encode_token(g.values[0], section + 8);
    std::memcpy(section + 28, " \n", 2);
    for (auto _ : state) {
        remove_output(state, path);
        for (std::size_t i = 0; i < kSingleCalls; ++i) {
            const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, section, sizeof section) != ssize_t(sizeof section)) state.SkipWithError("write failed");
            ::close(fd);
        }
    }
}

// The capture spans the whole loop, and the verdict file is read once after it. The library may
// call this function several times while it settles on an iteration count; each call overwrites
// the entry for key, so the last one stands.
void bm_check(benchmark::State &state, Impl impl, CheckEntry entry, const CheckInput *in, std::string key) {
    VerdictCapture capture;
    for (auto _ : state) run_check(impl, entry, in->log_path.c_str(), in->spec_path.c_str(), in->count);
    g.verdicts[key] = capture.finish(verdict_file(entry));
}

class Collector : public benchmark::ConsoleReporter {
public:
    // The report goes to standard error: colour only when that is a terminal.
    Collector() : ConsoleReporter(::isatty(2) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        // Aggregates such as means and failed runs are left out; with repetitions, the last one is
        // kept. function_name omits suffixes such as /real_time, so the key stays the registered
        // name. The time is in the run's own unit, and dividing by the multiplier gives seconds:
        // 2.5 ms / 1000 = 0.0025.
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                g.secs[r.run_name.function_name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

// The names registered here are the keys of g.secs, and main asks for them by the part before
// /library or /literal. The writers and checks use real time, so that waiting in the kernel and
// work in other threads count towards the length of a run.
void register_all() {
    for (Impl impl : {Impl::library, Impl::literal}) {
        const std::string side = impl_name(impl);
        benchmark::RegisterBenchmark(("encode/" + side).c_str(), bm_encode, impl);
        benchmark::RegisterBenchmark(("decode/" + side).c_str(), bm_decode, impl);
    }
    for (Impl impl : {Impl::library, Impl::literal}) {
        const std::string side = impl_name(impl);
        benchmark::RegisterBenchmark(("cov_arr_log/" + side).c_str(), bm_arr_log, impl)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("cov_log_x1000/" + side).c_str(), bm_log_batched<kBigBatch>, impl)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("cov_log_x100/" + side).c_str(), bm_log_batched<kSmallBatch>, impl)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("cov_log_x1/" + side).c_str(), bm_log_single, impl)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("cov_log_x1/floor", bm_syscall_floor)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (const auto &[set, in] : {std::pair<const char *, const CheckInput *>{"wide", &g.wide}, {"narrow", &g.narrow}})
        for (CheckEntry entry : {CheckEntry::check, CheckEntry::check_par})
            for (Impl impl : {Impl::library, Impl::literal}) {
                // The same key names the benchmark and is handed to bm_check, so times and
                // verdicts are stored under one name.
                const std::string key = std::string(entry_name(entry)) + "/" + set + "/" + impl_name(impl);
                benchmark::RegisterBenchmark(key.c_str(), bm_check, impl, entry, in, key)->UseRealTime()->Unit(benchmark::kMillisecond);
            }
    // What each benchmark program's run asks of the checker.
    for (Impl impl : {Impl::library, Impl::literal}) {
        const std::string key = std::string("cov_check/tiny/") + impl_name(impl);
        benchmark::RegisterBenchmark(key.c_str(), bm_check, impl, CheckEntry::check, &g.tiny, key)->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
}

// False as well when only one side ran, or when both hold the same failure note: equal notes are
// no proof of equal verdicts.
bool same_outcome(const std::string &key) {
    auto a = g.verdicts.find(key + "/library"), b = g.verdicts.find(key + "/literal");
    return a != g.verdicts.end() && b != g.verdicts.end() && a->second == b->second &&
           a->second.rfind("stdout ", 0) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    int status = 0;
    // Has to come before the argument parsing: when it takes the call, main returns its status and
    // no input is generated and no benchmark run.
    if (run_peak_child(argc, argv, status)) return status;

    std::string dir = "runtime-bench-data";
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // The option is held back from the benchmark library, which would report it as
        // unrecognized. The prefix is 11 characters long, so the directory begins at argv[i] + 11.
        if (std::strncmp(argv[i], "--data-dir=", 11) == 0) dir = argv[i] + 11;
        else args.push_back(argv[i]);
    }
    int bench_argc = int(args.size());
    benchmark::Initialize(&bench_argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(bench_argc, args.data())) return 2;

    char self[PATH_MAX] = {};
    // An absolute path, still valid after the chdir below, where a relative argv[0] would not be.
    // readlink adds no terminator; the zeroed array and the size less one supply it.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("runtime_bench: /proc/self/exe");
        return 1;
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "runtime_bench: cannot create '%s': %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "runtime_bench: cannot enter '%s': %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }

    // Standard output keeps the table; the benchmarks' own report goes to
    // standard error and the verdict lines to capture files.
    FILE *table_out = ::fdopen(::dup(1), "w");
    // The table's stream duplicated descriptor 1 just before this. Done after the redirection
    // below, it would write to /dev/null too.
    g.null_fd = ::open("/dev/null", O_WRONLY);
    if (table_out == nullptr || g.null_fd < 0) return 1;
    std::fflush(stdout);
    ::dup2(g.null_fd, 1);

    std::fprintf(stderr, "generating the input files in %s ...\n", dir.c_str());
    g.values = sample_values(kWriterValues, 5);
    g.tokens.assign(21 * kCodecSamples, '\0');
    for (std::size_t i = 0; i < kCodecSamples; ++i) covlog::encode_token(g.values[i], &g.tokens[21 * i]);
    g.wide = make_wide_input(".");
    g.narrow = make_narrow_input(".");
    g.tiny = make_tiny_input(".");
    // Warm the page cache.
    (void)read_file(g.wide.log_path);
    (void)read_file(g.narrow.log_path);

    register_all();
    Collector reporter;
    // The reporter would otherwise use std::cout, whose descriptor now leads to /dev/null or to a
    // capture file.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    RatioTable t(table_out, g.secs);
    std::fprintf(table_out, "\nruntime speed: library against the literal baseline, same run, same files\n");
    std::fprintf(table_out, "%-44s %12s %12s %9s  %-22s %s\n", "measure", "library", "literal", "ratio", "target", "met");
    t.speed_row("token encoding, ns/token", "encode", Unit::ns, 0, 0, 0);
    t.speed_row("token decoding, ns/token", "decode", Unit::ns, 0, 0, 0);
    // The library's file size serves for both sides of the row.
    const std::size_t arr_bytes = file_size("arr_log_library.cov");
    t.speed_row("cov_arr_log, 1,000,000 values, MB/s", "cov_arr_log", Unit::mb_per_s, arr_bytes, 10, 0);
    t.speed_row("cov_log, 1,000 values x 1,000 calls, MB/s", "cov_log_x1000", Unit::mb_per_s, file_size("log_x1000_library.cov"), 10, 0);
    t.speed_row("cov_log, 100 values x 10,000 calls, MB/s", "cov_log_x100", Unit::mb_per_s, file_size("log_x100_library.cov"), 0, 0);
    t.speed_row("cov_log, 1 value x 100,000 calls, MB/s", "cov_log_x1", Unit::mb_per_s, file_size("log_x1_library.cov"), 0, 0);
    // secs gives -1 for a benchmark that did not run, so the row needs both. The floor file holds
    // 30 x 100,000 = 3,000,000 bytes; at 0.2 s that is 15 MB/s and 2.0 us a call.
    if (t.secs("cov_log_x1/floor") > 0 && t.secs("cov_log_x1/library") > 0)
        std::fprintf(table_out, "%-44s %12.0f %12s %9s  (open, write, close: %.1f us a call; library %.1f us)\n",
                     "  the same through bare system calls, MB/s",
                     double(file_size("log_x1_floor.cov")) / t.secs("cov_log_x1/floor") / 1e6, "-", "-",
                     t.secs("cov_log_x1/floor") / kSingleCalls * 1e6, t.secs("cov_log_x1/library") / kSingleCalls * 1e6);
    t.speed_row("cov_check, 100 MB wide lines, MB/s", "cov_check/wide", Unit::mb_per_s, g.wide.bytes, 10, 1000);
    t.speed_row("cov_check_par, 100 MB wide lines, MB/s", "cov_check_par/wide", Unit::mb_per_s, g.wide.bytes, 10, 1000);
    t.speed_row("cov_check, 100,000 sections, MB/s", "cov_check/narrow", Unit::mb_per_s, g.narrow.bytes, 10, 1000);
    t.speed_row("cov_check_par, 100,000 sections, MB/s", "cov_check_par/narrow", Unit::mb_per_s, g.narrow.bytes, 10, 1000);
    t.speed_row("cov_check, one 30-byte section, us a call", "cov_check/tiny", Unit::us, 0, 0, 0);

    std::fflush(table_out);
    // Measured on every run, even when a benchmark filter left the checks out.
    for (const auto &[set, in] : {std::pair<const char *, const CheckInput *>{"wide", &g.wide}, {"narrow", &g.narrow}})
        for (CheckEntry entry : {CheckEntry::check, CheckEntry::check_par}) {
            const std::string label = std::string("peak memory, ") + entry_name(entry) + " " + set + ", bytes";
            t.memory_row(label.c_str(), measure_check_peak(self, Impl::library, entry, *in), in->count);
        }

    std::fprintf(table_out, "\nlibrary and literal baseline outputs\n");
    // Both sides must have run this time; otherwise a file left in the directory by an earlier run
    // could be compared.
    if (g.secs.count("cov_arr_log/library") && g.secs.count("cov_arr_log/literal"))
        t.same_row("cov_arr_log file", same_bytes("arr_log_library.cov", "arr_log_literal.cov"));
    // For "x1000", batch + 1 is "1000" and batch[2] is a digit, giving "1000 values"; for "x1",
    // batch[2] is the NUL, giving "1 value".
    for (const char *batch : {"x1000", "x100", "x1"}) {
        const std::string key = std::string("cov_log_") + batch, file = std::string("log_") + batch + "_";
        if (g.secs.count(key + "/library") && g.secs.count(key + "/literal"))
            t.same_row(("cov_log file, " + std::string(batch + 1) + (batch[2] ? " values" : " value") + " a call").c_str(),
                       same_bytes(file + "library.cov", file + "literal.cov"));
    }
    for (const char *key : {"cov_check/wide", "cov_check_par/wide", "cov_check/narrow", "cov_check_par/narrow", "cov_check/tiny"})
        if (g.verdicts.count(std::string(key) + "/library") || g.verdicts.count(std::string(key) + "/literal"))
            t.same_row((std::string(key) + " verdict line and file").c_str(), same_outcome(key));

    std::fprintf(table_out, "\n");
    for (const auto &m : t.unmeasured) std::fprintf(table_out, "target not measured in this run: %s\n", m.c_str());
    // A filtered run that skipped a target must not claim this, hence the test of unmeasured.
    if (t.missed.empty() && t.unmeasured.empty()) std::fprintf(table_out, "every target met\n");
    for (const auto &m : t.missed) std::fprintf(table_out, "target missed: %s\n", m.c_str());
    for (const auto &m : t.mismatched) std::fprintf(table_out, "outputs differ: %s\n", m.c_str());
    std::fclose(table_out);
    // Only differing outputs make the run fail; a missed or unmeasured target is printed but
    // leaves the status at 0.
    return t.mismatched.empty() ? 0 : 1;
}
