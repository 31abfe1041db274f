#include "export/plot_layout.h"

#include "base/text_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace covrun::plot {

double Box::overlap_area(const Box &b) const {
    const double w = std::min(x1, b.x1) - std::max(x0, b.x0);
    const double h = std::min(y1, b.y1) - std::max(y0, b.y0);
    return w > 0 && h > 0 ? w * h : 0;
}

double LogScale::operator()(double v) const {
    return from + (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) * (to - from);
}

std::vector<double> speed_ticks(double lo, double hi) {
    std::vector<double> ticks;
    for (const auto &steps : {std::vector<double>{1, 2, 5}, std::vector<double>{1, 1.5, 2, 3, 4, 5, 6, 7, 8, 9},
                              std::vector<double>{1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2, 2.5, 3, 3.5, 4,
                                                  4.5, 5, 6, 7, 8, 9}}) {
        ticks.clear();
        for (int k = int(std::floor(std::log10(lo))); k <= int(std::ceil(std::log10(hi))); ++k)
            for (double m : steps) {
                const double v = m * std::pow(10.0, k);
                if (v >= lo * (1 - 1e-12) && v <= hi * (1 + 1e-12)) ticks.push_back(v);
            }
        if (ticks.size() >= 4) break;
    }
    return ticks;
}

Decades error_decades(const std::vector<double> &errors, const std::vector<double> &lines) {
    double lo = INFINITY, hi = 0;
    for (const auto *values : {&errors, &lines})
        for (double v : *values)
            if (v > 0 && std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (!(lo < INFINITY)) return {-12, -3};
    Decades d{int(std::floor(std::log10(lo))), int(std::ceil(std::log10(hi)))};
    // A value on a decade sits on the frame; give it room below and above.
    if (std::pow(10.0, d.lowest) >= lo * (1 - 1e-9)) --d.lowest;
    if (std::pow(10.0, d.highest) <= hi * (1 + 1e-9)) ++d.highest;
    if (d.highest - d.lowest < 2) d.highest = d.lowest + 2;
    return d;
}

ErrorScale error_scale(Decades d, double top, double bottom, double gap, double band_height) {
    return {d, top, bottom, bottom + gap, bottom + gap + band_height};
}

double ErrorScale::operator()(double error) const {
    if (!(error > 0)) return band_middle();
    const LogScale log{std::pow(10.0, decades.lowest), std::pow(10.0, decades.highest), bottom, top};
    return log(error);
}

std::vector<std::size_t> pareto_front(const std::vector<double> &speedup, const std::vector<double> &error) {
    std::vector<std::size_t> order(speedup.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Fastest first; among equally fast, the smallest error first.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return speedup[a] != speedup[b] ? speedup[a] > speedup[b] : error[a] < error[b];
    });
    std::vector<std::size_t> front;
    double best = INFINITY;
    for (std::size_t i : order)
        if (error[i] < best) {
            front.push_back(i);
            best = error[i];
        }
    std::reverse(front.begin(), front.end());
    return front;
}

double text_width(const std::string &text, double font_size) { return 0.62 * font_size * double(display_width(text)); }

std::vector<Box> place_labels(const std::vector<Anchor> &anchors, double marker, const std::vector<Box> &obstacles) {
    std::vector<Box> points;
    for (const Anchor &a : anchors) points.push_back({a.x - marker, a.y - marker, a.x + marker, a.y + marker});
    std::vector<Box> placed;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const Anchor &a = anchors[i];
        const double w = a.width, h = a.height;
        // Rings of positions around the point, nearer rings preferred:
        // right and left of it (level, or just above or below a line
        // through it), then above and below. The rings lie far enough apart
        // that labels of neighbouring rings stack without touching.
        struct Candidate {
            Box box;
            double preference;  // added to the cost: 0 for the first choice
        };
        std::vector<Candidate> candidates;
        auto add = [&](Box b, double preference) {
            candidates.push_back({b, preference + 0.01 * double(candidates.size() % 12)});
        };
        for (int ring = 0; ring < 8; ++ring) {
            const double d = marker + 3 + 14.0 * ring, up = marker + 2 + (h + 2) * ring, ring_cost = 6.0 * ring;
            for (double shift : {0.0, -1.0, 1.0}) {
                const double cy = a.y + shift * (h / 2 + 4);
                add({a.x + d, cy - h / 2, a.x + d + w, cy + h / 2}, ring_cost);
                add({a.x - d - w, cy - h / 2, a.x - d, cy + h / 2}, ring_cost);
            }
            for (double dx : {-0.5, 0.0, -1.0}) {
                const double x0 = a.x + dx * w;
                add({x0, a.y - up - h, x0 + w, a.y - up}, ring_cost + 1);
                add({x0, a.y + up, x0 + w, a.y + up + h}, ring_cost + 1);
            }
        }
        // In a crowd, along the labels already set: just after or before one.
        for (const Box &p : placed)
            for (double shift : {0.0, -1.0, 1.0}) {
                const double cy = a.y + shift * (h / 2 + 4);
                for (const Box b : {Box{p.x1 + 4, cy - h / 2, p.x1 + 4 + w, cy + h / 2},
                                    Box{p.x0 - 4 - w, cy - h / 2, p.x0 - 4, cy + h / 2}}) {
                    const double cx = std::clamp(a.x, b.x0, b.x1);
                    add(b, 10 + 0.4 * std::hypot(cx - a.x, std::clamp(a.y, b.y0, b.y1) - a.y));
                }
            }
        // A label away from its point is joined to it by a leader line,
        // which must not run through another label or point either.
        auto leader_cost = [&](const Box &b) {
            const double cx = std::clamp(a.x, b.x0, b.x1), cy = std::clamp(a.y, b.y0, b.y1);
            if (std::hypot(cx - a.x, cy - a.y) <= leader_length) return 0.0;
            double c = 0;
            for (int k = 1; k < 16; ++k) {
                const double t = k / 16.0, px = a.x + (cx - a.x) * t, py = a.y + (cy - a.y) * t;
                const Box dot{px - 0.5, py - 0.5, px + 0.5, py + 0.5};
                for (const Box &p : placed) c += dot.overlaps(p) ? 20 : 0;
                for (std::size_t j = 0; j < points.size(); ++j)
                    if (j != i) c += dot.overlaps(points[j]) ? 20 : 0;
            }
            return c;
        };
        // Leaving the area is worst, then covering a label or a point, then
        // covering a line or whisker, then a leader through a crowd.
        auto cost = [&](const Box &b) {
            double c = leader_cost(b);
            for (const Box &p : placed) c += 100 * b.overlap_area(p);
            for (const Box &o : obstacles) c += b.overlap_area(o);
            for (std::size_t j = 0; j < points.size(); ++j)
                if (j != i) c += 100 * b.overlap_area(points[j]);
            if (!b.inside(a.area)) c += 1e7 + (w * h - b.overlap_area(a.area)) * 1000;
            return c;
        };
        Box best = candidates.front().box;
        double best_cost = INFINITY;
        for (const Candidate &c : candidates) {
            const double total = cost(c.box) + c.preference;
            if (total < best_cost) best = c.box, best_cost = total;
        }
        placed.push_back(best);
    }
    return placed;
}

}  // namespace covrun::plot
