/*
 * Turns an implementation and an entry point into one of four checker calls, and converts both
 * choices to and from words so that they can travel on a command line. The names printed and the
 * names parsed must stay the same pairs.
 */
#include "checker_runs.h"

#include "covlog.h"
#include "literal_baseline.h"

namespace covlog_bench {

void run_check(Impl impl, CheckEntry entry, const char *log_path, const char *spec_path, int32_t count) {
    if (entry == CheckEntry::check) {
        if (impl == Impl::library) cov_check(log_path, spec_path, count);
        else lit_cov_check(log_path, spec_path, count);
    } else {
        if (impl == Impl::library) cov_check_par(log_path, spec_path, count, kParName);
        else lit_cov_check_par(log_path, spec_path, count, kParName);
    }
}

std::string verdict_file(CheckEntry entry) {
    // This must match the path the checker builds from kParName, here sat_bench.cov.
    return entry == CheckEntry::check ? "sat.cov" : std::string("sat_") + kParName + ".cov";
}

const char *impl_name(Impl impl) { return impl == Impl::library ? "library" : "literal"; }
const char *entry_name(CheckEntry entry) { return entry == CheckEntry::check ? "cov_check" : "cov_check_par"; }

bool parse_impl(const std::string &s, Impl &impl) {
    // An unknown word returns false and leaves impl as it was.
    if (s == "library") impl = Impl::library;
    else if (s == "literal") impl = Impl::literal;
    else return false;
    return true;
}

bool parse_entry(const std::string &s, CheckEntry &entry) {
    if (s == "cov_check") entry = CheckEntry::check;
    else if (s == "cov_check_par") entry = CheckEntry::check_par;
    else return false;
    return true;
}

}  // namespace covlog_bench
