// The parts of covrun tune that need no compiler: delta debugging and the
// exhaustive search against brute force on verdicts made up for the test,
// the texts quantities and assignments are read from, and the tolerance
// of each entry.
#include "tune/assignment.h"
#include "tune/candidates.h"
#include "tune/hierarchical_search.h"
#include "tune/quantity_listing.h"
#include "tune/search.h"
#include "tune/strategies.h"
#include "tune/racing.h"
#include "tune/timing.h"
#include "tune/tune_report.h"
#include "base/text_table.h"
#include "export/svg_parts.h"
#include "export/tune_exports.h"
#include "run/shell_words.h"
#include "run/plan.h"
#include "values/printed_values.h"
#include "values/tolerance.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

namespace covrun {
namespace {

using Verdict = std::function<bool(const Assignment &)>;

// Verdicts looked up in a function, with a record of what was asked.
class MadeUp : public Evaluator {
public:
    explicit MadeUp(Verdict v) : verdict_(std::move(v)) {}
    bool evaluate(const std::vector<Assignment> &batch) override {
        for (const auto &a : batch) {
            EXPECT_FALSE(known(a)) << "evaluated twice";
            results_[a] = verdict_(a);
        }
        ++batches_;
        return true;
    }
    bool known(const Assignment &a) const override { return results_.count(a) != 0; }
    bool passes(const Assignment &a) const override {
        const auto it = results_.find(a);
        EXPECT_NE(it, results_.end()) << "consulted before it was evaluated";
        return it != results_.end() && it->second;
    }
    std::size_t evaluated() const { return results_.size(); }

private:
    Verdict verdict_;
    std::map<Assignment, bool> results_;
    std::size_t batches_ = 0;
};

std::vector<Quantity> quantities_with(const std::vector<Precision> &defaults) {
    std::vector<Quantity> q;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        std::string name(1, 'q');
        name += std::to_string(i);
        q.push_back({name, defaults[i]});
    }
    return q;
}

// Passes, and lowering any single quantity one more step fails.
void expect_one_minimal(const Assignment &a, const Verdict &v) {
    EXPECT_TRUE(v(a));
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == Precision::float_) continue;
        Assignment lower = a;
        lower[i] = Precision(int(a[i]) - 1);
        EXPECT_FALSE(v(lower)) << "quantity " << i << " could go one step lower";
    }
}

// Verdicts of several shapes over n quantities: an error budget that every
// lowering spends from (monotone), the same with interactions, and verdicts
// drawn at random (the defaults always pass).
std::vector<std::pair<std::string, Verdict>> verdicts(const std::vector<Quantity> &q, std::mt19937 &rng) {
    const std::size_t n = q.size();
    std::vector<std::pair<std::string, Verdict>> out;
    std::vector<double> cost(2 * n);
    for (double &c : cost) c = std::uniform_real_distribution<double>(0, 1)(rng);
    const double budget = std::uniform_real_distribution<double>(0, double(n))(rng);
    auto spent = [=](const Assignment &a) {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (int level = int(q[i].default_precision); level > int(a[i]); --level) s += cost[2 * i + std::size_t(level - 1)];
        return s;
    };
    out.emplace_back("budget", [=](const Assignment &a) { return spent(a) <= budget; });
    out.emplace_back("pairs", [=](const Assignment &a) {
        // Quantities 0 and 1 may not both be lowered.
        if (n >= 2 && a[0] < q[0].default_precision && a[1] < q[1].default_precision) return false;
        return spent(a) <= budget * 1.5;
    });
    auto table = std::make_shared<std::map<Assignment, bool>>();
    const auto all = every_assignment(q, {});
    for (const auto &a : all) (*table)[a] = std::bernoulli_distribution(0.5)(rng);
    (*table)[defaults_of(q)] = true;
    out.emplace_back("random", [table](const Assignment &a) { return table->at(a); });
    return out;
}

TEST(TuneSearch, DeltaDebuggingReachesAOneMinimalAssignmentAtEveryWidth) {
    std::mt19937 rng(12);
    const Precision kinds[] = {Precision::float_, Precision::double_, Precision::extended};
    for (std::size_t n = 1; n <= 7; ++n)
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<Precision> defaults;
            for (std::size_t i = 0; i < n; ++i) defaults.push_back(kinds[std::uniform_int_distribution<int>(0, 2)(rng)]);
            const auto q = quantities_with(defaults);
            for (const auto &[shape, verdict] : verdicts(q, rng)) {
                SCOPED_TRACE(shape + ", " + std::to_string(n) + " quantities, defaults " + compact(q, defaults));
                MadeUp one(verdict), wide(verdict);
                const SearchOutcome narrow = delta_debug(q, one, 1);
                const SearchOutcome broad = delta_debug(q, wide, 8);
                ASSERT_TRUE(narrow.completed && narrow.minimal);
                expect_one_minimal(*narrow.minimal, verdict);
                // Evaluations ahead of need change nothing the search decides.
                EXPECT_EQ(broad.minimal, narrow.minimal);
                EXPECT_EQ(broad.consulted, narrow.consulted);
                EXPECT_GE(wide.evaluated(), one.evaluated());
                // The bound progress counts down from holds.
                EXPECT_LE(wide.evaluated(), find_strategy("dd")->most_evaluations(q, {}));
            }
        }
}

// A step settles at its first passing test: with one job nothing is
// evaluated that the search does not read, and with more the spare jobs
// take only what it reads next while nothing passes.
TEST(TuneSearch, NothingIsEvaluatedBeyondWhatTheSearchCanStillRead) {
    std::mt19937 rng(31);
    for (std::size_t n : {3u, 6u, 9u}) {
        const auto q = quantities_with(std::vector<Precision>(n, Precision::extended));
        for (const auto &[shape, verdict] : verdicts(q, rng)) {
            SCOPED_TRACE(shape + ", " + std::to_string(n) + " quantities");
            MadeUp flat(verdict), tree(verdict);
            // The search first: the order of a call's arguments is the compiler's.
            const std::size_t flat_read = delta_debug(q, flat, 1).consulted.size();
            const std::size_t tree_read = hierarchical_search(q, source_order_blocks(n), tree, 1).consulted.size();
            EXPECT_EQ(flat.evaluated(), flat_read);
            EXPECT_EQ(tree.evaluated(), tree_read);
        }
    }
    // Everything may go to float: the reference, all lowered together
    // (which passes and settles the search), and of what follows that test
    // on its path only as much as fills the width.
    const auto q = quantities_with(std::vector<Precision>(8, Precision::double_));
    MadeUp all_pass([](const Assignment &) { return true; });
    const SearchOutcome out = delta_debug(q, all_pass, 4);
    EXPECT_EQ(out.consulted.size(), 2u);
    EXPECT_EQ(all_pass.evaluated(), 4u);
}

TEST(TuneSearch, DeltaDebuggingStopsWhenTheDefaultsFail) {
    const auto q = quantities_with({Precision::double_, Precision::extended});
    MadeUp never([](const Assignment &) { return false; });
    const SearchOutcome out = delta_debug(q, never, 4);
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.minimal);
}

TEST(TuneSearch, HierarchicalReachesAOneMinimalAssignmentAtEveryWidth) {
    std::mt19937 rng(20);
    const Precision kinds[] = {Precision::float_, Precision::double_, Precision::extended};
    for (std::size_t n = 1; n <= 9; ++n)
        for (int trial = 0; trial < 8; ++trial) {
            std::vector<Precision> defaults;
            for (std::size_t i = 0; i < n; ++i) defaults.push_back(kinds[std::uniform_int_distribution<int>(0, 2)(rng)]);
            const auto q = quantities_with(defaults);
            const auto blocks = source_order_blocks(n);
            for (const auto &[shape, verdict] : verdicts(q, rng)) {
                SCOPED_TRACE(shape + ", " + std::to_string(n) + " quantities, defaults " + compact(q, defaults));
                MadeUp one(verdict), wide(verdict);
                const SearchOutcome narrow = hierarchical_search(q, blocks, one, 1);
                const SearchOutcome broad = hierarchical_search(q, blocks, wide, 8);
                ASSERT_TRUE(narrow.completed && narrow.minimal);
                expect_one_minimal(*narrow.minimal, verdict);
                EXPECT_EQ(broad.minimal, narrow.minimal);
                EXPECT_EQ(broad.consulted, narrow.consulted);
                EXPECT_LE(wide.evaluated(), find_strategy("hierarchical")->most_evaluations(q, {{}, blocks}));
            }
        }
    const auto q = quantities_with({Precision::double_, Precision::extended});
    MadeUp never([](const Assignment &) { return false; });
    const SearchOutcome out = hierarchical_search(q, source_order_blocks(2), never, 4);
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.minimal);
}

TEST(TuneSearch, BlocksByNamePrefixElseRunsInSourceOrder) {
    std::vector<Quantity> q;
    for (const char *name : {"f0", "f0__x", "f0__a", "f0__b", "g__x", "h", "acc", "k__y", "k__z"})
        q.push_back({name, Precision::double_});
    // Names of their own in a row (g__x, h, acc) make runs of at most sqrt(9).
    const std::vector<std::vector<std::size_t>> want{{0, 1, 2, 3}, {4, 5, 6}, {7, 8}};
    EXPECT_EQ(name_blocks(q), want);
    const std::vector<std::vector<std::size_t>> runs{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
    EXPECT_EQ(source_order_blocks(9), runs);
}

// 200 double quantities in 20 functions of 10, of which 4 in each of 3
// functions must stay double: whole blocks settle the rest in a third of
// flat delta debugging's evaluations, at the same assignment.
TEST(TuneSearch, HierarchicalNeedsFewerEvaluationsWhereFewQuantitiesMatter) {
    const auto q = quantities_with(std::vector<Precision>(200, Precision::double_));
    const Verdict verdict = [](const Assignment &a) {
        for (std::size_t f : {3, 11, 17})
            for (std::size_t i = 10 * f + 2; i < 10 * f + 10; i += 2)
                if (a[i] == Precision::float_) return false;
        return true;
    };
    std::vector<std::vector<std::size_t>> functions(20);
    for (std::size_t i = 0; i < 200; ++i) functions[i / 10].push_back(i);
    MadeUp flat(verdict), tree(verdict);
    const SearchOutcome dd = delta_debug(q, flat, 1);
    const SearchOutcome h = hierarchical_search(q, functions, tree, 1);
    ASSERT_TRUE(dd.minimal && h.minimal);
    EXPECT_EQ(*h.minimal, *dd.minimal);
    EXPECT_LE(3 * tree.evaluated(), flat.evaluated()) << tree.evaluated() << " against " << flat.evaluated();
}

TEST(TuneSearch, ExhaustiveEvaluatesTheWholeProduct) {
    const auto q = quantities_with({Precision::double_, Precision::extended, Precision::float_});
    EXPECT_EQ(every_assignment(q, {}).size(), 27u);
    const auto over = every_assignment(q, {2, 0});
    ASSERT_EQ(over.size(), 9u);
    std::set<Assignment> distinct(over.begin(), over.end());
    EXPECT_EQ(distinct.size(), 9u);
    for (const auto &a : over) EXPECT_EQ(a[1], Precision::extended);  // not in --over: its default
    EXPECT_TRUE(distinct.count(defaults_of(q)));

    // Passing: everything with q0 at double or above.
    MadeUp v([](const Assignment &a) { return a[0] != Precision::float_; });
    const SearchOutcome out = exhaustive(q, {0, 1}, v, 3);
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.minimal);
    EXPECT_EQ(out.consulted.size(), 9u);
}

// A space of 3^40 is made a batch at a time: an evaluator that stops the
// search after its first batch has seen a handful, not the whole product.
TEST(TuneSearch, ExhaustiveNeverMakesTheWholeSpace) {
    const auto q = quantities_with(std::vector<Precision>(40, Precision::double_));
    struct StopsAtOnce : Evaluator {
        std::size_t asked = 0;
        bool evaluate(const std::vector<Assignment> &batch) override {
            asked += batch.size();
            return false;
        }
        bool known(const Assignment &) const override { return false; }
        bool passes(const Assignment &) const override { return false; }
    } stops;
    const SearchOutcome out = exhaustive(q, {}, stops, 4);
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(stops.asked, 32u);
    EXPECT_EQ(exhaustive_size(13), kMostExhaustive);
    EXPECT_FALSE(exhaustive_size(14));
    EXPECT_FALSE(exhaustive_size(40));
}

TEST(TuneSearch, RaisedNeighboursStopAtTheDefaults) {
    const auto q = quantities_with({Precision::double_, Precision::extended, Precision::double_});
    const Assignment minimal{Precision::float_, Precision::float_, Precision::double_};
    const auto up = raised_neighbours(q, minimal);
    ASSERT_EQ(up.size(), 2u);  // q2 is at its default
    EXPECT_EQ(compact(q, up[0]), "q0=d q1=f q2=d");
    EXPECT_EQ(compact(q, up[1]), "q0=f q1=d q2=d");
}

// --strategy's help and checks come from the table, in the words they had.
TEST(TuneSearch, StrategiesComeFromTheTable) {
    EXPECT_EQ(strategy_names(), "dd, hierarchical or exhaustive");
    EXPECT_EQ(strategy_help(), "dd (delta debugging to a 1-minimal assignment), hierarchical (the same over blocks of "
                               "quantities first) or exhaustive (default: dd below 16 quantities, hierarchical from 16)");
    EXPECT_FALSE(find_strategy(""));
    EXPECT_FALSE(find_strategy("DD"));
    ASSERT_TRUE(find_strategy("exhaustive"));
    EXPECT_TRUE(find_strategy("exhaustive")->whole_product);
    EXPECT_FALSE(find_strategy("exhaustive")->yields_minimal);
    EXPECT_STREQ(default_strategy(kHierarchicalFrom - 1).name, "dd");
    EXPECT_STREQ(default_strategy(kHierarchicalFrom).name, "hierarchical");
}

// A space with two 1-minimal points, x and y in float but not both: delta
// debugging in source order finds one, a restart over another order finds
// the other, and the restarts re-evaluate nothing already known.
TEST(TuneSearch, RestartsOverOtherOrdersFindOtherOneMinimalPoints) {
    const std::vector<Quantity> q = quantities_with({Precision::double_, Precision::double_, Precision::double_});
    const Verdict v = [](const Assignment &a) { return !(a[0] == Precision::float_ && a[1] == Precision::float_); };
    for (std::size_t width : {1u, 4u}) {
        SCOPED_TRACE(width);
        MadeUp e(v);
        const SearchOutcome first = delta_debug(q, e, width);
        ASSERT_TRUE(first.minimal);
        const Restarts r = restart_delta_debugging(q, e, width, 3, 100, {*first.minimal});
        EXPECT_TRUE(r.completed);
        EXPECT_GE(r.done, 1u);
        ASSERT_EQ(r.minimal.size(), 1u);
        expect_one_minimal(r.minimal[0], v);
        EXPECT_NE(r.minimal[0], *first.minimal);
        EXPECT_EQ(r.minimal[0][2], Precision::float_);
    }
    // No restart starts once its bound on evaluations is spent.
    MadeUp e(v);
    const SearchOutcome first = delta_debug(q, e, 1);
    EXPECT_EQ(restart_delta_debugging(q, e, 1, 3, 0, {*first.minimal}).done, 0u);
}

TEST(TuneSearch, TheTimingGetsTheMinimalPointsThenTheirRaisingsThenTheRest) {
    const std::vector<Quantity> q = quantities_with({Precision::double_, Precision::double_, Precision::double_});
    auto a = [](const char *s) {
        Assignment out;
        for (; *s; ++s) out.push_back(*precision_named(std::string(1, *s)));
        return out;
    };
    // An exhaustive search's minimal points: those no other passing one lies below.
    const std::vector<Assignment> passing{a("ddd"), a("fdd"), a("fdf"), a("dff"), a("ddf")};
    EXPECT_EQ(minimal_passing(q, passing), (std::vector<Assignment>{a("fdf"), a("dff")}));
    const auto c = candidates_to_time(q, {a("fdf"), a("dff")}, {a("ddf"), a("fdd")}, passing, 4);
    EXPECT_EQ(c, (std::vector<Assignment>{a("fdf"), a("dff"), a("ddf"), a("fdd")}));
    EXPECT_EQ(candidates_to_time(q, {a("fdf"), a("dff")}, {a("ddf")}, passing, 2).size(), 2u);
    EXPECT_EQ(candidates_to_time(q, {}, {}, {a("ddd"), a("fdd")}, 12), (std::vector<Assignment>{a("fdd")}));
}

// The raisings that buy back the most accuracy come first, as the pairs of
// evaluations one lowering apart tell it; a failed run, the most. A
// quantity no pair tells of comes last, and the defaults never.
TEST(TuneSearch, RaisingsInTheOrderOfTheAccuracyTheyBuy) {
    const auto q = quantities_with(std::vector<Precision>(4, Precision::double_));
    auto a = [](const char *s) {
        Assignment out;
        for (; *s; ++s) out.push_back(*precision_named(std::string(1, *s)));
        return out;
    };
    auto evaluation = [&](const char *s, long double rel) {
        Evaluation e;
        e.assignment = a(s);
        e.error.relative = rel;
        e.pass = rel < 1e-6L;
        return e;
    };
    std::vector<Evaluation> made{evaluation("dddd", 0), evaluation("fddd", 1e-9L), evaluation("dfdd", 1e-5L),
                                 evaluation("ddfd", 0), evaluation("fdfd", 1e-9L)};
    made[3].failure = "crashed";
    // fdfd against fddd: q2 adds 1e-9 there, but its run alone failed.
    const auto up = raisings_by_accuracy(q, a("ffff"), made);
    EXPECT_EQ(up, (std::vector<Assignment>{a("ffdf"), a("fdff"), a("dfff"), a("fffd")}));
    EXPECT_TRUE(raisings_by_accuracy(q, a("dddf"), made).empty());
}

// Of 40 quantities all lowered, the raisings screened are only those the
// timing has places for, a batch at a time, past the ones that fail; the
// timing then gets what it gets from all of them screened.
TEST(TuneSearch, OnlyTheRaisingsThatCouldBeTimedAreScreened) {
    const std::vector<Quantity> q = quantities_with(std::vector<Precision>(40, Precision::double_));
    const Assignment minimal(40, Precision::float_);
    // Raising q0, q1 or q2 fails: a raising passes unless one of them is raised.
    const Verdict v = [](const Assignment &a) {
        return a[0] == Precision::float_ && a[1] == Precision::float_ && a[2] == Precision::float_;
    };
    const auto all = raised_neighbours(q, minimal);
    std::vector<Assignment> all_passing;
    for (const auto &a : all)
        if (v(a)) all_passing.push_back(a);
    for (const std::size_t width : {1u, 4u}) {
        SCOPED_TRACE(width);
        MadeUp e(v);
        const Raisings r = timed_raisings(q, {minimal}, 4, e, width);
        ASSERT_TRUE(r.completed);
        // 4 places, the minimal point takes one: 3 that pass, in whole batches.
        EXPECT_EQ(r.consulted.size(), width == 1 ? 6u : 8u);
        EXPECT_EQ(r.passing.size(), width == 1 ? 3u : 5u);
        EXPECT_EQ(e.evaluated(), r.consulted.size());
        EXPECT_EQ(candidates_to_time(q, {minimal}, r.passing, {}, 4),
                  candidates_to_time(q, {minimal}, all_passing, {}, 4));
    }
    MadeUp none(v);
    EXPECT_TRUE(timed_raisings(q, {minimal}, 1, none, 4).consulted.empty());  // no place left
}

// Rows of a timing with set kernel times by round.
struct SetRow {
    const char *assignment;       // x y z; ddd is the reference
    std::vector<int64_t> kernel;  // by round
    bool pass = true, landmark = false;
};

std::vector<TimedRow> timed_rows(const std::vector<Quantity> &q, const std::vector<SetRow> &given) {
    std::vector<TimedRow> rows;
    for (const SetRow &g : given) {
        TimedRow r;
        for (const char *c = g.assignment; *c; ++c) r.assignment.push_back(*precision_named(std::string(1, *c)));
        r.reference = r.assignment == defaults_of(q);
        r.candidate = !r.reference && !g.landmark;
        if (g.landmark) r.landmarks = {"a"};
        r.measured = true;
        r.pass = g.pass;
        for (std::size_t i = 0; i < g.kernel.size(); ++i) {
            RunRecord run;
            run.round = int(i + 1);
            run.kernel_ns = g.kernel[i];
            r.runs.push_back(run);
        }
        rows.push_back(r);
    }
    for (TimedRow &r : rows) r.speedup = paired_speedup(rows.front().runs, r.runs)->estimate;
    return rows;
}

// Times by round that differ by a factor, with the same jitter as `base`:
// their ratio round by round is that factor in every round.
std::vector<int64_t> scaled(const std::vector<int64_t> &base, double factor) {
    std::vector<int64_t> out;
    for (int64_t t : base) out.push_back(int64_t(double(t) * factor + 0.5));
    return out;
}

// A simpler one replaces the fastest only when shown equivalent to it
// within the margin; a tie in the noise is not equivalence. (Before, an
// interval of the ratio that held 1 counted as equal, so any noisy rival
// with fewer lowered quantities won whatever its median.)
TEST(TuneChoice, ASimplerOneReplacesTheFastestOnlyWhenShownEquivalent) {
    const std::vector<Quantity> q{{"x", Precision::double_}, {"y", Precision::double_}, {"z", Precision::double_}};
    const std::vector<int64_t> ref{1000, 1040, 980, 1010, 990, 1020, 1000, 970, 1030, 1005};
    const std::vector<int64_t> fast = scaled(ref, 0.5);
    const struct {
        const char *what;
        std::vector<SetRow> rows;
        std::size_t chosen;
        bool resolved;
        std::optional<std::size_t> best{};  // kept the reference: the one not shown faster than it
    } cases[] = {
        {"clearly the fastest", {{"ddd", ref}, {"fff", fast}, {"ffd", scaled(ref, 0.7)}}, 1, true},
        {"within 1 % in every round: equivalent, fewer lowered",
         {{"ddd", ref}, {"fff", fast}, {"ffd", scaled(fast, 1.01)}}, 2, true},
        // Round by round the two swap places by 10 %: the interval holds 1
        // but is far wider than the margin.
        {"a tie in the noise is not equivalence",
         {{"ddd", ref}, {"fff", {500, 550, 490, 560, 495, 550, 500, 540, 515, 500}},
          {"ffd", {550, 500, 540, 505, 545, 510, 550, 485, 565, 502}}},
         1, false},
        // At best 1.5 % faster, maybe 5 % slower, and no simpler: it cannot
        // change the choice by more than the margin.
        {"no better and no simpler",
         {{"ddd", ref}, {"ffd", fast},
          {"fdf", {530, 515, 515, 520, 515, 510, 530, 480, 541, 503}}},
         1, true},
        // Round by round 5 % slower or 2 % faster than fff: not shown
        // equivalent, but at most 2 % faster, so choosing it instead could
        // gain no more than the margin, though it lowers fewer.
        {"simpler, not equivalent, at most within the margin faster: the fastest, resolved",
         {{"ddd", ref}, {"fff", fast},
          {"ffd", {525, 510, 514, 495, 520, 500, 525, 475, 541, 493}}},
         1, true},
        // 8 % slower or 6 % faster: that could change the choice by more
        // than the margin.
        {"simpler and maybe more than the margin faster: unresolved",
         {{"ddd", ref}, {"fff", fast},
          {"ffd", {540, 491, 529, 476, 535, 481, 540, 458, 556, 475}}},
         1, false},
        {"the reference when a rival is equivalent to it",
         {{"ddd", ref}, {"fff", scaled(ref, 0.995)}}, 0, true},
        {"a failing one is never chosen", {{"ddd", ref}, {"fff", scaled(ref, 0.3), false}, {"ffd", scaled(ref, 0.7)}}, 2, true},
        {"a landmark is compared, not chosen", {{"ddd", ref}, {"fff", scaled(ref, 0.3), true, true}, {"ffd", scaled(ref, 0.7)}}, 2, true},
        // Round by round 10 % faster or slower than the reference: nothing
        // is shown faster, so the reference stands, the best beside it.
        {"not shown faster than the reference: the reference",
         {{"ddd", ref}, {"fff", {900, 1144, 882, 1111, 891, 1122, 900, 1067, 927, 1106}}}, 0, false, 1},
        {"too few rounds for an interval: the reference, unresolved",
         {{"ddd", {100, 100}}, {"fff", {50, 50}}, {"ffd", {51, 51}}}, 0, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Decision d = choose(timed_rows(q, c.rows), q, 0.03, Metric::kernel, MedianBounds::single(10));
        EXPECT_EQ(d.chosen, c.chosen);
        EXPECT_EQ(d.resolved, c.resolved);
        EXPECT_EQ(d.kept_reference, c.best.has_value());
        EXPECT_EQ(d.best, c.best);
        // Resolved by the margin is said so, and only of a simpler rival.
        for (const Rival &r : d.rivals)
            if (r.standing == Rival::Standing::within_margin) {
                EXPECT_TRUE(c.resolved);
                EXPECT_LT(lowered_quantities(q, timed_rows(q, c.rows)[r.row].assignment),
                          lowered_quantities(q, timed_rows(q, c.rows)[*d.chosen].assignment));
            }
        // How much faster a rival might be, where there are rounds enough to say.
        if (!c.resolved && c.rows.front().kernel.size() >= kFewestForInterval) {
            EXPECT_GT(d.could_be_faster.value_or(0), 1.0);
        }
    }
}

// Every rival is compared with the fastest, never with another rival: a
// chain of rows each within the margin of the next does not carry the
// choice from the fastest to one far slower.
TEST(TuneChoice, EquivalenceIsToTheFastestSoTheRuleIsTransitive) {
    const std::vector<Quantity> q{{"x", Precision::double_}, {"y", Precision::double_}, {"z", Precision::double_}};
    const std::vector<int64_t> ref{1000, 1040, 980, 1010, 990, 1020, 1000, 970, 1030, 1005};
    const std::vector<int64_t> fast = scaled(ref, 0.5);
    // fff fastest; ffd 2.5 % slower (equivalent, one fewer lowered); fdd 5 %
    // slower than fff, within 2.5 % of ffd but not within 3 % of fff.
    const auto rows = timed_rows(q, {{"ddd", ref}, {"fff", fast}, {"ffd", scaled(fast, 1.025)}, {"fdd", scaled(fast, 1.05)}});
    const Decision d = choose(rows, q, 0.03, Metric::kernel, MedianBounds::single(10));
    EXPECT_EQ(d.fastest, 1u);
    EXPECT_EQ(d.chosen, 2u);
    EXPECT_TRUE(d.resolved);
    for (const Rival &r : d.rivals)
        if (r.row == 3) {
            EXPECT_EQ(r.standing, Rival::Standing::slower);
        }
}

// A race of programs with set kernel times, by round, on a clock that a
// run moves on by one second (or step_ns).
struct SetRace {
    std::vector<RaceEntry> entries;
    std::vector<std::function<int64_t(int round)>> kernel;  // a negative time: the run fails
    int64_t now = 0, step_ns = 1000000000;
    std::vector<int> measured;  // measured runs of each entry
    RaceResult run(const RaceSettings &settings, int stop_after_runs = -1) {
        measured.assign(entries.size(), 0);
        int runs = 0;
        auto one = [&](std::size_t i, int round, bool warm_up) {
            now += step_ns;
            ++runs;
            RunRecord r;
            const int64_t t = kernel[i](warm_up ? 1 : round);
            if (t < 0) r.failure = "crashed";
            else r.kernel_ns = t;
            if (!warm_up) ++measured[i];
            return r;
        };
        return race(entries, settings, one, [&] { return now; },
                    [&] { return stop_after_runs >= 0 && runs >= stop_after_runs; });
    }
};

// Jitter that moves every program alike in a round, as a loaded machine does.
int64_t drift(int round) { return 1000 + 37 * ((round * 7) % 5); }
// And ±10 % that two programs share out between them, differently each round.
int64_t swing(int round, bool other) { return ((round % 2 == 0) != other) ? 110 : 90; }

TEST(TuneRace, ASlowerOneIsDroppedAndTheRestRaceOnUntilTheBudget) {
    RaceSettings settings;
    settings.min_rounds = 4;
    settings.max_rounds = 12;
    settings.warmup = 1;
    SetRace r;
    r.entries = {{true, true, 0}, {false, true, 2}, {false, true, 1}, {false, true, 3}, {false, false, 1},
                 {false, false, 2}};
    r.kernel = {
        [](int k) { return drift(k); },
        [](int k) { return drift(k) * swing(k, false) / 200; },  // a, c: about half the reference's, in the noise
        [](int k) { return drift(k) * 8 / 10; },                 // b: clearly slower than a and c
        [](int k) { return drift(k) * swing(k, true) / 200; },
        [](int k) { return drift(k) * 9 / 10; },                 // a landmark, slower too
        [](int k) { return drift(k) * (k % 3 ? 95 : 110) / 200; },  // as fast as a and c, in the noise
    };
    const RaceResult res = r.run(settings);
    EXPECT_EQ(res.end, RaceEnd::max_rounds);
    EXPECT_EQ(res.rounds, 12);
    EXPECT_EQ(res.dropped_after[2], 6);  // the first round whose interval can show it
    EXPECT_EQ(res.dropped_after[4], 4);  // landmarks leave at the first judgement,
    EXPECT_EQ(res.dropped_after[5], 4);  // compared or not
    EXPECT_FALSE(res.dropped_after[0]);  // never the reference: every ratio is paired with it
    EXPECT_FALSE(res.dropped_after[1]);
    EXPECT_FALSE(res.dropped_after[3]);
    EXPECT_EQ(r.measured, (std::vector<int>{12, 12, 6, 12, 4, 4}));

    // The same race with a wall-time budget: a round takes six seconds, four
    // once the landmarks are dropped; one warm-up round first.
    settings.budget_seconds = 36;
    const RaceResult budget = r.run(settings);
    EXPECT_EQ(budget.end, RaceEnd::budget);
    EXPECT_EQ(budget.rounds, 6);  // 6 + 4 x 6 + 2 x 4 = 38 s after round 6, 34 after round 5
}

// The stop for near-ties: the race ends once no rival could be faster than
// the fastest by more than the margin, whatever it lowers; a rival that
// might be more than the margin faster keeps it going until it is shown
// slower or the rounds run out. A landmark runs the rounds before the first
// judgement only.
TEST(TuneRace, ANearTieWithinTheMarginEndsTheRace) {
    RaceSettings settings;
    settings.min_rounds = 4;
    settings.max_rounds = 12;
    settings.warmup = 0;
    const struct {
        const char *what;
        double ratio[2];  // the fastest's time / the simpler one's, in odd and even rounds
        double first;     // and in round 1, if not 0
        RaceEnd end;
        int rounds;
        std::optional<int> dropped;
    } cases[] = {
        // Exact intervals over rounds 4 to 12 need 6 rounds for any verdict.
        {"5 % slower or 2 % faster: within the margin", {0.95, 1.02}, 0, RaceEnd::resolved, 6, std::nullopt},
        {"8 % slower or 6 % faster: maybe more than the margin", {0.926, 1.06}, 0, RaceEnd::max_rounds, 12,
         std::nullopt},
        // The interval leaves out the one faster round only from round 10 on,
        // where it runs from the second smallest to the second largest.
        {"5 % faster once, then 10 % slower: shown slower later", {0.9, 0.9}, 1.05, RaceEnd::resolved, 10, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetRace r;
        // The reference, the fastest (three lowered), a simpler one (one lowered), a landmark.
        r.entries = {{true, true, 0}, {false, true, 3}, {false, true, 1}, {false, false, 2}};
        r.kernel = {[](int k) { return drift(k); }, [](int k) { return drift(k) / 2; },
                    [&c](int k) {
                        const double ratio = k == 1 && c.first > 0 ? c.first : c.ratio[k % 2 == 0];
                        return int64_t(double(drift(k) / 2) / ratio + 0.5);
                    },
                    [](int k) { return drift(k) * 6 / 10; }};
        const RaceResult res = r.run(settings);
        EXPECT_EQ(res.end, c.end);
        EXPECT_EQ(res.rounds, c.rounds);
        EXPECT_EQ(res.dropped_after[2], c.dropped);
        EXPECT_EQ(res.dropped_after[3], 4);
        EXPECT_EQ(r.measured, (std::vector<int>{c.rounds, c.rounds, c.dropped.value_or(c.rounds), 4}));
    }
}

// Past the firm rounds the race goes on only while it is cheap: here a run
// takes a second, and three unresolved programs a round three.
TEST(TuneRace, PastTheFirmRoundsOnlyWhileCheap) {
    RaceSettings settings;
    settings.min_rounds = 3;
    settings.max_rounds = 9;
    settings.firm_rounds = 5;
    settings.warmup = 0;
    SetRace r;
    r.entries = {{true, true, 0}, {false, true, 2}, {false, true, 1}};
    r.kernel = {[](int k) { return drift(k); }, [](int k) { return drift(k) * swing(k, false) / 200; },
                [](int k) { return drift(k) * swing(k, true) / 200; }};
    for (const auto &[cheap, rounds] : {std::pair{100.0, 9}, {16.0, 6}, {1.0, 5}}) {
        SCOPED_TRACE(cheap);
        settings.cheap_seconds = cheap;
        const RaceResult res = r.run(settings);
        EXPECT_EQ(res.end, RaceEnd::max_rounds);
        EXPECT_EQ(res.rounds, rounds);  // 15 s after round 5, 18 after round 6
    }
}

TEST(TuneRace, ItEndsOnceResolvedAndFixedRoundsConfirm) {
    RaceSettings settings;
    settings.min_rounds = 3;
    settings.max_rounds = 30;
    settings.warmup = 0;
    SetRace r;
    r.entries = {{true, true, 0}, {false, true, 2}, {false, true, 1}};
    r.kernel = {[](int k) { return drift(k); }, [](int k) { return drift(k) / 2; },
                [](int k) { return drift(k) * 3 / 4; }};
    const RaceResult res = r.run(settings);
    EXPECT_EQ(res.end, RaceEnd::resolved);
    EXPECT_EQ(res.rounds, 7);  // exact over rounds 3 to 30, an interval needs 7

    // Confirmation rounds: as many as asked for, whatever the ratios say.
    settings.min_rounds = settings.max_rounds = 8;
    const RaceResult confirm = r.run(settings);
    EXPECT_EQ(confirm.rounds, 8);
    EXPECT_EQ(r.measured, (std::vector<int>{8, 8, 8}));

    // Or at least 8, then until the interval spans at most 10 % of the
    // speedup, while cheap: two wild rounds, then 2x in every one. At 8
    // rounds the interval is the whole range; from 10 on it leaves out the
    // smallest and the largest.
    SetRace pair;
    pair.entries = {{true, true, 0}, {false, false, 0}};
    pair.kernel = {[](int k) { return drift(k); },
                   [](int k) { return k == 1 ? drift(k) * 10 / 16 : k == 2 ? drift(k) * 10 / 24 : drift(k) / 2; }};
    settings.max_rounds = 24;
    settings.firm_rounds = 8;
    settings.stop_width = 0.10;
    for (const auto &[cheap, rounds, end] :
         {std::tuple{100.0, 10, RaceEnd::resolved}, {5.0, 8, RaceEnd::max_rounds}}) {
        settings.cheap_seconds = cheap;
        const RaceResult narrow = pair.run(settings);
        EXPECT_EQ(narrow.rounds, rounds);
        EXPECT_EQ(narrow.end, end);
        EXPECT_FALSE(narrow.dropped_after[1]);  // compared, never dropped
    }
}

// Two identical programs, in many races of scripted noise: each run's time
// off by a lognormal factor of about 5 %, every program alike drifting from
// round to round, and now and then a run twice as slow. With --tie 0 no
// verdict is "within the margin", so a rival dropped, or the other one
// chosen, is a race that called them different: at most 5 % may. (With the
// bootstrap's intervals from 3 rounds on, about a third did.)
TEST(TuneRace, IdenticalRivalsAreCalledDifferentInAtMostFivePercentOfRaces) {
    std::mt19937_64 rng(20240611);
    std::lognormal_distribution<double> jitter(0.0, 0.05);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto &[first, last] : {std::pair{3, 9}, {6, 18}}) {
        SCOPED_TRACE(fmt::format("rounds {} to {}", first, last));
        RaceSettings settings;
        settings.min_rounds = first;
        settings.max_rounds = last;
        settings.warmup = 0;
        settings.tie = 0;
        constexpr int kRaces = 2000;
        int different = 0;
        for (int n = 0; n < kRaces; ++n) {
            std::vector<double> drift_of(std::size_t(last) + 1);
            for (double &d : drift_of) d = 1e6 * (1 + 0.3 * unit(rng));
            auto one = [&](std::size_t, int round, bool) {
                RunRecord run;
                const double outlier = unit(rng) < 0.05 ? 2.0 : 1.0;
                run.kernel_ns = int64_t(drift_of[std::size_t(round)] * jitter(rng) * outlier);
                return run;
            };
            const std::vector<RaceEntry> entries{{true, true, 0}, {false, true, 1}};
            const RaceResult r = race(entries, settings, one, [] { return int64_t(0); }, [] { return false; });
            const MedianBounds bounds = race_bounds(settings);
            std::vector<Contender> contenders;
            for (std::size_t i = 0; i < 2; ++i)
                contenders.push_back({i, &r.runs[i], int(i),
                                      paired_speedup(r.runs[0], r.runs[i], Metric::kernel, bounds)->estimate,
                                      r.dropped_after[i].has_value(), i == 0});
            const Decision d = decide(contenders, settings.tie, Metric::kernel, bounds);
            different += r.dropped_after[1].has_value() || d.chosen == 1u;
        }
        EXPECT_LE(different, kRaces * 5 / 100);
    }
}

// The order within rounds: every program still in the race once a round,
// shuffled in odd rounds and reversed in even ones, so that over two rounds
// each stands as often early as late and the reference is not always first;
// the same race gives the same order.
TEST(TuneRace, TheOrderWithinRoundsIsCounterbalanced) {
    RaceSettings settings;
    settings.min_rounds = settings.max_rounds = 8;
    settings.warmup = 0;
    const std::vector<RaceEntry> entries{{true, true, 0}, {false, true, 1}, {false, true, 2}, {false, false, 1}};
    auto orders = [&] {
        std::vector<std::vector<std::size_t>> by_round(9);
        auto one = [&](std::size_t i, int round, bool) {
            by_round[std::size_t(round)].push_back(i);
            RunRecord run;
            run.kernel_ns = 1000;
            return run;
        };
        race(entries, settings, one, [] { return int64_t(0); }, [] { return false; });
        return by_round;
    };
    const auto by_round = orders();
    int reference_first = 0;
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        auto order = by_round[std::size_t(round)];
        reference_first += order.front() == 0;
        if (round % 2 == 0) {
            EXPECT_EQ(order, std::vector<std::size_t>(by_round[std::size_t(round - 1)].rbegin(),
                                                      by_round[std::size_t(round - 1)].rend()));
        }
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
    }
    EXPECT_LT(reference_first, 8);
    EXPECT_NE(by_round[1], by_round[3]);  // each odd round shuffled afresh
    EXPECT_EQ(orders(), by_round);
}

// Without --confirm a quick program is confirmed in up to 3 x --confirm
// rounds while they spend under the cheap seconds, on the clock the race is
// handed (here a run takes a millisecond or a second), unless its interval
// is narrow first: a ratio of always 2 has a narrow interval as soon as it
// has one (6 rounds), one of 2 and 3 by turns never does.
TEST(TuneRace, TheConfirmationOfAQuickProgramRunsMoreRounds) {
    TimingSetup setup;
    setup.race.warmup = 0;
    setup.confirm_rounds = 4;
    SetRace r;
    r.entries = {{true, true, 0}, {false, false, 0}};
    using Kernel = std::function<int64_t(int)>;
    const Kernel steady = [](int k) { return drift(k) / 2; };
    const Kernel uneven = [](int k) { return drift(k) / (k % 2 ? 2 : 3); };
    const struct {
        double cheap_seconds;
        int64_t step_ns;
        bool even;
        int rounds;
    } cases[] = {{3, 1000000, false, 12}, {3, 1000000, true, 6}, {3, 1000000000, false, 4}, {0, 1000000, false, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step_ns);
        SCOPED_TRACE(c.even);
        r.kernel = {[](int k) { return drift(k); }, c.even ? steady : uneven};
        setup.cheap_confirm_seconds = c.cheap_seconds;
        r.step_ns = c.step_ns;
        r.now = 0;
        const RaceResult res = r.run(confirmation_settings(setup));
        EXPECT_EQ(res.rounds, c.rounds);
        EXPECT_EQ(r.measured, (std::vector<int>{c.rounds, c.rounds}));
    }
}

TEST(TuneRace, FailuresAndInterruptions) {
    RaceSettings settings;
    settings.min_rounds = 3;
    settings.warmup = 0;
    SetRace r;
    r.entries = {{true, true, 0}, {false, true, 1}, {false, true, 1}};
    r.kernel = {[](int k) { return drift(k); }, [](int k) { return k == 2 ? int64_t(-1) : drift(k) / 2; },
                [](int k) { return drift(k) * 3 / 4; }};
    RaceResult res = r.run(settings);
    EXPECT_EQ(res.failure[1], "run 2: crashed");
    EXPECT_EQ(r.measured[1], 2);  // not run again
    EXPECT_EQ(res.end, RaceEnd::resolved);

    r.kernel[0] = [](int k) { return k == 2 ? int64_t(-1) : drift(k); };
    res = r.run(settings);
    EXPECT_EQ(res.end, RaceEnd::reference_failed);
    EXPECT_EQ(res.rounds, 2);

    r.kernel[0] = [](int k) { return drift(k); };
    res = r.run(settings, 4);
    EXPECT_EQ(res.end, RaceEnd::interrupted);
    EXPECT_EQ(res.rounds, 2);
}

TEST(TuneTexts, QuantitiesFromThePreprocessor) {
    const struct {
        const char *what, *text, *quantities, *error;
    } cases[] = {
        {"C, in order of first use", "# 1 \"p.c\"\n# 1 \"<built-in>\"\ntypedef __covtune_quantity__(x, double) a;\n"
                                     "# 1 \"/inc/covtune.h\" 1\n__covtune_quantity__(acc,long  double) s; "
                                     "__covtune_quantity__(x, double) b;\n",
         "x=d acc=e", nullptr},
        {"Fortran kinds, white space", "integer, parameter :: wt = __covtune_quantity__(term,  8)\n"
                                       "real(__covtune_quantity__( root , 4 )) :: r\n",
         "term=d root=f", nullptr},
        {"two defaults", "__covtune_quantity__(x, double) __covtune_quantity__(x, float)", nullptr,
         "quantity 'x' is named twice with different default types: double, then float"},
        {"no quantity", "int main(void) { return 0; }\n", nullptr, "names no tunable quantity"},
        {"not a precision", "__covtune_quantity__(n, int)", nullptr, "default type 'int'"},
        {"typedefs, through a typedef of a typedef",
         "typedef double Real_t; using real = const float; typedef Real_t Energy;\n"
         "__covtune_quantity__(dt, Real_t) a; __covtune_quantity__(h, real) b; __covtune_quantity__(e, Energy) c;\n"
         "__covtune_quantity__(dt, double) *p;\n",
         "dt=d h=f e=d", nullptr},
        {"a typedef of no floating type", "typedef int Index_t; __covtune_quantity__(i, Index_t) i;", nullptr,
         "no typedef 'int'"},
        {"an undeclared typedef", "__covtune_quantity__(x, Real_t) x;", nullptr, "no typedef 'Real_t'"},
        {"a typedef declared with two types", "typedef double R; typedef float R; __covtune_quantity__(x, R) x;",
         nullptr, "'R' is declared with different types"},
        {"a typedef against another default", "typedef float R; __covtune_quantity__(x, R) __covtune_quantity__(x, double)",
         nullptr, "default types: R, then double"},
        {"not a name", "__covtune_quantity__(2x, double)", nullptr, "not a name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto listing = parse_listing(c.text);
        if (c.error) {
            ASSERT_FALSE(listing);
            EXPECT_NE(listing.error().message().find(c.error), std::string::npos) << listing.error().message();
            continue;
        }
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(compact(listing->quantities, defaults_of(listing->quantities)), c.quantities);
    }
    const auto files = parse_listing(cases[0].text);
    EXPECT_EQ(files->included_files, (std::vector<std::string>{"p.c", "/inc/covtune.h"}));
}

// A use the preprocessor left unexpanded: the header that defines it is
// not included, and the message says which to include.
TEST(TuneTexts, AnUnexpandedUseNamesItsHeader) {
    const struct {
        const char *what, *text;
        SourceForm form;
        const char *message;  // nullptr: none
    } cases[] = {
        {"Fortran without covtune.fh", "real(COVTUNE_K(term, 8)) :: t\n", SourceForm::fortran_free,
         "it uses COVTUNE_K but does not include covtune.fh: put #include \"covtune.fh\" before its first use"},
        {"fixed form", "      REAL(COVTUNE_K (t, 4)) X\n", SourceForm::fortran_fixed, "does not include covtune.fh"},
        {"C without covtune.h", "COVTUNE_T(x, double) x = 1;\n", SourceForm::c_family,
         "it uses COVTUNE_T but does not include covtune.h: put #include \"covtune.h\" before its first use"},
        {"expanded", "real(__covtune_quantity__(term, 8)) :: t\n", SourceForm::fortran_free, nullptr},
        {"in a comment", "! real(COVTUNE_K(term, 4)) in the lowered build\nreal(8) :: t\n",
         SourceForm::fortran_free, nullptr},
        {"another name", "MY_COVTUNE_T(x, double) x;\n", SourceForm::c_family, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto message = missing_covtune_header({c.text, c.form});
        ASSERT_EQ(message.has_value(), c.message != nullptr) << message.value_or("");
        if (message) {
            EXPECT_NE(message->find(c.message), std::string::npos) << *message;
        }
    }
}

// A marker in a comment or a literal is no use of a quantity, in the
// comments and literals of each form (the preprocessor leaves Fortran's
// comments, and every form's literals, as they are).
TEST(TuneTexts, OnlyUsesInCodeCount) {
    const struct {
        const char *what;
        SourceForm form;
        const char *text, *quantities;
    } cases[] = {
        {"Fortran comment", SourceForm::fortran_free,
         "wt = __covtune_quantity__(term, 8)   ! not __covtune_quantity__(term, 4)\n", "term=d"},
        {"Fortran literals", SourceForm::fortran_free,
         "s = '__covtune_quantity__(g, 8) it''s' // \"__covtune_quantity__(h, 4)\"\n"
         "print *, 'a ! b', __covtune_quantity__(y, 4)\n",
         "y=f"},
        {"fixed-form comment lines", SourceForm::fortran_fixed,
         "c     __covtune_quantity__(g, 4)\n*     __covtune_quantity__(h, 4)\n"
         "      real(__covtune_quantity__(x, 8)) :: x\n",
         "x=d"},
        {"free form has no comment lines", SourceForm::fortran_free, "call f(__covtune_quantity__(x, 8))\n", "x=d"},
        {"C literals", SourceForm::c_family,
         "const char *s = \"__covtune_quantity__(g, double)\", *t = \"\\\"__covtune_quantity__(h, float)\";\n"
         "const char q = '\"'; typedef __covtune_quantity__(x, float) tx;\n",
         "x=f"},
        {"C comments", SourceForm::c_family,
         "/* __covtune_quantity__(g, float)\n __covtune_quantity__(h, float) */ __covtune_quantity__(x, double) a;\n"
         "// __covtune_quantity__(x, float)\n",
         "x=d"},
        {"C++ raw strings and digit separators", SourceForm::c_family,
         "auto s = R\"m(__covtune_quantity__(g, float) )\" )m\"; int n = 1'000;\n"
         "__covtune_quantity__(y, long double) v; char c = u8'a';\n",
         "y=e"},
        {"line markers", SourceForm::c_family, "# 1 \"__covtune_quantity__(g, float).c\"\n__covtune_quantity__(x, double)\n",
         "x=d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto listing = parse_listing(c.text, c.form);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(compact(listing->quantities, defaults_of(listing->quantities)), c.quantities);
    }
    EXPECT_EQ(source_form("/src/solver.F", true), SourceForm::fortran_fixed);
    EXPECT_EQ(source_form("/src/solver.f90", true), SourceForm::fortran_free);
    EXPECT_EQ(source_form("/src/solver.c", false), SourceForm::c_family);
}

TEST(TuneTexts, AssignmentsAndTheConfigurationHeader) {
    const std::vector<Quantity> q{{"x", Precision::double_}, {"acc", Precision::extended}};
    const struct {
        const char *text, *compact, *error;
    } cases[] = {
        {"", "x=d acc=e", nullptr},
        {"acc=float", "x=d acc=f", nullptr},
        {"  x=f   acc=d ", "x=f acc=d", nullptr},
        {"zz=float", nullptr, "no quantity 'zz'"},
        {"x=float x=double", nullptr, "assigned twice"},
        {"x=half", nullptr, "float, double or extended"},
        {"x", nullptr, "not name=precision"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = parse_assignment(q, c.text);
        if (c.error) {
            ASSERT_FALSE(a);
            EXPECT_NE(a.error().message().find(c.error), std::string::npos) << a.error().message();
        } else {
            ASSERT_TRUE(a) << a.error().message();
            EXPECT_EQ(compact(q, *a), c.compact);
        }
    }
    const Assignment fd{Precision::float_, Precision::double_};
    const std::string id = configuration_id(q, fd);
    EXPECT_EQ(configuration_header(q, fd, "test */ end"),
              "/* covtune assignment: test +/ end */\n#define COVTUNE_ASSIGNED 1\n#define COVTUNE_CONFIG_ID \"" + id +
                  "\"\n#define COVTUNE_Q_x 4\n#define COVTUNE_D_x 8\n#define COVTUNE_Q_acc 8\n#define COVTUNE_D_acc 10\n");
    EXPECT_EQ(id.size(), 16u);
    EXPECT_NE(id, configuration_id(q, {Precision::double_, Precision::double_}));
}

TEST(TuneTexts, AssignmentsAsTheirDifferenceFromTheDefaults) {
    const std::vector<Quantity> q{{"x", Precision::double_},   {"fx", Precision::double_}, {"acc", Precision::extended},
                                  {"s", Precision::extended}, {"y", Precision::double_},  {"fy", Precision::double_}};
    const auto f = Precision::float_, d = Precision::double_, e = Precision::extended;
    const struct {
        Assignment a;
        const char *text;  // the shorter of the two forms; the list of those that differ when as short
    } cases[] = {
        {{d, d, e, e, d, d}, "defaults"},
        {{f, d, e, e, d, d}, "x=f"},
        {{f, f, d, e, d, d}, "x=f fx=f acc=d"},
        {{f, f, d, f, f, f}, "all f except acc=d"},
        {{f, f, f, f, f, f}, "all f"},
        {{d, d, d, d, d, d}, "all d"},
        {{f, d, d, d, d, d}, "x=f acc=d s=d"},
    };
    for (const auto &c : cases) EXPECT_EQ(difference(q, c.a), c.text) << compact(q, c.a);
    // A progress line's, cut at a name.
    EXPECT_EQ(brief_difference(q, {f, f, d, e, d, d}, 12), "x=f fx=f ... and 1 more");
    EXPECT_EQ(brief_difference(q, {f, f, d, e, d, d}), "x=f fx=f acc=d");
}

// A search of `n` quantities with the reference, the chosen 1-minimal
// assignment, a landmark and candidates, every time with its interval.
TuneResult made_up_search(std::size_t n) {
    TuneResult r;
    r.name = "wide";
    r.strategy = "dd";
    for (std::size_t i = 0; i < n; ++i) r.quantities.push_back({"quantity" + std::to_string(i), Precision::extended});
    r.ideal = {image_of(1.5L)};
    r.delta = 1.5e-6L;
    r.options.runs = 10;
    auto row = [&](std::size_t lowered, double speedup) {
        TimedRow t;
        t.assignment = defaults_of(r.quantities);
        for (std::size_t i = 0; i < lowered && i < n; ++i) t.assignment[i] = i % 3 ? Precision::float_ : Precision::double_;
        t.measured = t.pass = true;
        t.shown = image_of(1.5L + lowered * 1e-9L);
        t.error = {lowered * 1e-9L, lowered * 1e-9L / 1.5L, std::nullopt};
        t.kernel = {true, 10, 123.4e6, 1e6, 123.4e6 / speedup, 120e6 / speedup, 130e6 / speedup};
        t.kernel_ci95 = Interval{121e6 / speedup, 126e6 / speedup};
        t.speedup = speedup;
        t.speedup_ci95 = Interval{speedup * 0.97, speedup * 1.02};
        return t;
    };
    r.timing.rows.push_back(row(0, 1));
    r.timing.rows.front().reference = true;
    r.timing.rows.push_back(row(n, 2.5));
    r.timing.rows.back().minimal = r.timing.rows.back().candidate = true;
    r.timing.chosen = 1;
    r.timing.rows.push_back(row(n / 2, 1.7));
    r.timing.rows.back().landmarks = {"a"};
    for (std::size_t k = 1; k < 4; ++k) {
        r.timing.rows.push_back(row(n - k, 2.4 - 0.1 * double(k)));
        r.timing.rows.back().candidate = true;
    }
    r.minimal = r.timing.rows[1].assignment;
    return r;
}

// A program that prints 4096 values: the notes name the first few and the
// count, --wide every one.
TEST(TuneTable, ManyReferenceValuesAreCountedNotListed) {
    TuneResult r = made_up_search(3);
    r.ideal.assign(4096, image_of(322.5L));
    r.ideal[4] = image_of(777.25L);
    const std::string notes = tune_notes(r).front();
    EXPECT_NE(notes.find("(4096 of them) from +3.22500000000000000000e+02 to +7.77250000000000000000e+02, every one "
                         "in --json's reference.values"),
              std::string::npos)
        << notes;
    EXPECT_LT(notes.size(), 400u);
}

TEST(TuneTable, FitsTheWidthWithManyQuantities) {
    for (std::size_t n : {12u, 60u})
        for (std::size_t width : {80u, 100u}) {
            SCOPED_TRACE(std::to_string(n) + " quantities, " + std::to_string(width) + " columns");
            const TuneResult r = made_up_search(n);
            std::ostringstream out;
            write_tune_table(r, out, width);
            std::istringstream lines(out.str());
            std::size_t count = 0;
            for (std::string line; std::getline(lines, line); ++count)
                EXPECT_LE(display_width(line), width) << line;
            EXPECT_GT(count, r.timing.rows.size());
            EXPECT_NE(out.str().find("chosen, minimal"), std::string::npos) << out.str();
            EXPECT_NE(out.str().find("2.50×"), std::string::npos) << out.str();
            EXPECT_EQ(out.str().find(" x "), std::string::npos) << out.str();  // one sign for "times"
            EXPECT_EQ(out.str().find(" .. "), std::string::npos) << out.str();  // no range in the compact table
            // Wide, every quantity of every row is there, however long the line.
            TuneResult wide = r;
            wide.options.wide = true;
            std::ostringstream all;
            write_tune_table(wide, all, width);
            EXPECT_NE(all.str().find(compact(r.quantities, r.timing.rows[1].assignment)), std::string::npos);
            EXPECT_NE(all.str().find("[min .. max]"), std::string::npos);
        }
}

// A few reference values in the notes in full; many as their count and
// range, the JSON named as the place that holds them.
TEST(TuneTable, ManyReferenceValuesAreSummarised) {
    TuneResult r = made_up_search(4);
    r.ideal = {image_of(1.5L), image_of(-2.0L), image_of(3.25L)};
    std::string notes;
    for (const std::string &n : tune_notes(r)) notes += n + "\n";
    EXPECT_NE(notes.find("reference values +1.5"), std::string::npos) << notes;
    EXPECT_NE(notes.find(token_of(image_of(3.25L))), std::string::npos) << notes;
    r.ideal.clear();
    for (int i = 0; i < 1021; ++i) r.ideal.push_back(image_of(0.5L * i - 10));
    r.ideal.push_back(image_of(std::numeric_limits<long double>::infinity()));
    notes.clear();
    for (const std::string &n : tune_notes(r)) notes += n + "\n";
    EXPECT_EQ(notes.find("+1.00000000000000000000e+00"), std::string::npos) << notes;  // none listed
    EXPECT_NE(notes.find("reference values (1022 of them) from -1.00000000000000000000e+01"), std::string::npos)
        << notes;
    EXPECT_NE(notes.find("to +5.00000000000000000000e+02 and 1 not finite, every one in --json's reference.values"),
              std::string::npos)
        << notes;
}

// The chosen one has one speedup, its confirmation's, in the table, the CSV,
// the Markdown, the report page and the JSON (the plot draws the same); the race's stays in the
// JSON as its selection. A confirmation that does not show it faster keeps
// the reference, which --emit then writes, the confirmed figure beside it.
TEST(TuneOutputs, OneSpeedupPerAssignment) {
    const struct {
        const char *what;
        Speedup confirmed;
        const char *shown, *csv;
        bool kept;
    } cases[] = {
        {"confirmed faster", {2.21, Interval{2.1, 2.3}, 8}, "2.21× (2.10–2.30)", "2.2100,2.1000,2.3000", false},
        {"not shown faster", {1.07, Interval{0.86, 1.16}, 8}, "1.07× (0.86–1.16)", "1.0700,0.8600,1.1600", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TuneResult r = made_up_search(4);
        const Assignment confirmed = r.timing.rows[1].assignment;
        r.timing.confirmation = Confirmation{};
        r.timing.confirmation->speedup = c.confirmed;
        settle_on_confirmation(r.timing);
        EXPECT_EQ(r.timing.rows[*r.timing.chosen].reference, c.kept);
        std::ostringstream table, csv, markdown, plot, header, page;
        write_tune_table(r, table, 200);
        write_tune_csv(r, csv);
        write_tune_markdown(r, markdown);
        write_tune_html(r, page);
        if (c.kept) EXPECT_NE(page.str().find("The reference is kept: nothing was shown faster."), std::string::npos);
        else EXPECT_NE(page.str().find("data-speedup=\"2.210000\">2.210× (95 % interval 2.100 to 2.300)"),
                       std::string::npos) << page.str();
        write_tune_plot(r, plot);
        ASSERT_TRUE(write_chosen_header(r, header));
        for (const std::string &text : {table.str(), markdown.str(), page.str()}) {
            EXPECT_NE(text.find(c.shown), std::string::npos) << text;
            EXPECT_EQ(text.find("2.50× (2.43–2.55)"), std::string::npos) << text;  // the race's, nowhere
        }
        EXPECT_NE(csv.str().find(c.csv), std::string::npos) << csv.str();
        EXPECT_EQ(csv.str().find("2.5000"), std::string::npos) << csv.str();
        const nlohmann::json j = tune_json(r);
        const nlohmann::json &chosen = j.at("chosen");
        EXPECT_EQ((c.kept ? chosen.at("best") : chosen).at("selection").at("speedup"), 2.5);
        EXPECT_EQ(chosen.at("confirmation").at("of"), compact(r.quantities, confirmed));
        EXPECT_EQ(chosen.at("shown_faster"), !c.kept);
        EXPECT_EQ(j.at("decision").at("kept_reference"), c.kept);
        if (c.kept) {
            EXPECT_EQ(chosen.at("speedup"), 1.0);
            EXPECT_EQ(chosen.at("best").at("speedup"), 1.07);
            EXPECT_NE(table.str().find("chosen: the reference, nothing shown faster"), std::string::npos) << table.str();
            EXPECT_NE(header.str().find(compact(r.quantities, defaults_of(r.quantities))), std::string::npos);
        } else {
            EXPECT_EQ(chosen.at("speedup"), 2.21);
            EXPECT_EQ(chosen.at("speedup_ci95"), nlohmann::json::array({2.1, 2.3}));
            EXPECT_NE(header.str().find(compact(r.quantities, confirmed)), std::string::npos);
        }
    }
}

// Each row's value is a different entry, from a different input: the CSV
// names both, and the JSON gives timed rows and evaluations alike the
// entry's index and value, a number beside the exact decimal, and the runs
// as rows beside the columns of `measures`.
TEST(TuneOutputs, EveryRowNamesItsEntryInputAndNumbers) {
    TuneResult r = made_up_search(4);
    r.inputs = {"--n 10", "--n 20"};
    r.ideal = {image_of(1.5L), image_of(2.5L), image_of(1e4000L)};
    const struct {
        std::size_t entry, input;
        Image value;
        nlohmann::json number;
    } shown[] = {{0, 0, image_of(1.5L), 1.5},
                 {2, 1, image_of(1e4000L), nullptr},  // beyond a double's range: no number
                 {1, 1, image_of(2.5L + 1e-9L), double(2.5L + 1e-9L)}};
    r.evaluations.resize(std::size(shown));
    for (std::size_t k = 0; k < std::size(shown); ++k) {
        Evaluation &e = r.evaluations[k];
        TimedRow &row = r.timing.rows[k];
        e.assignment = row.assignment;
        e.logged = {r.ideal[0], r.ideal[1], r.ideal[2]};
        e.logged[shown[k].entry] = shown[k].value;
        e.shown = row.shown = shown[k].value;
        e.shown_entry = row.shown_entry = shown[k].entry;
        e.input = shown[k].input;
        row.screening = &e;
        RunRecord run;
        run.round = 1;
        run.kernel_ns = 100;
        run.wall_ns = 120;
        run.cpu_ns = 110;
        row.runs = {run};
    }

    std::ostringstream csv;
    write_tune_csv(r, csv);
    std::vector<std::vector<std::string>> cells;
    std::istringstream lines(csv.str());
    for (std::string line; std::getline(lines, line);) {
        cells.emplace_back(1);
        bool quoted = false;  // "chosen, minimal" is one field; no field here holds a quote
        for (char c : line.substr(0, line.size() - 1))  // the CR
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) cells.back().emplace_back();
            else cells.back().back() += c;
    }
    const auto &head = cells.front();
    const auto column = [&](const char *name) {
        return std::size_t(std::find(head.begin(), head.end(), name) - head.begin());
    };
    ASSERT_LT(column("input"), head.size());
    EXPECT_EQ(column("entry"), column("token") + 1);
    EXPECT_EQ(column("input"), column("entry") + 1);
    // The table's order: the reference, the landmark, then the chosen one.
    const std::size_t order[] = {0, 2, 1};
    for (std::size_t k = 0; k < std::size(order); ++k) {
        const auto &row = cells[k + 1];
        ASSERT_EQ(row.size(), head.size()) << csv.str();
        EXPECT_EQ(row[column("value")], render(shown[order[k]].value).decimal);
        EXPECT_EQ(row[column("entry")], std::to_string(shown[order[k]].entry));
        EXPECT_EQ(row[column("input")], r.inputs[shown[order[k]].input]);
    }

    const nlohmann::json j = tune_json(r);
    EXPECT_EQ(j.at("reference").at("numbers"), nlohmann::json::array({1.5, 2.5, nullptr}));
    for (std::size_t k = 0; k < std::size(shown); ++k) {
        SCOPED_TRACE(k);
        const nlohmann::json &e = j.at("evaluations").at(k);
        EXPECT_EQ(e.at("worst_entry"), shown[k].entry);
        EXPECT_EQ(e.at("value").at("decimal"), render(shown[k].value).decimal);
        EXPECT_EQ(e.at("value").at("number"), shown[k].number);
        EXPECT_EQ(e.at("value").at("token"), e.at("token"));
    }
    const nlohmann::json &chosen = j.at("chosen");
    EXPECT_EQ(chosen.at("worst_entry"), 2);
    EXPECT_TRUE(chosen.at("value").at("number").is_null());
    EXPECT_EQ(chosen.at("run_records"),
              nlohmann::json::parse(R"([{"round": 1, "node": null, "job_id": null, "kernel_ns": 100,
                                        "wall_ns": 120, "cpu_ns": 110, "cycles": null, "instructions": null}])"));
    EXPECT_EQ(chosen.at("measures").at("kernel_ns"), nlohmann::json::array({100}));  // kept beside them
}

// The load average beside each timing phase is in the JSON; above the
// cores, a warning says the speedups describe a loaded machine.
TEST(TuneOutputs, TheLoadBesideEveryTimingPhase) {
    TuneResult r = made_up_search(4);
    r.context.cores = 4;
    for (const auto &[most, warned] : {std::pair{3.5, false}, {6.5, true}}) {
        SCOPED_TRACE(most);
        r.timing.loads = {{"race", 2.0, most}, {"confirmation", 1.0, std::nullopt}};
        const nlohmann::json j = tune_json(r);
        const nlohmann::json &load = j.at("phases").at("timing").at("load");
        EXPECT_EQ(load.at("race").at("after"), most);
        EXPECT_TRUE(load.at("confirmation").at("after").is_null());
        const auto w = load_warning(r);
        ASSERT_EQ(w.has_value(), warned);
        if (w) {
            EXPECT_NE(w->message.find("6.5 on 4 cores during the race"), std::string::npos) << w->message;
        }
    }
}

// The plot of a search as the suite's: exact results in their band,
// whiskers over the speedups' intervals, every timed row labelled, and the
// Pareto front in the legend only when one is drawn.
TEST(TunePlot, LabelsEveryTimedRowAndDrawsTheFrontOnlyWhenThereIsOne) {
    TuneResult r = made_up_search(4);
    r.evaluations.push_back({});
    r.evaluations.back().assignment = {Precision::float_, Precision::float_, Precision::float_, Precision::float_};
    r.evaluations.back().error.relative = 1e-3L;  // fails, never timed
    std::ostringstream out;
    write_tune_plot(r, out);
    const std::string svg = out.str();
    for (const char *part : {">exact</text>", ">ref</text>", "chosen, 1-minimal: all f except quantity0=d",
                             ">a: quantity0=d quantity1=f</text>", ">not timed</text>", "95% interval of the speedup",
                             "Pareto front", ">1×</text>", ">#1</text>", "#1 all f fails"})
        EXPECT_NE(svg.find(part), std::string::npos) << part << "\n" << svg;
    EXPECT_EQ(svg.find("1e-18"), std::string::npos);

    // Only the reference passes: no front, and no legend entry for one.
    for (std::size_t i = 1; i < r.timing.rows.size(); ++i) r.timing.rows[i].pass = false;
    std::ostringstream alone;
    write_tune_plot(r, alone);
    EXPECT_EQ(alone.str().find("Pareto front"), std::string::npos);

    // The subtitle says how the race went, not what --runs asked for.
    r.timing.rounds = 17;
    r.race.max_rounds = 30;
    r.race.warmup = 2;
    std::ostringstream raced;
    write_tune_plot(r, raced);
    EXPECT_NE(raced.str().find("timed in a race of 17 rounds (at most 30) after 2 warm-ups"), std::string::npos)
        << raced.str();

    // The subtitle names the search by the strategy table's words.
    for (const Strategy &s : strategies()) {
        r.strategy = s.name;
        std::ostringstream titled;
        write_tune_plot(r, titled);
        EXPECT_NE(titled.str().find(fmt::format(" by {};", s.phase)), std::string::npos) << s.name;
    }
}

TEST(TunePlot, WhiskersAtTheSameErrorStepDownOnlyWhereTheyOverlap) {
    struct Span {
        double x0, x1, y;
    };
    const std::vector<Span> spans{{10, 50, 100}, {40, 90, 100}, {20, 60, 101}, {95, 120, 100}, {10, 50, 200}};
    EXPECT_EQ(svg::whisker_offsets(spans), (std::vector<double>{0, 5, 10, 0, 0}));
}

TEST(TuneTolerance, EachEntryWithinAtolPlusRtolOfItsOwnMagnitude) {
    const std::vector<Image> ideal{image_of(0.0L), image_of(1e6L), image_of(1e-12L)};
    EntryTolerances t{{1e-6L, 0}, {}};
    auto judged = [&](std::vector<long double> logged) {
        Entries e;
        for (long double v : logged) e.push_back(image_of(v));
        return first_failing(e, ideal, entry_rules(t, ideal));
    };
    const struct {
        std::vector<long double> logged;
        std::optional<std::size_t> failing;
    } cases[] = {
        {{0, 1e6L, 1e-12L}, std::nullopt},
        {{0, 1e6L + 0.5L, 1e-12L * (1 + 5e-7L)}, std::nullopt},  // each within 1e-6 of itself
        {{0, 1e6L + 2, 1e-12L}, 1},
        {{0, 1e6L, 1e-12L * (1 + 2e-6L)}, 2},
        {{1e-300L, 1e6L, 1e-12L}, 0},  // an ideal 0 allows only 0
        {{-0.0L, 1e6L, 1e-12L}, std::nullopt},
        {{__builtin_nanl(""), 1e6L, 1e-12L}, 0},
        {{0, __builtin_infl(), 1e-12L}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>(c.logged.begin(), c.logged.end())));
        EXPECT_EQ(judged(c.logged), c.failing);
    }
    EXPECT_EQ(exact_zero_entries(t, ideal), (std::vector<std::size_t>{0}));
    EXPECT_EQ(judged({1e-300L, 1e6L, 1e-12L}), std::optional<std::size_t>(0));
    t.all.atol = 1e-20L;  // the zero entry may move by atol; the others barely notice
    EXPECT_TRUE(exact_zero_entries(t, ideal).empty());
    EXPECT_EQ(judged({1e-300L, 1e6L + 0.5L, 1e-12L}), std::nullopt);
    t.by_entry[1] = {0, 0};  // entry 1 exact, by its own line
    EXPECT_EQ(judged({0, 1e6L + 0.5L, 1e-12L}), std::optional<std::size_t>(1));
    EXPECT_EQ(entry_deltas(t, ideal)[1], 0.0L);
    // An entry with no value fails, as with the checker.
    EXPECT_EQ(first_failing({image_of(0.0L), std::nullopt}, ideal, entry_rules(t, ideal)), std::optional<std::size_t>(1));
}

// A residual is judged against its bound, not against the reference's
// residual: the reference's 1e-12 does not make 1e-11 fail "<= 1e-10".
TEST(TuneTolerance, AOneSidedEntryKeepsToItsBoundWhateverTheIdeal) {
    const std::vector<Image> ideal{image_of(1.0L), image_of(1e-12L), image_of(2.0L)};
    EntryTolerances t{{1e-6L, 0}, {{1, at_most(1e-10L)}, {2, at_least(-0.5L)}}};
    const auto rules = entry_rules(t, ideal);
    EXPECT_EQ(rules[1], (EntryRule{Side::at_most, 1e-10L}));
    EXPECT_EQ(smallest_delta(rules), 1e-6L);  // spec.cov's delta: the two-sided entry's
    EXPECT_TRUE(std::isnan(entry_delta(t.of(1), ideal[1])));
    const struct {
        long double residual, other;
        std::optional<std::size_t> failing;
    } cases[] = {
        {1e-11L, 2.0L, std::nullopt},
        {1e-10L, -0.5L, std::nullopt},  // each bound itself passes
        {-1.0L, 1e9L, std::nullopt},    // any distance from the ideal on the bound's side
        {1.5e-10L, 2.0L, 1},
        {__builtin_nanl(""), 2.0L, 1},
        {-__builtin_infl(), 2.0L, 1},  // a bound asks for a finite value
        {0, -0.75L, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>{double(c.residual), double(c.other)}));
        EXPECT_EQ(first_failing({image_of(1.0L), image_of(c.residual), image_of(c.other)}, ideal, rules), c.failing);
    }
    EXPECT_EQ(rule_text(rules[1]), "<= 1e-10");
    EXPECT_EQ(tolerance_text(t.of(2)), ">= " + exact_text(-0.5L));
}

TEST(TuneTolerance, ATolerancePerEntryFile) {
    const auto read = parse_per_entry(
        "# entry rtol atol\n0 0 1e-12\n\n  2\t1e-9 0  # the small one\n3 <= 1e-10\n4 >= -2\n", "t.txt");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->size(), 4u);
    EXPECT_EQ(read->at(0), (Tolerance{0, 1e-12L}));
    EXPECT_EQ(read->at(2), (Tolerance{1e-9L, 0}));
    EXPECT_EQ(read->at(3), at_most(1e-10L));
    EXPECT_EQ(read->at(4), at_least(-2.0L));
    EXPECT_FALSE(check_per_entry({{}, *read}, 4, "t.txt"));
    EXPECT_EQ(check_per_entry({{}, *read}, 4, "t.txt").error().message(),
              "t.txt: entry 4 is named, but the reference logged 4 values (entries 0 to 3)");
    EXPECT_TRUE(check_per_entry({{}, *read}, 5, "t.txt"));
    const struct {
        const char *text, *message;
    } bad[] = {
        {"0 1e-6\n", "t.txt:1: 2 fields where \"INDEX RTOL ATOL\", \"INDEX <= BOUND\" and \"INDEX >= BOUND\" have three"},
        {"0 <=1e-6\n", "t.txt:1: 2 fields where \"INDEX RTOL ATOL\", \"INDEX <= BOUND\" and \"INDEX >= BOUND\" have three"},
        {"0 < 1e-6\n", "t.txt:1: '<' is no rule: a bound is \"<=\" or \">=\", with blanks around it"},
        {"0 <= inf\n", "t.txt:1: BOUND 'inf' is not a finite number"},
        {"0 >= x\n", "t.txt:1: BOUND 'x' is not a finite number"},
        {"\n-1 1e-6 0\n", "t.txt:2: '-1' is not an entry index (0, 1, 2, ...)"},
        {"x 1e-6 0\n", "t.txt:1: 'x' is not an entry index (0, 1, 2, ...)"},
        {"0 -1e-6 0\n", "t.txt:1: RTOL '-1e-6' is not a non-negative finite number"},
        {"0 1e-6 inf\n", "t.txt:1: ATOL 'inf' is not a non-negative finite number"},
        {"0 1e-6 nan\n", "t.txt:1: ATOL 'nan' is not a non-negative finite number"},
        {"1 0 0\n1 0 0\n", "t.txt:2: entry 1 is given a second time"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.text);
        const auto r = parse_per_entry(b.text, "t.txt");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), b.message);
    }
}

TEST(TuneInputs, ArgumentLinesSplitAsAShellSplitsWords) {
    const struct {
        const char *line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  --n 100\t-v ", {"--n", "100", "-v"}},
        {"'two words' \"and \\\"three\\\"\" a\\ b", {"two words", "and \"three\"", "a b"}},
        {"'' x\"\"", {"", "x"}},
        {"$HOME *.c ~ `id`", {"$HOME", "*.c", "~", "`id`"}},  // nothing is expanded
        {"\"a\\b\" 'c\\d'", {"a\\b", "c\\d"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto words = shell_words(c.line);
        ASSERT_TRUE(words) << words.error().message();
        EXPECT_EQ(*words, c.words);
    }
    EXPECT_EQ(shell_words("'open").error().message(), "a single quote is not closed");
    EXPECT_EQ(shell_words("\"open").error().message(), "a double quote is not closed");
    EXPECT_EQ(shell_words("end\\").error().message(), "a backslash ends the line");
}

TEST(TunePrinted, EveryFloatingPointNumberInOrderReadExactly) {
    const std::string out = "step 3 of 10: x = -1.5e-3, y=0x1.8p+1 z 2. .25 v2.0 id_7.5 inf -NaN 1e400 3e x\n";
    const auto values = printed_values(out);
    std::vector<std::string> texts;
    for (const auto &v : values) texts.push_back(v.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"-1.5e-3", "0x1.8p+1", "2.", ".25", "inf", "-NaN", "1e400"}));
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[0].value, -1.5e-3L);
    EXPECT_EQ(values[1].value, 3.0L);
    EXPECT_EQ(values[0].last_digit, 1e-4L);  // one digit after the point, at 10^-3
    EXPECT_EQ(values[1].last_digit, 0.125L);  // one hexadecimal digit: 2^(1 - 4)
    EXPECT_EQ(values[2].last_digit, 1.0L);
    EXPECT_EQ(values[4].last_digit, 0.0L);
    EXPECT_TRUE(__builtin_isnan(values[5].value));
    // Decimal text to the nearest extended value, not through double.
    const auto tenth = printed_values("0.1");
    ASSERT_EQ(tenth.size(), 1u);
    EXPECT_EQ(tenth[0].value, 0.1L);

    const auto picked = picked_values("a=1 b=2.5 a=3", "a=([0-9.]+)");
    ASSERT_TRUE(picked);
    ASSERT_EQ(picked->size(), 2u);
    EXPECT_EQ((*picked)[0].value, 1.0L);  // an integer, because the expression picks it
    EXPECT_EQ((*picked)[1].value, 3.0L);
    EXPECT_EQ(picked_values("a=x", "a=(.)").error().message(), "--values-regex picked 'x', which is not a number");
    EXPECT_FALSE(check_regex("(unclosed"));
}

}  // namespace
}  // namespace covrun
