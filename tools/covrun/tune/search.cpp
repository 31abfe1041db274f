#include "tune/search.h"

#include "tune/consulting.h"

#include <algorithm>
#include <set>

namespace covrun {

namespace {

Precision one_step_lower(Precision p) { return p == Precision::extended ? Precision::double_ : Precision::float_; }

// One round: from `base`, the candidates are lowered one step unless kept.
struct Round {
    Assignment base;
    Indices candidates;

    Assignment keeping(const Indices &kept) const {
        Assignment a = base;
        for (std::size_t i : candidates)
            if (std::find(kept.begin(), kept.end(), i) == kept.end()) a[i] = one_step_lower(a[i]);
        return a;
    }

    // A ddmin step at granularity n: the parts, then their complements.
    std::vector<Assignment> step_tests(const Indices &k, std::size_t n) const {
        std::vector<Assignment> tests;
        const auto parts = split(k, n);
        for (const auto &p : parts) tests.push_back(keeping(p));
        for (const auto &p : parts) tests.push_back(keeping(without(k, p)));
        return tests;
    }

    // What the reduction of k reads from granularity n on while nothing
    // passes: the tests at n, then at each finer one up to |k|, where the
    // round ends. A pass settles the step, and what lay beyond it on this
    // path is never read.
    std::vector<Assignment> failure_path(const Indices &k, std::size_t n) const {
        std::vector<Assignment> tests = step_tests(k, n);
        for (std::size_t m = n; m < k.size();) {
            m = std::min(2 * m, k.size());
            const auto more = step_tests(k, m);
            tests.insert(tests.end(), more.begin(), more.end());
        }
        return tests;
    }
};

struct KeptSet {
    bool stopped = false;     // the evaluator stopped the search
    bool base_fails = false;  // the round's base does not pass: nothing to lower from
    Indices kept;
};

// ddmin over the round's candidates: the kept set it returns passes (the
// round's base, which keeps them all, does), and keeping any one fewer fails.
KeptSet smallest_kept_set(const Round &round, Consulting &c) {
    const Indices &all = round.candidates;
    std::vector<Assignment> ahead{round.keeping({})};
    if (all.size() >= 2) {
        const auto path = round.failure_path(all, 2);
        ahead.insert(ahead.end(), path.begin(), path.end());
    }
    c.plan({round.base}, ahead);
    const bool base_passes = c.passes(round.base);
    if (c.stopped()) return {true, false, {}};
    if (!base_passes) return {false, true, {}};
    const bool none_kept = c.passes(round.keeping({}));
    if (c.stopped()) return {true, false, {}};
    if (none_kept) return {};
    const auto kept = reduce(
        all, [&](const Indices &k, std::size_t n) { return c.plan({}, round.failure_path(k, n)); },
        [&](const Indices &kept) { return c.passes(round.keeping(kept)); });
    if (!kept || c.stopped()) return {true, false, {}};
    // A single kept quantity: keeping none is the round's first test, which failed.
    return {false, false, *kept};
}

}  // namespace

SearchOutcome delta_debug(const std::vector<Quantity> &quantities, Evaluator &evaluator, std::size_t width) {
    SearchOutcome out;
    Consulting c(evaluator, width, out);
    Assignment current = defaults_of(quantities);
    for (bool first = true;; first = false) {
        Round round{current, {}};
        for (std::size_t i = 0; i < current.size(); ++i)
            if (lowerable(quantities[i], current[i])) round.candidates.push_back(i);
        if (round.candidates.empty()) {
            if (!first) break;
            const bool passes = c.passes(current);
            if (c.stopped()) return out;
            if (!passes) {
                out.completed = true;
                return out;
            }
            break;
        }
        const KeptSet k = smallest_kept_set(round, c);
        if (k.stopped) return out;
        if (k.base_fails) {
            out.completed = true;
            return out;
        }
        if (k.kept.size() == round.candidates.size()) break;
        current = round.keeping(k.kept);
    }
    out.minimal = current;
    out.completed = true;
    return out;
}

namespace {

// The next assignment after `a` counting in base 3 with the first quantity
// of `dims` as the most significant digit, each digit running float, double,
// extended; false after the last.
bool next_assignment(Assignment &a, const Indices &dims) {
    for (std::size_t d = dims.size(); d > 0; --d) {
        Precision &p = a[dims[d - 1]];
        if (p != Precision::extended) {
            p = Precision(int(p) + 1);
            return true;
        }
        p = Precision::float_;
    }
    return false;
}

// The quantities named, in that order, else every one; none kept fixed.
Indices dimensions(const std::vector<Quantity> &quantities, const Indices &over) {
    Indices dims = over;
    if (dims.empty())
        for (std::size_t i = 0; i < quantities.size(); ++i) dims.push_back(i);
    std::erase_if(dims, [&](std::size_t i) { return quantities[i].fixed; });
    return dims;
}

Assignment lowest(const std::vector<Quantity> &quantities, const Indices &dims) {
    Assignment a = defaults_of(quantities);
    for (std::size_t i : dims) a[i] = Precision::float_;
    return a;
}

}  // namespace

std::vector<Assignment> every_assignment(const std::vector<Quantity> &quantities, const std::vector<std::size_t> &over) {
    const Indices dims = dimensions(quantities, over);
    std::vector<Assignment> all;
    Assignment a = lowest(quantities, dims);
    do all.push_back(a);
    while (next_assignment(a, dims));
    return all;
}

std::optional<std::uint64_t> exhaustive_size(std::size_t quantities) {
    std::uint64_t n = 1;
    for (std::size_t i = 0; i < quantities; ++i)
        if ((n *= 3) > kMostExhaustive) return std::nullopt;
    return n;
}

SearchOutcome exhaustive(const std::vector<Quantity> &quantities, const std::vector<std::size_t> &over,
                         Evaluator &evaluator, std::size_t width) {
    SearchOutcome out;
    Consulting c(evaluator, width, out);
    const Indices dims = dimensions(quantities, over);
    // Batches of several widths, so that each evaluation is recorded soon
    // after it is made without many pauses between batches.
    const std::size_t chunk = std::max<std::size_t>(width, 1) * 8;
    const Assignment defaults = defaults_of(quantities);
    Assignment a = lowest(quantities, dims);
    for (bool more = true; more;) {
        std::vector<Assignment> batch;
        while (more && batch.size() < chunk) {
            batch.push_back(a);
            more = next_assignment(a, dims);
        }
        if (!c.evaluate(batch)) return out;
        for (const auto &b : batch) c.passes(b);
    }
    c.passes(defaults);
    if (c.stopped()) return out;
    out.completed = true;
    return out;
}

std::vector<Assignment> raised_neighbours(const std::vector<Quantity> &quantities, const Assignment &a) {
    std::vector<Assignment> up;
    for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i)
        if (a[i] < quantities[i].default_precision) {
            Assignment b = a;
            b[i] = Precision(int(b[i]) + 1);
            up.push_back(b);
        }
    return up;
}

}  // namespace covrun
