/*
 * Lowers precisions round by round from the defaults, first by whole blocks and then by the
 * quantities of the blocks that had to stay. Both levels run alone_then_together, which knows
 * units by position; a Keeping callback turns the positions kept into the assignment to test.
 * Tests go through one Consulting, evaluated in batches before passes() is asked. The assignment a
 * round starts from has passed, and is replaced when the round lowered something.
 */
#include "tune/hierarchical_search.h"

#include "tune/consulting.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace covrun {

namespace {

using Keeping = std::function<Assignment(const Indices &kept)>;

// Units are positions in the caller's list, not quantity indices; they mean nothing when stopped
// is set.
struct Kept {
    bool stopped = false;
    Indices units;
};

// ddmin over `count` units: a smallest set to keep such that keeping(set)
// passes (keeping all of them passes: it is where the caller stands), and
// keeping any one fewer fails.
Kept smallest_kept(std::size_t count, const Keeping &keeping, Consulting &ask) {
    Indices all;
    for (std::size_t i = 0; i < count; ++i) all.push_back(i);
    auto tests_at = [&](const Indices &k, std::size_t n) {
        std::vector<Assignment> tests;
        const auto parts = split(k, n);
        for (const auto &p : parts) tests.push_back(keeping(p));
        if (n > 2)
            for (const auto &p : parts) tests.push_back(keeping(without(k, p)));
        return tests;
    };
    // Lowering everything is the one test needed; the two halves are offered as filler, so that
    // they may be known already if it fails.
    if (!ask.evaluate({keeping({})}, count >= 2 ? tests_at(all, 2) : std::vector<Assignment>{})) return {true, {}};
    if (ask.passes(keeping({}))) return {};
    const auto kept = reduce(
        all,
        [&](const Indices &k, std::size_t n) {
            // The next granularity is offered as filler: with six units, 2 offers 4, 4 offers 6,
            // and at 6 there is nothing finer.
            const std::size_t finer = std::min(2 * n, k.size());
            return ask.evaluate(tests_at(k, n), finer > n ? tests_at(k, finer) : std::vector<Assignment>{});
        },
        [&](const Indices &kept) { return ask.passes(keeping(kept)); });
    if (!kept) return {true, {}};
    return {false, *kept};
}

// Each unit lowered alone first, in one batch; then ddmin over those that
// passed alone, whose first test lowers them all together. Where a few
// units of many must stay, this costs about one evaluation a unit, where
// ddmin, dropping one part at a time, can cost several.
Kept alone_then_together(std::size_t count, const Keeping &keeping, Consulting &ask) {
    Indices all;
    for (std::size_t i = 0; i < count; ++i) all.push_back(i);
    std::vector<Assignment> alone;
    for (std::size_t i = 0; i < count; ++i) alone.push_back(keeping(without(all, {i})));
    if (!ask.evaluate(alone)) return {true, {}};
    Indices free, stay;
    for (std::size_t i = 0; i < count; ++i) (ask.passes(alone[i]) ? free : stay).push_back(i);
    if (free.empty()) return {false, all};
    // Translates positions in free back to units: with free {1, 3} and stay {0, 2, 4}, keeping
    // position 0 keeps units {0, 1, 2, 4}.
    const Keeping keep_free = [&](const Indices &kept) {
        Indices k = stay;
        for (std::size_t f : kept) k.push_back(free[f]);
        std::sort(k.begin(), k.end());
        return keeping(k);
    };
    const Kept inside = smallest_kept(free.size(), keep_free, ask);
    if (inside.stopped) return inside;
    Indices kept = stay;
    for (std::size_t f : inside.units) kept.push_back(free[f]);
    // Ascending order matters to the block level: last_high is built in this order and compared
    // with open as a whole.
    std::sort(kept.begin(), kept.end());
    return {false, kept};
}

// float stays float; extended needs two rounds to get there, by way of double.
Precision one_step_lower(Precision p) { return p == Precision::extended ? Precision::double_ : Precision::float_; }

Assignment lowered(Assignment a, const Indices &quantities) {
    for (std::size_t i : quantities) a[i] = one_step_lower(a[i]);
    return a;
}

}  // namespace

std::vector<std::vector<std::size_t>> name_blocks(const std::vector<Quantity> &quantities) {
    auto prefix = [](const std::string &name) {
        const auto at = name.find("__");
        return at == std::string::npos || at == 0 ? name : name.substr(0, at);
    };
    std::vector<std::vector<std::size_t>> runs;
    for (std::size_t i = 0; i < quantities.size(); ++i) {
        if (runs.empty() || prefix(quantities[i].name) != prefix(quantities[runs.back().front()].name)) runs.emplace_back();
        runs.back().push_back(i);
    }
    // Names of their own, one after another: runs in source order instead.
    const std::size_t chunk = std::max<std::size_t>(1, std::size_t(std::ceil(std::sqrt(double(quantities.size())))));
    // For step__dt, step__x, a, b, c, d the chunk is 3: the first two form a block, a, b and c the
    // next, and d starts a third.
    std::vector<std::vector<std::size_t>> blocks;
    bool merging = false;
    for (auto &run : runs) {
        // merging is true only after a block begun by a single name, so blocks.back() exists here
        // and is never a shared-prefix block.
        if (run.size() == 1 && merging && blocks.back().size() < chunk) {
            blocks.back().push_back(run.front());
            continue;
        }
        merging = run.size() == 1;
        blocks.push_back(std::move(run));
    }
    return blocks;
}

std::vector<std::vector<std::size_t>> source_order_blocks(std::size_t count) {
    std::vector<std::vector<std::size_t>> blocks;
    // Ten quantities give blocks of 4, 4 and 2; none give no block.
    const auto size = std::max<std::size_t>(1, std::size_t(std::ceil(std::sqrt(double(count)))));
    for (std::size_t i = 0; i < count; ++i) {
        if (i % size == 0) blocks.emplace_back();
        blocks.back().push_back(i);
    }
    return blocks;
}

SearchOutcome hierarchical_search(const std::vector<Quantity> &quantities,
                                  const std::vector<std::vector<std::size_t>> &blocks, Evaluator &evaluator,
                                  std::size_t width) {
    SearchOutcome out;
    Consulting ask(evaluator, width, out);
    Assignment current = defaults_of(quantities);
    if (!ask.evaluate({current})) return out;
    if (!ask.passes(current)) {
        // Defaults that fail end the search as completed but without a minimal assignment; a
        // stopped evaluator returns before completed is set.
        out.completed = true;
        return out;
    }
    std::vector<Indices> last_high;  // the blocks the last round could not lower whole
    for (;;) {
        // The quantities of each block that can still go lower.
        std::vector<Indices> open;
        for (const auto &b : blocks) {
            Indices members;
            for (std::size_t i : b)
                if (i < current.size() && current[i] != Precision::float_) members.push_back(i);
            if (!members.empty()) open.push_back(members);
        }
        if (open.empty()) break;
        const Keeping keep_blocks = [&](const Indices &kept) {
            Indices lower;
            for (std::size_t b = 0; b < open.size(); ++b)
                if (std::find(kept.begin(), kept.end(), b) == kept.end())
                    lower.insert(lower.end(), open[b].begin(), open[b].end());
            return lowered(current, lower);
        };
        // Blocks that could not go lower whole last round are not tried whole
        // again: only their quantities one by one.
        Kept high;
        if (open == last_high) {
            for (std::size_t b = 0; b < open.size(); ++b) high.units.push_back(b);
        } else {
            high = alone_then_together(open.size(), keep_blocks, ask);
            if (high.stopped) return out;
        }
        // Known to pass: either every block stayed, which is current itself, or this very
        // assignment was tested.
        Assignment base = keep_blocks(high.units);
        bool changed = high.units.size() < open.size();
        for (std::size_t b : high.units) {
            const Indices &members = open[b];
            // Blocks are refined on top of one another: base already holds what earlier blocks
            // gained, so these tests cover the combination.
            const Keeping keep_members = [&](const Indices &kept) {
                Indices lower;
                for (std::size_t m = 0; m < members.size(); ++m)
                    if (std::find(kept.begin(), kept.end(), m) == kept.end()) lower.push_back(members[m]);
                return lowered(base, lower);
            };
            const Kept inside = alone_then_together(members.size(), keep_members, ask);
            if (inside.stopped) return out;
            base = keep_members(inside.units);
            changed |= inside.units.size() < members.size();
        }
        // Nothing changed, so every open quantity was lowered alone from current and failed, which
        // is what makes the result 1-minimal.
        if (!changed) break;
        current = base;
        last_high.clear();
        // Lists what can still go lower, in the shape open will have next round. A block lowered
        // whole from extended to double is in open but not here, so the two differ and blocks are
        // tried whole again.
        for (std::size_t b : high.units) {
            Indices members;
            for (std::size_t i : open[b])
                if (current[i] != Precision::float_) members.push_back(i);
            if (!members.empty()) last_high.push_back(members);
        }
    }
    out.minimal = current;
    out.completed = true;
    return out;
}

}  // namespace covrun
