// What bounds a search, without a compiler: the raised reference as it is
// written and what it builds, fixed quantities in every strategy on made-up
// verdicts, and the hierarchical search's blocks from a scopes file.
#include "tune/candidates.h"
#include "tune/hierarchical_search.h"
#include "tune/scopes.h"
#include "tune/search_bounds.h"
#include "tune/strategies.h"
#include "test_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace covrun {
namespace {

// Plain substring test, so the error texts in the tables below can be fragments of longer
// messages. An empty `part` would match everything.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(TuneBounds, ARaisedReferenceAsWrittenAndWhatItBuilds) {
    // x and y are float and z is double. Nothing is extended, which is what makes "extended=e"
    // name an empty group, and z is the one that "all=f" would lower.
    const std::vector<Quantity> q{{"x", Precision::float_}, {"y", Precision::float_}, {"z", Precision::double_}};
    const struct {
        // A row sets either `reference` or `error`. A null `error` sends it down the success
        // branch.
        const char *text, *reference, *error;
    } cases[] = {
        {"all=d", "x=d y=d z=d", nullptr},
        {"FLOAT=e", "x=e y=e z=d", nullptr},
        {"x=e all=d", "x=e y=d z=d", nullptr},  // a name over a group, in either order
        {"y=double,z=extended", "x=f y=d z=e", nullptr},
        {"x=f", "x=f y=f z=d", nullptr},  // the source's own type: a plain search
        {"", nullptr, "no assignment given"},
        {"x", nullptr, "'x' is not name=precision"},
        {"x=q", nullptr, "'x=q': the precision is f, d or e"},
        {"x=d,x=e", nullptr, "'x' is given twice"},
        {"xx=d", nullptr, "the program has no quantity 'xx' (did you mean 'x'?); its quantities are x, y, z"},
        {"extended=e", nullptr, "no quantity is declared extended"},
        {"all=f", nullptr, "it would lower z, which the source declares double, to float"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = parse_reference(q, c.text);
        // The ASSERTs guard the access that follows: error() is read only after a failure, *a only
        // after a success. A failed ASSERT leaves the whole test, so later rows are then not
        // tried.
        if (c.error) {
            ASSERT_FALSE(a);
            EXPECT_TRUE(has(a.error().message(), c.error)) << a.error().message();
        } else {
            ASSERT_TRUE(a) << a.error().message();
            EXPECT_EQ(compact(q, *a), c.reference);
        }
    }
    // A quantity named like a group is that quantity.
    const std::vector<Quantity> named{{"all", Precision::float_}, {"x", Precision::float_}};
    // Read as the group, "all=d" would have raised x too and given x=d.
    EXPECT_EQ(compact(named, *parse_reference(named, "all=d")), "all=d x=f");

    // Raised, the search starts above the source; the header records the source's types.
    const auto raised = raised_to(q, *parse_reference(q, "float=d"));
    // Only what lies above its source type is listed: x and y went from float to double, while z
    // stayed double and is left out. Unraised quantities give an empty text.
    EXPECT_EQ(raised_text(raised), "x=d y=d");
    EXPECT_EQ(raised_text(q), "");
    // The measure is the source's type, not the raised default: y at float is below its raised
    // double but equal to its source type, so it is not listed. x (float to double) and z (double
    // to extended) are.
    EXPECT_EQ(above_declared(raised, {Precision::double_, Precision::float_, Precision::extended}), "x=d z=e");
    // Q carries the assigned precision and D the source's, double written as 8 and float as 4. x
    // is assigned double but keeps D at 4, although its default was raised to double; y, put back
    // to float, has 4 for both.
    EXPECT_EQ(configuration_header(raised, {Precision::double_, Precision::float_, Precision::double_}, "t"),
              "/* covtune assignment: t */\n#define COVTUNE_ASSIGNED 1\n#define COVTUNE_Q_x 8\n#define COVTUNE_D_x 4\n"
              "#define COVTUNE_Q_y 4\n#define COVTUNE_D_y 4\n#define COVTUNE_Q_z 8\n#define COVTUNE_D_z 8\n");

    const auto unknown = with_fixed(q, {"yy"});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(has(unknown.error().message(), "no quantity 'yy' (did you mean 'y'?)")) << unknown.error().message();
    // Naming a quantity twice is refused, as it is in a reference.
    EXPECT_FALSE(with_fixed(q, {"x", "x"}));
    // Hundreds of quantities are not all listed.
    std::vector<Quantity> many;
    for (int i = 0; i < 300; ++i) many.push_back({fmt::format("v{}", i), Precision::double_});
    const auto far = with_fixed(many, {"nothing_like_it"});
    ASSERT_FALSE(far);
    // The list stops after v0 to v19: 20 names and 280 more make the 300.
    EXPECT_TRUE(has(far.error().message(), "v18, v19 and 280 more")) << far.error().message();
}

// Every strategy, and delta debugging's restarts, with verdicts that let
// every quantity down: the fixed ones are at the reference in every
// assignment evaluated, and the others reach float.
TEST(TuneBounds, FixedQuantitiesStayAtTheReferenceInEveryStrategy) {
    // Only a is raised, from float to double; the other four keep their source types. Raising
    // comes before fixing, so a is later held at double, not at its source's float.
    auto q = raised_to(std::vector<Quantity>{{"a", Precision::float_},
                                             {"b", Precision::double_},
                                             {"c", Precision::extended},
                                             {"d", Precision::double_},
                                             {"e", Precision::float_}},
                       {Precision::double_, Precision::double_, Precision::extended, Precision::double_,
                        Precision::float_});
    q = *with_fixed(q, {"a", "c"});
    const Assignment reference = defaults_of(q);
    // Stands in for compiling and running: whatever is evaluated passes. The map's keys are the
    // assignments, so one asked for twice counts once in seen.size().
    struct Recorded : Evaluator {
        std::map<Assignment, bool> seen;
        bool evaluate(const std::vector<Assignment> &batch) override {
            for (const auto &a : batch) seen[a] = true;
            return true;
        }
        bool known(const Assignment &a) const override { return seen.count(a) != 0; }
        // An assignment never evaluated does not pass, so a strategy cannot take a verdict it has
        // not asked for.
        bool passes(const Assignment &a) const override { return seen.count(a) != 0; }
    };
    std::vector<std::pair<std::string, std::function<SearchOutcome(Evaluator &)>>> runs;
    // The groups {0, 1} and {2, 3, 4} are indices into q and put a fixed quantity beside free
    // ones: a with b, and c with d and e. Moving a group as a whole must still leave a and c
    // alone.
    for (const Strategy &s : strategies())
        runs.emplace_back(s.name, [&q, &s](Evaluator &e) { return s.run(q, {{}, {{0, 1}, {2, 3, 4}}}, e, 3); });
    // Restarts return several minimal assignments, so the first is wrapped as a SearchOutcome to
    // share the checks below. With none, out.minimal stays unset.
    runs.emplace_back("restarts", [&q](Evaluator &e) {
        const Restarts r = restart_delta_debugging(q, e, 3, 3, 100, {});
        SearchOutcome out;
        out.completed = r.completed;
        if (!r.minimal.empty()) out.minimal = r.minimal.front();
        return out;
    });
    for (const auto &[name, run] : runs) {
        SCOPED_TRACE(name);
        Recorded e;
        const SearchOutcome out = run(e);
        EXPECT_TRUE(out.completed);
        // Without this, a strategy that evaluated nothing would pass the loop below unchecked.
        ASSERT_FALSE(e.seen.empty());
        for (const auto &[a, pass] : e.seen) {
            EXPECT_EQ(a[0], Precision::double_) << compact(q, a);
            EXPECT_EQ(a[2], Precision::extended) << compact(q, a);
        }
        // An outcome may have no minimal assignment. If it has one, b and d must have come down to
        // float and e stayed there, with a and c at the reference.
        if (out.minimal) {
            EXPECT_EQ(compact(q, *out.minimal), "a=d b=f c=e d=f e=f");
        }
        if (name == "exhaustive") {
            // e takes three precisions as well, although its reference is float, so the exhaustive
            // search also goes above the reference. Fixing a and c cuts 3^5 = 243 assignments to
            // 27.
            EXPECT_EQ(e.seen.size(), 27u);  // 3^3 over b, d, e
        }
    }
}

TEST(TuneBounds, BlocksFollowTheScopesOfAScopesFile) {
    // 19 quantities, so blocks of about 5 and at most 10 before a scope is cut.
    std::vector<Quantity> q;
    // The order fixes the indices expected below: dt to w are 0 to 6, f0 to f10 are 7 to 17, and
    // lost is 18.
    for (const char *name : {"dt", "dx", "e", "p", "m", "v", "w"}) q.push_back({name, Precision::double_});
    for (int i = 0; i < 11; ++i) q.push_back({fmt::format("f{}", i), Precision::double_});
    q.push_back({"lost", Precision::double_});
    std::string big;
    // Each entry starts with its comma because the string is appended after ghost, the last entry
    // written out.
    for (int i = 0; i < 11; ++i)
        big += fmt::format(R"(,{{"name": "f{}", "type": "double", "file": "c.cpp", "function": "big"}})", i);
    const std::string text = R"({"format": 1, "quantities": [
        {"name": "dt", "type": "double", "file": "a.cpp", "function": "step", "class": "Domain"},
        {"name": "dx", "type": "double", "file": "a.cpp", "function": "step", "class": "Domain"},
        {"name": "e", "type": "double", "file": "a.cpp", "function": "energy", "typedef": "Real_t"},
        {"name": "p", "type": "double", "file": "a.cpp", "function": "energy"},
        {"name": "m", "type": "double", "file": "b.cpp", "class": "Particle"},
        {"name": "v", "type": "double", "file": "b.cpp", "class": "Particle"},
        {"name": "w", "type": "double", "file": "b.cpp", "typedef": "Real_t"},
        {"name": "ghost", "type": "float", "file": "b.cpp"})" +
                             big + "]}";
    const auto entries = parse_scopes(text);
    ASSERT_TRUE(entries) << entries.error().message();
    const ProgramScopes scopes = scopes_of(q, *entries);
    // The two sides may differ: ghost is in the file but not in the program and is reported, while
    // lost is in the program but not in the file and has no scope.
    EXPECT_EQ(scopes.unknown, std::vector<std::string>{"ghost"});
    EXPECT_FALSE(scopes.of.back());
    // Domain::step with the Real_t pair (w of b.cpp among them) and energy's
    // p, all of a.cpp's; Particle alone; big cut in three; lost, unscoped.
    const std::vector<std::vector<std::size_t>> want{
        {0, 1, 2, 3, 6}, {4, 5}, {7, 8, 9, 10}, {11, 12, 13, 14}, {15, 16, 17}, {18}};
    // w (6) sits in the first block because it shares Real_t with e (2), despite its other file.
    // The 11 quantities of big exceed 10 and are cut into 4, 4 and 3.
    EXPECT_EQ(scope_blocks(scopes.of), want);

    const struct {
        const char *text, *error;
    } bad[] = {
        {"# not json", "not a JSON object"},
        {R"({"format": 2, "quantities": []})", "format 2: covrun reads scopes files of format 1"},
        {R"({"format": 1})", "no \"quantities\" array"},
        {R"({"format": 1, "quantities": [{"name": "x"}]})", "quantities[0]: \"file\" is missing"},
        {R"({"format": 1, "quantities": [{"name": "x", "file": "a.c", "class": 3}]})",
         "quantities[0]: \"class\" is not a name"},
        {R"({"format": 1, "quantities": [{"name": "x", "file": "a.c"}, {"name": "x", "file": "b.c"}]})",
         "quantity 'x' is listed twice"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_scopes(c.text);
        ASSERT_FALSE(parsed);
        // Compared whole, unlike the fragments above, so the index of the faulty entry is checked
        // too.
        EXPECT_EQ(parsed.error().message(), c.error);
    }
}

// Beside the source, else at the root of the copy above it; never past a
// repository's top.
TEST(TuneBounds, TheScopesFileIsFoundAtTheRootOfTheCopy) {
    covtest::TempDir root;
    namespace fs = std::filesystem;
    fs::create_directories(root / "copy/src/deep");
    // An empty .git directory is enough to mark the repository's top.
    fs::create_directories(root / "repo/.git");
    fs::create_directories(root / "repo/src");
    covtest::write_file(root / "copy/covtune-scopes.json", "{}");
    // This one lies above both trees, so a search that climbs too far would find it.
    covtest::write_file(root / "covtune-scopes.json", "{}");
    // Two levels up, the copy's own file is met before the one in the root: the nearest wins.
    EXPECT_EQ(find_scopes_file(root / "copy/src/deep", true), root / "copy/covtune-scopes.json");
    // With false the parents are not searched, and copy/src has no file of its own.
    EXPECT_EQ(find_scopes_file(root / "copy/src", false), std::nullopt);
    // The climb ends at repo, which holds .git but no scopes file, so the one above it is not
    // taken.
    EXPECT_EQ(find_scopes_file(root / "repo/src", true), std::nullopt);
}

}  // namespace
}  // namespace covrun
