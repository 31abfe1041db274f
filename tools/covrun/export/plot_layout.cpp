#include "export/plot_layout.h"

#include "base/text_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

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

std::vector<double> labelled_ticks(const std::vector<double> &ticks, const std::vector<double> &widths,
                                   const LogScale &x, double spacing) {
    std::vector<std::size_t> order(ticks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return ticks[i] == 1.0; });
    std::vector<std::pair<double, double>> taken;
    std::vector<double> labelled;
    for (std::size_t i : order) {
        const double from = x(ticks[i]) - widths[i] / 2 - spacing / 2, to = x(ticks[i]) + widths[i] / 2 + spacing / 2;
        if (std::any_of(taken.begin(), taken.end(), [&](const auto &t) { return from < t.second && t.first < to; }))
            continue;
        taken.push_back({from, to});
        labelled.push_back(ticks[i]);
    }
    std::sort(labelled.begin(), labelled.end());
    return labelled;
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

ErrorScale error_scale(Decades d, double top, double bottom, double gap, double band_height, std::size_t rows) {
    return {d, top, bottom, bottom + gap, bottom + gap + band_height, std::max<std::size_t>(rows, 1)};
}

double ErrorScale::operator()(double error) const {
    if (!(error > 0)) return band_middle();
    const LogScale log{std::pow(10.0, decades.lowest), std::pow(10.0, decades.highest), bottom, top};
    return log(error);
}

double ErrorScale::row(std::size_t k) const {
    return band_top + (band_bottom - band_top) * (double(k) + 0.5) / double(rows);
}

PanelHeights panel_heights(double height, std::size_t rows, bool all_exact) {
    const double needed = std::max(kExactBand, kExactRow * double(rows) + 8);
    if (!all_exact) return {height, needed};
    // Nothing to read on the decades but the lines: most of the height is
    // the exact results', and more than that when their rows need it.
    const double exact = std::max(needed, height - kLinesOnly);
    return {std::max(kLinesOnly, height - exact), exact};
}

std::vector<std::size_t> exact_rows(const std::vector<double> &x) {
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<std::size_t> row(x.size());
    std::size_t next = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Within a pixel of the one before: drawn as one point.
        const bool same = k > 0 && x[order[k]] - x[order[k - 1]] < 1;
        row[order[k]] = same ? row[order[k - 1]] : next++;
    }
    return row;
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

namespace {

// The distance from a point to the nearest pixel of a box.
double distance(const Box &b, double x, double y) {
    return std::hypot(std::clamp(x, b.x0, b.x1) - x, std::clamp(y, b.y0, b.y1) - y);
}

Box grown(const Box &b, double by) { return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}; }

// Every position tried for a w x h box beside the point (x, y), nearer ones
// first where they tie: right, left, above, below, beside the point but just
// above or below its whisker, then each of them pushed along the speedup
// axis, away from the point, then above and below a row or two further.
std::vector<Box> positions(double x, double y, double w, double h, double marker) {
    const double gap = 3, beside = marker + gap, clear_of_whisker = 4.5;
    struct Base {
        double x0, y0, dx;  // dx: the direction it is pushed in, 0 both ways
    };
    const Base bases[] = {
        {x + beside, y - h / 2, 1},
        {x - beside - w, y - h / 2, -1},
        {x - w / 2, y - beside - h, 0},
        {x - w / 2, y + beside, 0},
        {x + beside, y - clear_of_whisker - h, 1},
        {x + beside, y + clear_of_whisker, 1},
        {x - beside - w, y - clear_of_whisker - h, -1},
        {x - beside - w, y + clear_of_whisker, -1},
        {x - marker, y - beside - h, 1},
        {x + marker - w, y - beside - h, -1},
        {x - marker, y + beside, 1},
        {x + marker - w, y + beside, -1},
    };
    std::vector<Box> out;
    for (const Base &b : bases) out.push_back({b.x0, b.y0, b.x0 + w, b.y0 + h});
    for (int k = 1; k <= 50; ++k)
        for (const Base &b : bases)
            for (double sign : {1.0, -1.0}) {
                if (b.dx != 0 && sign != b.dx) continue;
                const double x0 = b.x0 + sign * 4.0 * k;
                out.push_back({x0, b.y0, x0 + w, b.y0 + h});
            }
    for (int k = 1; k <= 2; ++k)
        for (double dx : {0.0, -0.5, 0.5}) {
            const double x0 = x - w / 2 + dx * w, up = y - beside - h - (h + 2) * k, down = y + beside + (h + 2) * k;
            out.push_back({x0, up, x0 + w, up + h});
            out.push_back({x0, down, x0 + w, down + h});
        }
    return out;
}

}  // namespace

std::vector<Placement> place_labels(const std::vector<Anchor> &anchors, double marker,
                                    const std::vector<Obstacle> &obstacles) {
    std::vector<Box> points;
    for (const Anchor &a : anchors) points.push_back({a.x - marker, a.y - marker, a.x + marker, a.y + marker});
    std::vector<Placement> placed;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const Anchor &a = anchors[i];
        // What a box covers: hard things make it unusable; lines it crosses
        // cost it as much as standing a little further off.
        auto blocked = [&](const Box &b) {
            if (!b.inside(a.area)) return true;
            for (const Placement &p : placed)
                if (grown(b, 1).overlaps(p.box)) return true;
            for (const Box &p : points)
                if (b.overlaps(p)) return true;
            for (const Obstacle &o : obstacles)
                if (o.hard && b.overlaps(o.box)) return true;
            return false;
        };
        auto ambiguous = [&](const Box &b) {
            const double own = distance(b, a.x, a.y);
            for (std::size_t j = 0; j < anchors.size(); ++j)
                if (j != i && distance(b, anchors[j].x, anchors[j].y) + marker < own) return true;
            return false;
        };
        auto crossing = [&](const Box &b) {
            double c = 0;
            for (const Obstacle &o : obstacles)
                if (!o.hard && b.overlaps(o.box)) c += 20;
            return c;
        };
        // A leader to a box should not run through a label or a point.
        auto leader_cost = [&](const Box &b) {
            const double cx = std::clamp(a.x, b.x0, b.x1), cy = std::clamp(a.y, b.y0, b.y1);
            double c = 0;
            for (int k = 1; k < 16; ++k) {
                const double t = k / 16.0, px = a.x + (cx - a.x) * t, py = a.y + (cy - a.y) * t;
                const Box dot{px - 0.5, py - 0.5, px + 0.5, py + 0.5};
                for (const Placement &p : placed) c += dot.overlaps(p.box) ? 20 : 0;
                for (std::size_t j = 0; j < points.size(); ++j) c += j != i && dot.overlaps(points[j]) ? 20 : 0;
            }
            return c;
        };
        // The nearest box of this width that passes `usable`, if any.
        auto nearest = [&](double w, const auto &usable, bool with_leader) -> std::optional<Box> {
            std::optional<Box> best;
            double best_cost = INFINITY;
            for (const Box &b : positions(a.x, a.y, w, a.height, marker)) {
                const double c = distance(b, a.x, a.y) + crossing(b) + (with_leader ? leader_cost(b) : 0);
                if (c < best_cost && usable(b)) best = b, best_cost = c;
            }
            return best;
        };
        const auto unambiguous = [&](const Box &b) { return !blocked(b) && !ambiguous(b); };
        const auto unblocked = [&](const Box &b) { return !blocked(b); };
        const bool has_tag = a.tag_width > 0;
        std::optional<Placement> chosen;
        if (auto b = nearest(a.width, unambiguous, false)) chosen = Placement{*b, false, false, true};
        else if (auto t = has_tag ? nearest(a.tag_width, unambiguous, false) : std::nullopt)
            chosen = Placement{*t, true, false, true};
        else if (auto c = nearest(a.width, unblocked, true)) chosen = Placement{*c, false, true, true};
        else if (auto d = has_tag ? nearest(a.tag_width, unblocked, true) : std::nullopt)
            chosen = Placement{*d, true, true, true};
        if (!chosen) {
            // Nowhere clear: the position that covers least, as the tag when there is one.
            const double w = has_tag ? a.tag_width : a.width;
            Box best{};
            double best_cost = INFINITY;
            for (const Box &b : positions(a.x, a.y, w, a.height, marker)) {
                double c = b.inside(a.area) ? 0 : 1e9;
                for (const Placement &p : placed) c += 100 * b.overlap_area(p.box);
                for (const Box &p : points) c += 100 * b.overlap_area(p);
                for (const Obstacle &o : obstacles) c += (o.hard ? 10 : 1) * b.overlap_area(o.box);
                c += distance(b, a.x, a.y);
                if (c < best_cost) best = b, best_cost = c;
            }
            chosen = Placement{best, has_tag, ambiguous(best), false};
        }
        placed.push_back(*chosen);
    }
    return placed;
}

double strip_width(const std::vector<double> &y, double label_width, double marker, double row_height, double least,
                   double most) {
    std::vector<double> sorted = y;
    std::sort(sorted.begin(), sorted.end());
    std::size_t crowd = 0;
    for (std::size_t i = 0, j = 0; j < sorted.size(); ++j) {
        while (sorted[j] - sorted[i] >= row_height) ++i;
        crowd = std::max(crowd, j - i + 1);
    }
    // Each point with its tag on one side of it (a row at the panel's edge
    // has only one), a pixel of air and the scan's step: never too narrow.
    const double each = std::max(2 * marker, label_width) + 3;
    return std::clamp(label_width + double(crowd) * each, least, most);
}

std::vector<StripSlot> strip_slots(const std::vector<StripPoint> &points, double marker, double label_height,
                                   const std::vector<Obstacle> &obstacles) {
    std::vector<Box> taken;
    std::vector<StripSlot> slots;
    for (const StripPoint &p : points) {
        // Inside the area, and `air` pixels from everything set before.
        const auto clear = [&](const Box &b, double air = 0) {
            if (!b.inside(p.area)) return false;
            for (const Box &t : taken)
                if (grown(b, air).overlaps(t)) return false;
            for (const Obstacle &o : obstacles)
                if (o.hard && b.overlaps(o.box)) return false;
            return true;
        };
        const double w = p.label_width, h = label_height;
        // The first x at one of the heights where the point and its label at
        // one of `sides` (offsets from the point) are clear.
        auto first = [&](std::initializer_list<std::pair<double, double>> sides) -> std::optional<StripSlot> {
            for (double y : p.heights)
                for (double x = p.area.x0 + marker; x + marker <= p.area.x1; x += 2) {
                    const Box dot{x - marker, y - marker, x + marker, y + marker};
                    if (!clear(dot)) continue;
                    for (const auto &[dx, dy] : sides) {
                        const Box label{x + dx, y + dy, x + dx + w, y + dy + h};
                        if (clear(label, 1)) {
                            taken.push_back(dot);
                            taken.push_back(label);
                            return StripSlot{x, y, label};
                        }
                    }
                }
            return std::nullopt;
        };
        // Above or below the point first: the points of a crowded error
        // pack with their tags on alternate sides; right of it only where
        // neither fits anywhere.
        auto slot = first({{-w / 2, -marker - 1 - h}, {-w / 2, marker + 1}});
        if (!slot) slot = first({{marker + 2, -h / 2}});
        const double fallback_y = p.heights.empty() ? (p.area.y0 + p.area.y1) / 2 : p.heights.front();
        slots.push_back(slot ? *slot : StripSlot{(p.area.x0 + p.area.x1) / 2, fallback_y, std::nullopt});
    }
    return slots;
}

}  // namespace covrun::plot
