// One call of a checker entry point, of the library or of the literal
// baseline, by name, so that benchmarks and the peak-memory child share it.
#ifndef COVLOG_BENCH_CHECKER_RUNS_H
#define COVLOG_BENCH_CHECKER_RUNS_H

#include <cstdint>
#include <string>

namespace covlog_bench {

enum class Impl { library, literal };
enum class CheckEntry { check, check_par };

inline constexpr const char *kParName = "bench";

void run_check(Impl impl, CheckEntry entry, const char *log_path, const char *spec_path, int32_t count);
// The verdict file the entry point writes in the working directory.
std::string verdict_file(CheckEntry entry);

const char *impl_name(Impl impl);
const char *entry_name(CheckEntry entry);
bool parse_impl(const std::string &s, Impl &impl);
bool parse_entry(const std::string &s, CheckEntry &entry);

}  // namespace covlog_bench

#endif
