#include "tune/strategies.h"

#include "tune/hierarchical_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace covrun {

namespace {

SearchOutcome run_delta_debug(const std::vector<Quantity> &quantities, const SearchSpace &, Evaluator &evaluator,
                              std::size_t width) {
    return delta_debug(quantities, evaluator, width);
}

SearchOutcome run_hierarchical(const std::vector<Quantity> &quantities, const SearchSpace &space,
                               Evaluator &evaluator, std::size_t width) {
    return hierarchical_search(quantities, space.blocks.empty() ? name_blocks(quantities) : space.blocks, evaluator,
                               width);
}

SearchOutcome run_exhaustive(const std::vector<Quantity> &quantities, const SearchSpace &space, Evaluator &evaluator,
                             std::size_t width) {
    return exhaustive(quantities, space.over, evaluator, width);
}

// Sums and products that stop at the largest value instead of wrapping.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t times(std::uint64_t a, std::uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// ddmin over k units reads at most k^2 + 3k tests, and the test that lowers
// them all.
std::uint64_t ddmin_most(std::uint64_t k) { return plus(plus(times(k, k), 3 * k), 1); }

// Every round but the last lowers at least one step: the rounds are at
// most one more than the steps there are to lower.
std::uint64_t rounds_most(const std::vector<Quantity> &quantities) {
    std::uint64_t steps = 0;
    for (const Quantity &q : quantities)
        if (!q.fixed) steps += std::uint64_t(q.default_precision);
    return steps + 1;
}

std::uint64_t most_delta_debug(const std::vector<Quantity> &quantities, const SearchSpace &) {
    std::uint64_t k = 0;
    for (const Quantity &q : quantities) k += lowerable(q, q.default_precision);
    // A round: its base, then ddmin over the candidates.
    return plus(1, times(rounds_most(quantities), plus(1, ddmin_most(k))));
}

std::uint64_t most_hierarchical(const std::vector<Quantity> &quantities, const SearchSpace &space) {
    const auto blocks = space.blocks.empty() ? name_blocks(quantities) : space.blocks;
    // A round: each block alone and ddmin over them, then within each block
    // each member alone and ddmin over them.
    std::uint64_t round = plus(blocks.size(), ddmin_most(blocks.size()));
    for (const auto &b : blocks) round = plus(round, plus(b.size(), ddmin_most(b.size())));
    return plus(1, times(rounds_most(quantities), round));
}

std::uint64_t most_exhaustive(const std::vector<Quantity> &quantities, const SearchSpace &space) {
    std::size_t over = 0;
    for (std::size_t i = 0; i < quantities.size(); ++i)
        over += !quantities[i].fixed && (space.over.empty() || std::find(space.over.begin(), space.over.end(), i) !=
                                                                   space.over.end());
    std::uint64_t n = 1;
    for (std::size_t i = 0; i < over; ++i) n = times(n, 3);
    return plus(n, 1);  // and the reference, when --over leaves it out
}

// In the order the help and the messages name them.
const Strategy kStrategies[] = {
    {"dd", "delta debugging to a 1-minimal assignment", "delta debugging", "delta debugging", true, false,
     run_delta_debug, most_delta_debug},
    {"hierarchical", "the same over blocks of quantities first", "hierarchical delta debugging", "hierarchical", true,
     false, run_hierarchical, most_hierarchical},
    {"exhaustive", "", "exhaustive search", "exhaustive", false, true, run_exhaustive, most_exhaustive},
};

// "a, b or c"
template <typename Word>
std::string listed(Word word) {
    std::string s;
    const std::size_t n = std::size(kStrategies);
    // The first word gets no separator, and that test comes first, so a table of one would read as
    // the bare word.
    for (std::size_t i = 0; i < n; ++i) s += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + word(kStrategies[i]);
    return s;
}

}  // namespace

std::span<const Strategy> strategies() { return kStrategies; }

const Strategy *find_strategy(const std::string &name) {
    for (const Strategy &s : kStrategies)
        if (name == s.name) return &s;
    return nullptr;
}

const Strategy &default_strategy(std::size_t quantities) {
    // The dereference relies on both names being in kStrategies; renaming an entry there means
    // changing it here too.
    return *find_strategy(quantities >= kHierarchicalFrom ? "hierarchical" : "dd");
}

std::string strategy_names() {
    return listed([](const Strategy &s) { return std::string(s.name); });
}

std::string strategy_help() {
    const std::string each = listed([](const Strategy &s) {
        return *s.help ? fmt::format("{} ({})", s.name, s.help) : std::string(s.name);
    });
    return fmt::format("{} (default: {} below {} quantities, {} from {})", each, default_strategy(0).name,
                       kHierarchicalFrom, default_strategy(kHierarchicalFrom).name, kHierarchicalFrom);
}

}  // namespace covrun
