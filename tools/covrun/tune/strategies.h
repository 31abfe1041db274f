// The search strategies that --strategy names, one entry each: its name,
// what --strategy's help says of it, how it runs and what it promises. A new
// strategy is a function in tune/ (search.h) and an entry here; the command
// line's help and checks, the progress lines and the report take it from
// the table.
#ifndef COVRUN_TUNE_STRATEGIES_H
#define COVRUN_TUNE_STRATEGIES_H

#include "tune/search.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace covrun {

// What a strategy searches besides the quantities (whose fixed ones every
// strategy keeps at the reference).
struct SearchSpace {
    std::vector<std::size_t> over;                 // the exhaustive search's quantities; empty: all
    std::vector<std::vector<std::size_t>> blocks;  // the hierarchical search's; empty: name_blocks
};

struct Strategy {
    const char *name;      // --strategy's word, the result's and the journal's name for it
    const char *help;      // in --strategy's help after the name; empty: the name says it
    const char *phase;     // the accuracy phase in progress lines
    const char *reported;  // the search in the report's notes
    // It ends at a 1-minimal assignment: passing, and no single quantity can
    // go one step lower. Without one the reference itself failed.
    bool yields_minimal;
    // It evaluates every assignment over --over: the only one that takes
    // --over, refused beyond kMostExhaustive.
    bool whole_product;
    SearchOutcome (*run)(const std::vector<Quantity> &quantities, const SearchSpace &space, Evaluator &evaluator,
                         std::size_t width);
    // The most evaluations it can make, by its own bound (saturating), so
    // that progress can say how much may be left before it is asked for.
    std::uint64_t (*most_evaluations)(const std::vector<Quantity> &quantities, const SearchSpace &space);
};

std::span<const Strategy> strategies();

// The entry of that name, or nothing.
const Strategy *find_strategy(const std::string &name);

// The one run when --strategy is not given: flat delta debugging for a few
// quantities, blocks first for many (from kHierarchicalFrom on).
const Strategy &default_strategy(std::size_t quantities);

// "dd, hierarchical or exhaustive"
std::string strategy_names();
// --strategy's help: each name with what it does, and the default.
std::string strategy_help();

}  // namespace covrun

#endif
