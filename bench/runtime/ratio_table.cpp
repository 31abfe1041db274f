/*
 * Prints the rows of the benchmark report and collects the labels of rows that missed a target,
 * were not measured or differed. A speed row looks up two times under one key, with /library and
 * /literal appended, and compares them.
 */
#include "ratio_table.h"

namespace covlog_bench {

double RatioTable::secs(const std::string &key) const {
    auto it = secs_.find(key);
    // The -1 marks a time that was never recorded, which speed_row shows as not run.
    return it == secs_.end() ? -1 : it->second;
}

void RatioTable::speed_row(const char *label, const std::string &key, Unit unit, std::size_t bytes,
                           double min_ratio, double min_mb_s) {
    const double lib = secs(key + "/library"), lit = secs(key + "/literal");
    if (lib <= 0 || lit <= 0) {
        // Only rows with a target are listed as unmeasured; the others are just printed.
        if (min_ratio > 0 || min_mb_s > 0) unmeasured.push_back(label);
        std::fprintf(out_, "%-44s %12s %12s %9s  (not run)\n", label, "-", "-", "-");
        return;
    }
    // Above 1 the library is faster: 2.0 s against 0.5 s gives 4.0x.
    const double ratio = lit / lib;
    std::string target, met = "";
    bool ok = true;
    if (min_ratio > 0) {
        target += ">=" + std::to_string(int(min_ratio)) + "x";
        ok = ok && ratio >= min_ratio;
    }
    const auto value = [&](double seconds) {
        return unit == Unit::ns ? seconds * 1e9 : unit == Unit::us ? seconds * 1e6 : double(bytes) / seconds / 1e6;
    };
    const double lib_value = value(lib), lit_value = value(lit);
    const int digits = unit == Unit::mb_per_s ? 0 : 1;
    if (min_mb_s > 0) {
        target += std::string(target.empty() ? "" : ", ") + ">=" + std::to_string(int(min_mb_s)) + " MB/s";
        // The limit is compared with the displayed value, so it makes sense only when unit is
        // mb_per_s.
        ok = ok && lib_value >= min_mb_s;
    }
    if (!target.empty()) {
        met = ok ? "yes" : "NO";
        if (!ok) missed.push_back(label);
    }
    std::fprintf(out_, "%-44s %12.*f %12.*f %8.1fx  %-22s %s\n", label, digits, lib_value, digits, lit_value, ratio, target.empty() ? "-" : target.c_str(), met.c_str());
}

void RatioTable::memory_row(const char *label, const PeakMemory &m, int32_t count) {
    // For 47619 entries the limit is 2,000,000 + 1,523,808 = 3,523,808 bytes; the LL constants
    // keep the product in 64 bits.
    const long long limit = 1000000LL + 32LL * count + 1000000LL;
    // A failed measurement has a rise of -1 and therefore counts as missed.
    const bool ok = m.rise_bytes >= 0 && m.rise_bytes <= limit;
    if (!ok) missed.push_back(label);
    std::fprintf(out_, "%-44s %12lld %12s %9s  <= %-19lld %s   (whole process %lld)\n", label, m.rise_bytes, "-", "-",
                 limit, ok ? "yes" : "NO", m.peak_bytes);
}

void RatioTable::same_row(const char *label, bool same) {
    if (!same) mismatched.push_back(label);
    std::fprintf(out_, "%-44s %s\n", label, same ? "same" : "DIFFERENT");
}

}  // namespace covlog_bench
