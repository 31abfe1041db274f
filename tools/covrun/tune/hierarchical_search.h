// A search for programs with many quantities: delta debugging over blocks of
// quantities first, then within each block that must stay high. With
// hundreds of quantities most of them do not matter, and lowering a whole
// block at a time settles them in a few evaluations where flat delta
// debugging would test them in ever smaller sets. Like delta debugging it
// ends at a 1-minimal assignment: it passes, and lowering any single
// quantity one more step fails.
#ifndef COVRUN_TUNE_HIERARCHICAL_SEARCH_H
#define COVRUN_TUNE_HIERARCHICAL_SEARCH_H

#include "tune/scopes.h"
#include "tune/search.h"

#include <cstddef>
#include <vector>

namespace covrun {

// From this many quantities on, the search tune runs when --strategy is not
// given is the hierarchical one: bench/tune/run-hierarchy-bench.sh found it
// cheaper from 15 on; below, the examples and the two families (10 and 12)
// keep flat delta debugging.
inline constexpr std::size_t kHierarchicalFrom = 16;

// Blocks by name: the quantities adjacent in source order that share a
// prefix before "__" (an annotated copy names them so where a function or
// type tells apart two of the same name: step__dt, step__x); names of their
// own in a row are runs of about sqrt(n).
std::vector<std::vector<std::size_t>> name_blocks(const std::vector<Quantity> &quantities);

// Blocks by scope, from an annotated copy's scopes file, for real codes
// whose names say nothing of where they lie. A quantity declared with a
// typedef goes with the typedef's other quantities, wherever they are
// (one type name, meant to change together); the others go by function
// within class within file. Blocks stay about b = ceil(sqrt(n)): a scope of
// more than 2b quantities is cut into runs of about b in source order, and
// small scopes of one file are merged, in order of their first quantity,
// while the merged block keeps at most b. The search then costs about one
// evaluation a block plus one a quantity of the blocks that must stay high.
// A quantity the file does not name goes with the others it does not name,
// as a file of its own. Blocks are in order of their first quantity.
std::vector<std::vector<std::size_t>> scope_blocks(const std::vector<std::optional<QuantityScope>> &scopes);

// Blocks of quantities adjacent in source order, about sqrt(n) each: the
// quantities come in order of first use, so that a block is mostly one
// function's or one file's, as an annotated copy declares them.
std::vector<std::vector<std::size_t>> source_order_blocks(std::size_t count);

// Each round lowers every block that can go one step lower as a whole, then
// within each block that could not, every quantity that can: at both levels
// each unit lowered alone first, then those that passed alone by ddmin over
// them (whose first test lowers them all together). A round after one whose
// blocks are all still open skips the blocks and goes to their quantities.
// It ends when a round lowers nothing. `blocks` is a
// partition of the quantities' indices. The defaults must pass.
SearchOutcome hierarchical_search(const std::vector<Quantity> &quantities,
                                  const std::vector<std::vector<std::size_t>> &blocks, Evaluator &evaluator,
                                  std::size_t width);

}  // namespace covrun

#endif
