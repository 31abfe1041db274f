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

std::string format_duration_range(double median, double min, double max) {
    double scale = 1;
    const char *unit = "ns";
    if (median >= 1e9) scale = 1e9, unit = "s";
    else if (median >= 1e6) scale = 1e6, unit = "ms";
    else if (median >= 1e3) scale = 1e3, unit = "us";
    const int decimals = scale == 1 ? 0 : scale == 1e9 ? 3 : 1;
    return fmt::format("{:.{}f} [{:.{}f} .. {:.{}f}] {}", median / scale, decimals, min / scale, decimals,
                       max / scale, decimals, unit);
}

}  // namespace covrun
