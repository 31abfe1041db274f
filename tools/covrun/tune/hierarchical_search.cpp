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
    // What the reduction reads from granularity n on while nothing passes.
    auto failure_path = [&](const Indices &k, std::size_t n) {
        std::vector<Assignment> tests = tests_at(k, n);
        for (std::size_t m = n; m < k.size();) {
            m = std::min(2 * m, k.size());
            const auto more = tests_at(k, m);
            tests.insert(tests.end(), more.begin(), more.end());
        }
        return tests;
    };
    std::vector<Assignment> ahead{keeping({})};
    if (count >= 2) {
        const auto path = failure_path(all, 2);
        ahead.insert(ahead.end(), path.begin(), path.end());
    }
    ask.plan({}, ahead);
    const bool none_kept = ask.passes(keeping({}));
    if (ask.stopped()) return {true, {}};
    if (none_kept) return {};
    const auto kept = reduce(
        all, [&](const Indices &k, std::size_t n) { return ask.plan({}, failure_path(k, n)); },
        [&](const Indices &kept) { return ask.passes(keeping(kept)); });
    if (!kept || ask.stopped()) return {true, {}};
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
    ask.plan(alone);
    Indices free, stay;
    for (std::size_t i = 0; i < count; ++i) (ask.passes(alone[i]) ? free : stay).push_back(i);
    if (ask.stopped()) return {true, {}};
    if (free.empty()) return {false, all};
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

std::vector<std::vector<std::size_t>> scope_blocks(const std::vector<std::optional<QuantityScope>> &scopes) {
    const std::size_t n = scopes.size();
    const std::size_t b = std::max<std::size_t>(1, std::size_t(std::ceil(std::sqrt(double(n)))));
    // Each scope's quantities, scopes in order of their first, and its file.
    struct Unit {
        std::string key, file;
        Indices members;
    };
    std::vector<Unit> units;
    for (std::size_t i = 0; i < n; ++i) {
        const auto &s = scopes[i];
        // A NUL cannot be in a name: the parts of a key never run together.
        const std::string key = !s                        ? std::string()
                                : !s->typedef_name.empty() ? "typedef\0" + s->typedef_name
                                                           : s->file + '\0' + s->klass + '\0' + s->function;
        auto unit = std::find_if(units.begin(), units.end(), [&](const Unit &u) { return u.key == key; });
        if (unit == units.end()) unit = units.insert(units.end(), Unit{key, s ? s->file : std::string(), {}});
        unit->members.push_back(i);
    }
    // Large scopes in runs of about b.
    std::vector<Unit> cut;
    for (Unit &u : units) {
        if (u.members.size() <= 2 * b) {
            cut.push_back(std::move(u));
            continue;
        }
        for (Indices &part : split(u.members, (u.members.size() + b - 1) / b)) cut.push_back({u.key, u.file, part});
    }
    // Small ones of the same file together.
    std::vector<Indices> blocks;
    std::vector<bool> merged(cut.size(), false);
    for (std::size_t u = 0; u < cut.size(); ++u) {
        if (merged[u]) continue;
        Indices block = cut[u].members;
        for (std::size_t v = u + 1; v < cut.size() && block.size() < b; ++v)
            if (!merged[v] && cut[v].file == cut[u].file && block.size() + cut[v].members.size() <= b) {
                block.insert(block.end(), cut[v].members.begin(), cut[v].members.end());
                merged[v] = true;
            }
        std::sort(block.begin(), block.end());
        blocks.push_back(std::move(block));
    }
    std::sort(blocks.begin(), blocks.end(), [](const Indices &x, const Indices &y) { return x.front() < y.front(); });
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
    const bool reference_passes = ask.passes(current);
    if (ask.stopped()) return out;
    if (!reference_passes) {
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
                if (i < current.size() && lowerable(quantities[i], current[i])) members.push_back(i);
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
        Assignment base = keep_blocks(high.units);
        bool changed = high.units.size() < open.size();
        for (std::size_t b : high.units) {
            const Indices &members = open[b];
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
        if (!changed) break;
        current = base;
        last_high.clear();
        for (std::size_t b : high.units) {
            Indices members;
            for (std::size_t i : open[b])
                if (lowerable(quantities[i], current[i])) members.push_back(i);
            if (!members.empty()) last_high.push_back(members);
        }
    }
    out.minimal = current;
    out.completed = true;
    return out;
}

}  // namespace covrun
