// The two search strategies over a program's precision assignments. A
// strategy hands batches of assignments to an Evaluator and reads back which
// pass; how they are built, run and judged is not its business. A batch is
// as wide as the evaluator's workers: where a step needs fewer evaluations,
// the rest of the batch goes to those that the following steps need if none
// of this step's pass. Only what a strategy consults decides anything, so
// the outcome is the same at every width.
#ifndef COVRUN_TUNE_SEARCH_H
#define COVRUN_TUNE_SEARCH_H

#include "tune/assignment.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace covrun {

class Evaluator {
public:
    virtual ~Evaluator() = default;
    // Evaluates every assignment of the batch that is not known yet; false
    // when the search has to stop (interrupted, or a fault that ends it).
    virtual bool evaluate(const std::vector<Assignment> &batch) = 0;
    virtual bool known(const Assignment &a) const = 0;
    // A known assignment's verdict; a failed evaluation does not pass.
    virtual bool passes(const Assignment &a) const = 0;
    // Assignments the next evaluate adds of its own accord to `batch`.
    virtual std::size_t queued(const std::vector<Assignment> &batch) const {
        (void)batch;
        return 0;
    }
};

struct SearchOutcome {
    bool completed = false;             // false: the evaluator stopped it
    std::optional<Assignment> minimal;  // delta debugging's result
    std::vector<Assignment> consulted;  // every assignment whose verdict was read, in that order, each once
    std::vector<Assignment> passing;    // those of them that passed
};

// Delta debugging from the defaults. Each round takes every quantity not yet
// at float and finds, by ddmin over that set, a smallest set to keep such
// that lowering all the others one step (extended -> double -> float)
// passes; the next round starts from there. It ends when a round lowers
// nothing, at an assignment that passes and from which lowering any single
// quantity one more step fails: a 1-minimal assignment. The defaults must
// pass. A quantity kept fixed is never lowered, here or in any strategy.
SearchOutcome delta_debug(const std::vector<Quantity> &quantities, Evaluator &evaluator, std::size_t width);

// Every assignment of the quantities in `over` (all of them when empty) to
// float, double and extended, the others at their defaults: 3^|over|. A
// quantity kept fixed is never among them.
std::vector<Assignment> every_assignment(const std::vector<Quantity> &quantities, const std::vector<std::size_t> &over);
// The assignments an exhaustive search may evaluate, at most: 3^13, twice
// curvelen's 3^12 and more. Beyond it the evaluations alone would take
// months on a cluster and their verdicts more memory than a machine has, so
// such a search is refused before it starts.
inline constexpr std::uint64_t kMostExhaustive = 1594323;
// 3^n, or nothing when it exceeds kMostExhaustive.
std::optional<std::uint64_t> exhaustive_size(std::size_t quantities);
// The assignments are made a batch at a time, never all at once.
SearchOutcome exhaustive(const std::vector<Quantity> &quantities, const std::vector<std::size_t> &over,
                         Evaluator &evaluator, std::size_t width);

// The assignments one step above `a` in a single quantity, up to its
// default, in source order. Speed does not follow precision: lowering a
// quantity can cost time (a float constant computed by a call, a conversion
// in a loop), so the assignments just above delta debugging's result are
// worth timing too.
std::vector<Assignment> raised_neighbours(const std::vector<Quantity> &quantities, const Assignment &a);

}  // namespace covrun

#endif
