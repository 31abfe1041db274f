// A search for programs with many quantities: delta debugging over blocks of
// quantities first, then within each block that must stay high. With
// hundreds of quantities most of them do not matter, and lowering a whole
// block at a time settles them in a few evaluations where flat delta
// debugging would test them in ever smaller sets. Like delta debugging it
// ends at a 1-minimal assignment: it passes, and lowering any single
// quantity one more step fails.
#ifndef COVRUN_TUNE_HIERARCHICAL_SEARCH_H
#define COVRUN_TUNE_HIERARCHICAL_SEARCH_H

#include "tune/search.h"

#include <cstddef>
#include <vector>

namespace covrun {

// From this many quantities on, the search tune runs when --strategy is not
// given is the hierarchical one (bench/tune/run-hierarchy-bench.sh measures
// where it starts to pay).
inline constexpr std::size_t kHierarchicalFrom = 40;

// Blocks of quantities adjacent in source order, about sqrt(n) each: the
// quantities come in order of first use, so that a block is mostly one
// function's or one file's, as an annotated copy declares them.
std::vector<std::vector<std::size_t>> source_order_blocks(std::size_t count);

// Each round lowers, by ddmin over the blocks, every block that can go one
// step lower as a whole; then within each block that could not, it lowers
// each quantity alone, and those that passed alone by ddmin over them. It
// ends when a round lowers nothing. `blocks` is a
// partition of the quantities' indices. The defaults must pass.
SearchOutcome hierarchical_search(const std::vector<Quantity> &quantities,
                                  const std::vector<std::vector<std::size_t>> &blocks, Evaluator &evaluator,
                                  std::size_t width);

}  // namespace covrun

#endif
