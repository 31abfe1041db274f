// Pieces of covrun's SVG plots: text escaped for XML, logarithmic axes,
// tick labels, and the boxes that keep point labels clear of each other.
#ifndef COVRUN_SVG_PARTS_H
#define COVRUN_SVG_PARTS_H

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace covrun::svg {

inline std::string xml(const std::string &s) {
    std::string r;
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') r += c;
        }
    }
    return r;
}

struct LogAxis {
    double lo, hi;     // data range, both > 0
    double from, to;   // pixel range
    double map(double v) const { return from + (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) * (to - from); }
};

inline std::string tick_label(double v) {
    if (v >= 0.01 && v < 1000) return fmt::format("{:g}", v);
    return fmt::format("1e{}", int(std::lround(std::log10(v))));
}

struct Box {
    double x0, y0, x1, y1;
    bool overlaps(const Box &b) const { return x0 < b.x1 && b.x0 < x1 && y0 < b.y1 && b.y0 < y1; }
};

}  // namespace covrun::svg

#endif
