#include "tune/strategies.h"

#include "tune/hierarchical_search.h"

#include <fmt/format.h>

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

// In the order the help and the messages name them.
const Strategy kStrategies[] = {
    {"dd", "delta debugging to a 1-minimal assignment", "delta debugging", "delta debugging", true, false,
     run_delta_debug},
    {"hierarchical", "the same over blocks of quantities first", "hierarchical delta debugging", "hierarchical", true,
     false, run_hierarchical},
    {"exhaustive", "", "exhaustive search", "exhaustive", false, true, run_exhaustive},
};

// "a, b or c"
template <typename Word>
std::string listed(Word word) {
    std::string s;
    const std::size_t n = std::size(kStrategies);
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
