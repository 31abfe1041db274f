// What a search hands to the timing, and the other 1-minimal assignments
// that restarting delta debugging over other orders of the quantities
// finds. One 1-minimal point need not be the fastest: a space may hold
// several, and speed does not follow precision, so the timing gets every
// minimal point known, then their one-step raisings that pass, then the
// other passing assignments, most lowered first.
#ifndef COVRUN_TUNE_CANDIDATES_H
#define COVRUN_TUNE_CANDIDATES_H

#include "tune/evaluation.h"
#include "tune/search.h"

#include <cstddef>
#include <vector>

namespace covrun {

// Delta debugging again over `restarts` other orders of the quantities (the
// reverse of source order first, then shuffles drawn with a fixed seed),
// through the same evaluator, so that what is known already costs nothing.
// Each restart is bounded as delta debugging is; `evaluations_left` bounds
// the assignments they consult in all, and no restart starts once it is
// spent. Returns the 1-minimal assignments found, each once, other than
// `known`; `consulted` gains what the restarts consulted.
struct Restarts {
    bool completed = true;  // false: the evaluator stopped it
    std::size_t done = 0;   // restarts run
    std::vector<Assignment> minimal;
    std::vector<Assignment> consulted;
};
Restarts restart_delta_debugging(const std::vector<Quantity> &quantities, Evaluator &evaluator, std::size_t width,
                                 std::size_t restarts, std::size_t evaluations_left,
                                 const std::vector<Assignment> &known);

// The one-step raisings of `point` (raised_neighbours), those that buy back
// the most accuracy first. What lowering a quantity alone costs is read
// from the evaluations already made: a pair that differs in that quantity
// alone, one step down to where `point` has it, tells the error it adds
// (a failed run, the most). The quantities no such pair tells of follow, in
// source order; the defaults are never among them. So only the raisings
// that will be timed need building.
std::vector<Assignment> raisings_by_accuracy(const std::vector<Quantity> &quantities, const Assignment &point,
                                             const std::vector<Evaluation> &evaluations);

// The passing assignments that no other passing one lies below, most
// lowering steps first: an exhaustive search's minimal points.
std::vector<Assignment> minimal_passing(const std::vector<Quantity> &quantities, const std::vector<Assignment> &passing);

// The one-step raisings of the first `count` minimal points (each quantity
// raised alone) that the timing has places for: screened in order, a batch
// of `width` at a time, only until as many pass as `count` leaves after the
// points themselves, so that a program of 500 quantities builds a handful
// of them, not 500. candidates_to_time picks the same ones as it would from
// all of them screened. `consulted` is what was evaluated, `passing` those
// of it that passed, both in order.
struct Raisings {
    bool completed = true;  // false: the evaluator stopped it
    std::vector<Assignment> consulted;
    std::vector<Assignment> passing;
};
// The raisings go in the order raisings_by_accuracy gives from `made`.
Raisings timed_raisings(const std::vector<Quantity> &quantities, const std::vector<Assignment> &minimal_points,
                        std::size_t count, Evaluator &evaluator, std::size_t width,
                        const std::vector<Evaluation> &made = {});

// At most `count`, the defaults never among them: the minimal points in
// order, then `raisings` (their one-step raisings that passed), then the
// other `passing` assignments, most lowering steps first.
std::vector<Assignment> candidates_to_time(const std::vector<Quantity> &quantities,
                                           const std::vector<Assignment> &minimal_points,
                                           const std::vector<Assignment> &raisings,
                                           const std::vector<Assignment> &passing, std::size_t count);

}  // namespace covrun

#endif
