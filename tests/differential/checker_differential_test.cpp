// The checker against the literal baseline on generated files: every entry
// point must print the same verdict line and leave the same verdict file.
#include "generated_inputs.h"
#include "literal_baseline.h"
#include "scratch_dir.h"

#include "covlog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace differential {
namespace {

struct Outcome {
    std::string line, file;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "printed \"" << o.line << "\", verdict file \"" << o.file << "\"";
}

Outcome run(const std::function<void()> &check, const std::string &verdict_file) {
    std::remove(verdict_file.c_str());
    Outcome o;
    o.line = captured_stdout(check);
    o.file = read_file(verdict_file);
    return o;
}

struct Tally {
    int true_verdicts = 0, false_verdicts = 0;
};

// Runs the three entry points of both implementations on one case in the
// scratch directory and compares them pairwise.
void compare_on(const CheckCase &c, const std::string &par_name, Tally &tally) {
    write_file("log.cov", c.log);
    write_file("spec.cov", c.spec);
    const int32_t count = c.count;
    const std::string par_file = "sat_" + par_name + ".cov";
    struct Pair {
        const char *name;
        std::function<void()> library, literal;
        std::string verdict_file;
    } pairs[] = {
        {"cov_check", [&] { cov_check("log.cov", "spec.cov", count); },
         [&] { lit_cov_check("log.cov", "spec.cov", count); }, "sat.cov"},
        {"cov_check_par", [&] { cov_check_par("log.cov", "spec.cov", count, par_name.c_str()); },
         [&] { lit_cov_check_par("log.cov", "spec.cov", count, par_name.c_str()); }, par_file},
        {"cov_check_", [&] { cov_check_(&count); }, [&] { lit_cov_check_(&count); }, "sat.cov"},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        const Outcome lib = run(p.library, p.verdict_file);
        const Outcome lit = run(p.literal, p.verdict_file);
        EXPECT_EQ(lib, lit) << "count " << count;
        (lib.line == "true\n" ? tally.true_verdicts : tally.false_verdicts)++;
    }
    // Neither input file is changed by a check.
    EXPECT_EQ(read_file("log.cov"), c.log);
    EXPECT_EQ(read_file("spec.cov"), c.spec);
}

TEST(CheckerDifferential, SameVerdictsOnGeneratedFiles) {
    ScratchDir dir;
    Tally tally;
    static const char *kNames[] = {"run", "", "a b", "7"};
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        const CheckCase c = make_check_case(seed, false);
        SCOPED_TRACE("seed " + std::to_string(seed));
        compare_on(c, kNames[seed % 4], tally);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "result log:\n" << c.log << "\nspecification:\n" << c.spec;
            break;
        }
    }
    // Both verdicts must be common, or the comparison would prove little.
    EXPECT_GT(tally.true_verdicts, 200);
    EXPECT_GT(tally.false_verdicts, 200);
}

TEST(CheckerDifferential, SameVerdictsWhenLinesAreReadInPieces) {
    ScratchDir dir;
    Tally tally;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const CheckCase c = make_check_case(seed, true);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", count " + std::to_string(c.count));
        ASSERT_GT(c.log.size() + c.spec.size(), 1000000u);
        compare_on(c, "long", tally);
    }
}

}  // namespace
}  // namespace differential
