/*
 * Picks which precision assignments are worth timing after a search has found passing ones.
 * Restarted searches and exhaustive results supply minimal points; the evaluations already made
 * rank the single steps up from those points; the ranked steps are screened in batches until
 * enough pass; a last selection merges the lists without duplicates. The functions keep no state
 * between calls: what is learnt stays in the evaluator and in the lists handed from one step to
 * the next. Assignments that leave here are in the program's order of quantities, even where a
 * restart worked in another.
 */
#include "tune/candidates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <numeric>
#include <random>

namespace covrun {

namespace {

// Seeds two separate generators, one for the hash words and one for the shuffles, so draws for one
// never shift the other.
constexpr std::uint64_t kOrderSeed = 0x2545F4914F6CDD1D;  // fixed, so that a search is reproducible

// The evaluator seen through another order of the quantities: position i of
// an assignment it is handed is quantity order[i] of the program.
class Reordered : public Evaluator {
public:
    // `order` must be a permutation of the quantities' indices, and `inner` is held by reference,
    // so it must outlive this view.
    Reordered(Evaluator &inner, std::vector<std::size_t> order) : inner_(inner), order_(std::move(order)) {}
    Assignment to_program(const Assignment &a) const {
        Assignment out(a.size());
        // With order {2, 0, 1}, the assignment {x, y, z} becomes {y, z, x}: position 0 goes to
        // quantity 2, and so on.
        for (std::size_t i = 0; i < a.size(); ++i) out[order_[i]] = a[i];
        return out;
    }
    // Translated before it is passed on, so verdicts are held under the program's order and a
    // later restart with another order finds them known.
    bool evaluate(const std::vector<Assignment> &batch) override {
        std::vector<Assignment> mapped;
        for (const auto &a : batch) mapped.push_back(to_program(a));
        return inner_.evaluate(mapped);
    }
    bool known(const Assignment &a) const override { return inner_.known(to_program(a)); }
    bool passes(const Assignment &a) const override { return inner_.passes(to_program(a)); }
    std::size_t queued(const std::vector<Assignment> &batch) const override {
        std::vector<Assignment> mapped;
        for (const auto &a : batch) mapped.push_back(to_program(a));
        return inner_.queued(mapped);
    }

private:
    Evaluator &inner_;
    std::vector<std::size_t> order_;
};

bool listed(const std::vector<Assignment> &list, const Assignment &a) {
    return std::find(list.begin(), list.end(), a) != list.end();
}

// The error an evaluation shows, for comparing two of one program: its
// relative error, else its absolute one; a run that failed, the most.
long double error_shown(const Evaluation &e) {
    if (e.failure) return std::numeric_limits<long double>::infinity();
    // A relative error that is infinite or not a number is passed over for the absolute one.
    if (e.error.relative && std::isfinite(*e.error.relative)) return *e.error.relative;
    if (e.error.absolute && std::isfinite(*e.error.absolute)) return *e.error.absolute;
    // No usable figure at all: a pass counts as no error, anything else as the most.
    return e.pass ? 0 : std::numeric_limits<long double>::infinity();
}

}  // namespace

std::vector<Assignment> raisings_by_accuracy(const std::vector<Quantity> &quantities, const Assignment &point,
                                             const std::vector<Evaluation> &evaluations) {
    const std::size_t n = std::min(quantities.size(), point.size());
    // Each assignment hashed as the XOR of one word per quantity and
    // precision, so that a neighbour's hash is two XORs away and the pairs
    // are found in time linear in the evaluations times the quantities.
    std::mt19937_64 rng(kOrderSeed);
    std::vector<std::array<std::uint64_t, 3>> word(n);
    for (auto &w : word)
        for (auto &x : w) x = rng();
    std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
    std::vector<std::uint64_t> hash(evaluations.size(), 0);
    for (std::size_t k = 0; k < evaluations.size(); ++k) {
        const Assignment &a = evaluations[k].assignment;
        // An assignment of another length keeps hash 0 and stays out of the index; the loop below
        // skips it too.
        if (a.size() != n) continue;
        for (std::size_t i = 0; i < n; ++i) hash[k] ^= word[i][std::size_t(a[i])];
        by_hash.emplace(hash[k], k);
    }
    std::vector<std::optional<long double>> cost(n);
    for (std::size_t k = 0; k < evaluations.size(); ++k) {
        const Assignment &a = evaluations[k].assignment;
        if (a.size() != n) continue;
        for (std::size_t i = 0; i < n; ++i) {
            // Only quantity i has to stand where `point` has it; the others may differ, so
            // evaluations made far from `point` count as well. Being below the default also means
            // there is a step up to take.
            if (a[i] != point[i] || a[i] >= quantities[i].default_precision) continue;
            const std::size_t up = std::size_t(a[i]) + 1;
            // Takes out the word for the present precision and puts in the one for the next, which
            // gives the hash of the raised assignment without building it.
            const std::uint64_t h = hash[k] ^ word[i][std::size_t(a[i])] ^ word[i][up];
            const auto [first, last] = by_hash.equal_range(h);
            for (auto it = first; it != last; ++it) {
                const Evaluation &base = evaluations[it->second];
                Assignment raised = a;
                raised[i] = Precision(up);
                // Equal hashes do not prove equal assignments, so the whole assignment is compared
                // before its error is used.
                if (base.assignment != raised) continue;
                const long double added = error_shown(evaluations[k]) - error_shown(base);
                // Of several pairs that tell of one quantity, the largest added error is kept.
                if (!cost[i] || added > *cost[i]) cost[i] = added;
            }
        }
    }
    const Assignment defaults = defaults_of(quantities);
    std::vector<std::pair<std::size_t, Assignment>> up;
    for (std::size_t i = 0; i < n; ++i)
        if (point[i] < quantities[i].default_precision) {
            Assignment b = point;
            b[i] = Precision(int(b[i]) + 1);
            if (b != defaults) up.emplace_back(i, std::move(b));
        }
    std::stable_sort(up.begin(), up.end(), [&](const auto &x, const auto &y) {
        const auto &cx = cost[x.first], &cy = cost[y.first];
        // With costs 0.1, none and 0.5 for three quantities, the order is third, first, second.
        return cx && (!cy || *cx > *cy);
    });
    std::vector<Assignment> out;
    for (auto &[i, a] : up) out.push_back(std::move(a));
    return out;
}

Restarts restart_delta_debugging(const std::vector<Quantity> &quantities, Evaluator &evaluator, std::size_t width,
                                 std::size_t restarts, std::size_t evaluations_left,
                                 const std::vector<Assignment> &known) {
    Restarts out;
    std::vector<std::size_t> order(quantities.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::mt19937_64 rng(kOrderSeed);
    // Source order counts as tried from the start, so no restart repeats it.
    std::vector<std::vector<std::size_t>> tried{order};
    // The limit is read only between restarts; one that has begun runs until delta debugging ends
    // it. A skipped repeat uses up a turn of k but is not counted in `done`.
    for (std::size_t k = 0; k < restarts && out.consulted.size() < evaluations_left; ++k) {
        std::vector<std::size_t> next = order;
        if (k == 0) std::reverse(next.begin(), next.end());
        else std::shuffle(next.begin(), next.end(), rng);
        if (std::find(tried.begin(), tried.end(), next) != tried.end()) continue;  // one quantity, or a repeat
        tried.push_back(next);
        std::vector<Quantity> reordered;
        for (std::size_t i : next) reordered.push_back(quantities[i]);
        Reordered view(evaluator, next);
        const SearchOutcome o = delta_debug(reordered, view, width);
        ++out.done;
        // Recorded before the check for a stop, so an interrupted restart still reports what it
        // consulted.
        for (const auto &a : o.consulted) {
            const Assignment p = view.to_program(a);
            if (!listed(out.consulted, p)) out.consulted.push_back(p);
        }
        if (!o.completed) {
            out.completed = false;
            return out;
        }
        if (!o.minimal) continue;
        const Assignment m = view.to_program(*o.minimal);
        if (!listed(known, m) && !listed(out.minimal, m)) out.minimal.push_back(m);
    }
    return out;
}

std::vector<Assignment> minimal_passing(const std::vector<Quantity> &quantities, const std::vector<Assignment> &passing) {
    std::vector<Assignment> out;
    for (const auto &a : passing) {
        bool below = false;  // another passing assignment lies at or below it everywhere
        // Without `b != a` each assignment would lie below itself and none would remain. Of {1,
        // 2}, {1, 1} and {2, 0}, the first goes because {1, 1} is below it; the other two are not
        // comparable and both stay.
        for (const auto &b : passing) below |= b != a && at_most(b, a);
        if (!below && !listed(out, a)) out.push_back(a);
    }
    std::stable_sort(out.begin(), out.end(), [&](const Assignment &a, const Assignment &b) {
        return lowering_steps(quantities, a) > lowering_steps(quantities, b);
    });
    return out;
}

Raisings timed_raisings(const std::vector<Quantity> &quantities, const std::vector<Assignment> &minimal_points,
                        std::size_t count, Evaluator &evaluator, std::size_t width,
                        const std::vector<Evaluation> &made) {
    Raisings out;
    const Assignment defaults = defaults_of(quantities);
    std::vector<Assignment> points, all;
    for (std::size_t i = 0; i < minimal_points.size() && i < count; ++i) {
        const Assignment &m = minimal_points[i];
        if (m != defaults && !listed(points, m)) points.push_back(m);
        for (auto &a : raisings_by_accuracy(quantities, m, made))
            if (!listed(all, a) && !listed(minimal_points, a)) all.push_back(std::move(a));
    }
    // Count 5 with two points leaves 3 places; when the points fill the count, nothing is
    // evaluated.
    const std::size_t places = count - std::min(count, points.size());
    std::size_t next = 0, placed = 0;
    // A batch is judged whole, so more may pass than there are places: with 3 places and a width
    // of 4, all 4 can end up in `passing`. The final selection cuts the surplus.
    while (placed < places && next < all.size()) {
        std::vector<Assignment> batch;
        while (batch.size() < std::max<std::size_t>(width, 1) && next < all.size()) batch.push_back(all[next++]);
        // When the evaluator stops, this batch is left out of both lists, which then hold the
        // earlier batches only.
        if (!evaluator.evaluate(batch)) {
            out.completed = false;
            return out;
        }
        for (const auto &a : batch) {
            out.consulted.push_back(a);
            if (!evaluator.passes(a)) continue;
            out.passing.push_back(a);
            // The defaults and the points themselves take no place.
            placed += a != defaults && !listed(points, a);
        }
    }
    return out;
}

std::vector<Assignment> candidates_to_time(const std::vector<Quantity> &quantities,
                                           const std::vector<Assignment> &minimal_points,
                                           const std::vector<Assignment> &raisings,
                                           const std::vector<Assignment> &passing, std::size_t count) {
    const Assignment defaults = defaults_of(quantities);
    std::vector<Assignment> rest = passing;
    // Later consulted first among equals: a search moves downwards.
    std::reverse(rest.begin(), rest.end());
    std::stable_sort(rest.begin(), rest.end(), [&](const Assignment &a, const Assignment &b) {
        return lowering_steps(quantities, a) > lowering_steps(quantities, b);
    });
    std::vector<Assignment> chosen;
    // The cast gives the three pointers one type, which the braced list needs, as `rest` is not
    // const. `passing` may repeat entries of the first two lists; the check against `chosen` drops
    // them.
    for (const std::vector<Assignment> *list : {&minimal_points, &raisings, static_cast<const std::vector<Assignment> *>(&rest)})
        for (const auto &a : *list) {
            if (chosen.size() >= count) return chosen;
            if (a != defaults && !listed(chosen, a)) chosen.push_back(a);
        }
    return chosen;
}

}  // namespace covrun
