/*
 * Turns nanosecond counts into short text, scaled by a power of 1000 that suits their size. A
 * single duration picks its own unit, while the range and interval forms let the median pick one
 * for all their figures.
 */
#include "base/durations.h"

#include <fmt/format.h>

namespace covrun {

std::string format_duration(double ns) {
    if (ns < 0) return "-";
    if (ns < 1e3) return fmt::format("{:.0f} ns", ns);
    if (ns < 1e6) return fmt::format("{:.1f} us", ns / 1e3);
    if (ns < 1e9) return fmt::format("{:.1f} ms", ns / 1e6);
    return fmt::format("{:.3f} s", ns / 1e9);
}

namespace {

struct Unit {
    double scale;
    const char *name;
    int decimals;
};

Unit unit_for(double ns) {
    if (ns >= 1e9) return {1e9, "s", 3};
    if (ns >= 1e6) return {1e6, "ms", 1};
    if (ns >= 1e3) return {1e3, "us", 1};
    return {1, "ns", 0};
}

}  // namespace

std::string format_duration_range(double median, double min, double max) {
    // A median of 2e6 and a min of 9e5 print as 2.0 and 0.9, both in ms, so the figures compare
    // directly.
    const Unit u = unit_for(median);
    return fmt::format("{:.{}f} [{:.{}f} .. {:.{}f}] {}", median / u.scale, u.decimals, min / u.scale, u.decimals,
                       max / u.scale, u.decimals, u.name);
}

std::string format_duration_interval(double median, double low, double high, double min, double max) {
    const Unit u = unit_for(median);
    const int d = u.decimals;
    return fmt::format("{:.{}f} ({:.{}f}–{:.{}f}) [{:.{}f} .. {:.{}f}] {}", median / u.scale, d, low / u.scale, d,
                       high / u.scale, d, min / u.scale, d, max / u.scale, d, u.name);
}

}  // namespace covrun
