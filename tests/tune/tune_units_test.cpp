// The parts of covrun tune that need no compiler: delta debugging and the
// exhaustive search against brute force on verdicts made up for the test,
// and the texts quantities and assignments are read from.
#include "tune/assignment.h"
#include "tune/candidates.h"
#include "tune/quantity_listing.h"
#include "tune/search.h"
#include "tune/racing.h"
#include "tune/timing.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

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
            }
        }
}

TEST(TuneSearch, DeltaDebuggingStopsWhenTheDefaultsFail) {
    const auto q = quantities_with({Precision::double_, Precision::extended});
    MadeUp never([](const Assignment &) { return false; });
    const SearchOutcome out = delta_debug(q, never, 4);
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.minimal);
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

    // Passing: everything with q0 at double or above. The candidates are
    // the passing assignments nothing passing lies below.
    MadeUp v([](const Assignment &a) { return a[0] != Precision::float_; });
    const SearchOutcome out = exhaustive(q, {0, 1}, v, 3);
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.minimal);
    EXPECT_EQ(out.consulted.size(), 9u);
    const auto candidates = timing_candidates(q, out, {}, 10);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(compact(q, candidates[0]), "q0=d q1=f q2=f");
}

TEST(TuneSearch, CandidatesStartWithTheMinimalAndItsRaisedNeighbours) {
    const auto q = quantities_with({Precision::double_, Precision::extended, Precision::double_});
    const Assignment minimal{Precision::float_, Precision::float_, Precision::double_};
    const auto up = raised_neighbours(q, minimal);
    ASSERT_EQ(up.size(), 2u);  // q2 is at its default
    EXPECT_EQ(compact(q, up[0]), "q0=d q1=f q2=d");
    EXPECT_EQ(compact(q, up[1]), "q0=f q1=d q2=d");
    SearchOutcome out;
    out.minimal = minimal;
    out.passing = {defaults_of(q), {Precision::double_, Precision::double_, Precision::double_}, minimal};
    const auto c = timing_candidates(q, out, {up[1]}, 3);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], minimal);
    EXPECT_EQ(c[1], up[1]);
    EXPECT_EQ(compact(q, c[2]), "q0=d q1=d q2=d");
    EXPECT_EQ(timing_candidates(q, out, {up[1]}, 1).size(), 1u);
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
        {"the reference when a rival is equivalent to it",
         {{"ddd", ref}, {"fff", scaled(ref, 0.995)}}, 0, true},
        {"a failing one is never chosen", {{"ddd", ref}, {"fff", scaled(ref, 0.3), false}, {"ffd", scaled(ref, 0.7)}}, 2, true},
        {"a landmark is compared, not chosen", {{"ddd", ref}, {"fff", scaled(ref, 0.3), true, true}, {"ffd", scaled(ref, 0.7)}}, 2, true},
        {"too few rounds for an interval: the fastest, unresolved",
         {{"ddd", {100, 100}}, {"fff", {50, 50}}, {"ffd", {51, 51}}}, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Decision d = choose(timed_rows(q, c.rows), q, 0.03);
        EXPECT_EQ(d.chosen, c.chosen);
        EXPECT_EQ(d.resolved, c.resolved);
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
    const Decision d = choose(rows, q, 0.03);
    EXPECT_EQ(d.fastest, 1u);
    EXPECT_EQ(d.chosen, 2u);
    EXPECT_TRUE(d.resolved);
    for (const Rival &r : d.rivals)
        if (r.row == 3) {
            EXPECT_EQ(r.standing, Rival::Standing::slower);
        }
}

// A race of programs with set kernel times, by round, on a clock that a
// run moves on by one second.
struct SetRace {
    std::vector<RaceEntry> entries;
    std::vector<std::function<int64_t(int round)>> kernel;  // a negative time: the run fails
    int64_t now = 0;
    std::vector<int> measured;  // measured runs of each entry
    RaceResult run(const RaceSettings &settings, int stop_after_runs = -1) {
        measured.assign(entries.size(), 0);
        int runs = 0;
        auto one = [&](std::size_t i, int round, bool warm_up) {
            now += 1000000000;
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
    EXPECT_EQ(res.dropped_after[2], 4);
    EXPECT_EQ(res.dropped_after[4], 4);  // landmarks race too
    EXPECT_EQ(res.dropped_after[5], 8);  // and leave, compared or not, after twice the rounds before a drop
    EXPECT_FALSE(res.dropped_after[0]);  // never the reference: every ratio is paired with it
    EXPECT_FALSE(res.dropped_after[1]);
    EXPECT_FALSE(res.dropped_after[3]);
    EXPECT_EQ(r.measured, (std::vector<int>{12, 12, 4, 12, 4, 8}));

    // The same race with a wall-time budget: a round takes six seconds, or
    // four once b and the first landmark are dropped; one warm-up round first.
    settings.budget_seconds = 36;
    const RaceResult budget = r.run(settings);
    EXPECT_EQ(budget.end, RaceEnd::budget);
    EXPECT_EQ(budget.rounds, 6);  // 6 + 4 x 6 + 2 x 4 = 38 s after round 6, 34 after round 5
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
    EXPECT_EQ(res.rounds, 3);

    // Confirmation rounds: as many as asked for, whatever the ratios say.
    settings.min_rounds = settings.max_rounds = 8;
    const RaceResult confirm = r.run(settings);
    EXPECT_EQ(confirm.rounds, 8);
    EXPECT_EQ(r.measured, (std::vector<int>{8, 8, 8}));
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
    EXPECT_EQ(configuration_header(q, {Precision::float_, Precision::double_}, "test */ end"),
              "/* covtune assignment: test +/ end */\n#define COVTUNE_ASSIGNED 1\n#define COVTUNE_Q_x 4\n"
              "#define COVTUNE_D_x 8\n#define COVTUNE_Q_acc 8\n#define COVTUNE_D_acc 10\n");
}

}  // namespace
}  // namespace covrun
