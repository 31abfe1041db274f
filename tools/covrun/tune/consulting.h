// What every search strategy needs around the evaluator: batches filled to
// its width with speculative work, a record of every verdict it reads, and
// the index arithmetic of delta debugging (a set of quantities cut into
// parts, and a set less one part).
#ifndef COVRUN_TUNE_CONSULTING_H
#define COVRUN_TUNE_CONSULTING_H

#include "tune/search.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace covrun {

using Indices = std::vector<std::size_t>;

class Consulting {
public:
    Consulting(Evaluator &e, std::size_t width, SearchOutcome &out) : e_(e), width_(std::max<std::size_t>(width, 1)), out_(out) {}

    // Evaluates what `needed` lacks, and as much of `speculative` as fills the
    // batch to a whole number of widths. False when the evaluator stopped.
    bool evaluate(const std::vector<Assignment> &needed, const std::vector<Assignment> &speculative = {}) {
        std::vector<Assignment> batch;
        auto add = [&](const Assignment &a) {
            if (!e_.known(a) && std::find(batch.begin(), batch.end(), a) == batch.end()) batch.push_back(a);
        };
        for (const auto &a : needed) add(a);
        if (batch.empty()) return true;
        const std::size_t queued = e_.queued(batch);
        const std::size_t target = (batch.size() + queued + width_ - 1) / width_ * width_ - queued;
        for (std::size_t i = 0; i < speculative.size() && batch.size() < target; ++i) add(speculative[i]);
        return e_.evaluate(batch);
    }

    bool passes(const Assignment &a) {
        const bool pass = e_.passes(a);
        // A set beside the list: an exhaustive search consults 3^n of them.
        if (seen_.insert(a).second) {
            out_.consulted.push_back(a);
            if (pass) out_.passing.push_back(a);
        }
        return pass;
    }

private:
    Evaluator &e_;
    std::size_t width_;
    SearchOutcome &out_;
    std::set<Assignment> seen_;
};

// n contiguous parts of k, the first ones one longer where n does not divide |k|.
inline std::vector<Indices> split(const Indices &k, std::size_t n) {
    std::vector<Indices> parts;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t len = k.size() / n + (i < k.size() % n ? 1 : 0);
        parts.emplace_back(k.begin() + long(at), k.begin() + long(at + len));
        at += len;
    }
    return parts;
}

inline Indices without(const Indices &k, const Indices &part) {
    Indices r;
    for (std::size_t i : k)
        if (std::find(part.begin(), part.end(), i) == part.end()) r.push_back(i);
    return r;
}

// One step of the reduction at granularity n: the first part of k that
// passes alone (then n = 2), else the first complement k minus a part that
// passes (then n - 1, at least 2); nothing when none passes. `passes` is
// asked in that order, and no further once one passes.
struct Reduction {
    Indices kept;
    std::size_t n;
};
template <class Passes>
std::optional<Reduction> reduction_step(const Indices &k, const std::vector<Indices> &parts, std::size_t n,
                                        Passes passes) {
    for (const auto &p : parts)
        if (passes(p)) return Reduction{p, 2};
    if (n > 2)  // at n == 2 the complements are the parts
        for (const auto &p : parts)
            if (Indices rest = without(k, p); passes(rest)) return Reduction{std::move(rest), std::max<std::size_t>(n - 1, 2)};
    return std::nullopt;
}

// Delta debugging's reduction of `k`: at each granularity n (from 2) the
// tests of k at n are asked for first (`evaluate(k, n)`, false when they
// could not be made), then the step above is taken; where no part or
// complement passes, n doubles until it reaches |k|. What is kept at the
// end, or nothing when an evaluation could not be made.
template <class Evaluate, class Passes>
std::optional<Indices> reduce(Indices k, Evaluate evaluate, Passes passes) {
    std::size_t n = 2;
    while (k.size() >= 2) {
        n = std::min(n, k.size());
        const auto parts = split(k, n);
        if (!evaluate(k, n)) return std::nullopt;
        if (auto next = reduction_step(k, parts, n, passes)) {
            k = std::move(next->kept);
            n = next->n;
        } else if (n < k.size()) {
            n = std::min(2 * n, k.size());
        } else {
            break;
        }
    }
    return k;
}

}  // namespace covrun

#endif
