// What every search strategy needs around the evaluator: verdicts read in
// the order the strategy consults them, each batch filled to the
// evaluator's width only with what the search would consult next if none
// of the batch passed, a record of every verdict it reads, and the index
// arithmetic of delta debugging (a set of quantities cut into parts, and a
// set less one part).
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

    // The verdicts the search reads next: `needed`, each of which it will
    // read, then `ahead`, in the order it reads them while none passes. A
    // step settles at its first pass, so nothing is evaluated until a
    // verdict is asked for, and then only the needed ones and those of
    // `ahead` that can still be read. False once the evaluator has stopped.
    bool plan(std::vector<Assignment> needed, std::vector<Assignment> ahead = {}) {
        needed_ = std::move(needed);
        ahead_ = std::move(ahead);
        return !stopped_;
    }

    // Evaluates now what `batch` lacks, filled to whole widths from `ahead`
    // (the exhaustive search, whose every verdict is read).
    bool evaluate(const std::vector<Assignment> &batch, const std::vector<Assignment> &ahead = {}) {
        std::vector<Assignment> todo;
        for (const auto &a : batch) add(todo, a);
        fill(todo, ahead, 0);
        return run(todo);
    }

    // The verdict, evaluating it first with the planned ones it may take
    // along; false when it cannot be made (see stopped()).
    bool passes(const Assignment &a) {
        if (!e_.known(a)) {
            if (stopped_) return false;
            std::vector<Assignment> todo{a};
            for (const auto &n : needed_) add(todo, n);
            // Those planned after `a`: the ones before it were read already.
            const auto at = std::find(ahead_.begin(), ahead_.end(), a);
            fill(todo, ahead_, at == ahead_.end() ? 0 : std::size_t(at - ahead_.begin()) + 1);
            if (!run(todo) || !e_.known(a)) return false;
        }
        const bool pass = e_.passes(a);
        // A set beside the list: an exhaustive search consults 3^n of them.
        if (seen_.insert(a).second) {
            out_.consulted.push_back(a);
            if (pass) out_.passing.push_back(a);
        }
        return pass;
    }

    // The evaluator stopped the search: every verdict read since is void.
    bool stopped() const { return stopped_; }

private:
    void add(std::vector<Assignment> &todo, const Assignment &a) const {
        if (!e_.known(a) && std::find(todo.begin(), todo.end(), a) == todo.end()) todo.push_back(a);
    }
    // Up to a whole number of widths, counting what the evaluator queues of its own.
    void fill(std::vector<Assignment> &todo, const std::vector<Assignment> &ahead, std::size_t from) const {
        if (todo.empty()) return;
        const std::size_t queued = e_.queued(todo);
        const std::size_t target = (todo.size() + queued + width_ - 1) / width_ * width_ - queued;
        for (std::size_t i = from; i < ahead.size() && todo.size() < target; ++i) add(todo, ahead[i]);
    }
    bool run(const std::vector<Assignment> &todo) {
        if (stopped_) return false;
        if (!todo.empty() && !e_.evaluate(todo)) stopped_ = true;
        return !stopped_;
    }

    Evaluator &e_;
    std::size_t width_;
    SearchOutcome &out_;
    std::set<Assignment> seen_;
    std::vector<Assignment> needed_, ahead_;
    bool stopped_ = false;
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
// tests of k at n are planned first (`plan(k, n)`, false once the search
// has stopped), then the step above is taken; where no part or
// complement passes, n doubles until it reaches |k|. What is kept at the
// end, or nothing when the search stopped before a step; a caller asks its
// Consulting whether it stopped during the last one.
template <class Plan, class Passes>
std::optional<Indices> reduce(Indices k, Plan plan, Passes passes) {
    std::size_t n = 2;
    while (k.size() >= 2) {
        n = std::min(n, k.size());
        const auto parts = split(k, n);
        if (!plan(k, n)) return std::nullopt;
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
