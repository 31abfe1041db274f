// Every class of x87 extended encoding, including those the x87 unit does
// not support, in every role (logged value, ideal value, delta) through every
// checker entry point, and through the writers and the token conversions.
// The verdicts here are the ones the table in docs/robustness.md promises.
#include "check_entries.h"
#include "odd_values.h"
#include "sandbox.h"
#include "test_values.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <cstring>

namespace robustness {
namespace {

bool verdict_of(const CheckEntry &e, const std::string &log, const std::string &spec) {
    Sandbox box;
    box.write("log.cov", log);
    box.write("spec.cov", spec);
    const auto call = e.call;
    const Outcome o = run_in(box.dir(), [&] { call(1); });
    EXPECT_TRUE(o.exit_code == 0) << o.describe();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(box.read(e.verdict_file), o.out);
    EXPECT_TRUE(o.out == "true\n" || o.out == "false\n") << o.out;
    return o.out == "true\n";
}

TEST(OddValues, DefinedVerdictInEveryRoleAndEntryPoint) {
    for (const OddValue &v : kOddValues) {
        const std::string t = v.token;
        for (const CheckEntry &e : kCheckEntries) {
            SCOPED_TRACE(std::string(v.name) + " through " + e.name);
            EXPECT_EQ(verdict_of(e, "#result\n" + t + " \n", spec_file(kZero + " ", kHalf)),
                      e.rejects_nan_inf ? v.logged_strict : v.logged_lenient)
                << "as the logged value";
            EXPECT_EQ(verdict_of(e, "#result\n" + kZero + " \n", spec_file(t + " ", kHalf)), v.as_ideal)
                << "as the ideal value";
            EXPECT_EQ(verdict_of(e, "#result\n" + kZero + " \n", spec_file(kOne + " ", t)), v.as_delta)
                << "as delta";
        }
    }
}

// Nothing on the way from a token to a value and back may normalise an
// encoding: not the return in an x87 register, not a pass by value through a
// variable argument list.
TEST(OddValues, EveryEncodingSurvivesConversionsAndWritersBitForBit) {
    for (const OddValue &v : kOddValues) {
        SCOPED_TRACE(v.name);
        const long double x = cov_deserialize(v.token, 10);
        unsigned char image[10];
        std::memcpy(image, &x, 10);
        EXPECT_EQ(std::memcmp(image, covtest::image_from_token(v.token).data(), 10), 0);
        unsigned char back[10];
        cov_serialize(back, 10, x);
        EXPECT_EQ(std::memcmp(back, image, 10), 0);

        Sandbox box;
        const long double arr[2] = {x, x};
        const Outcome o = run_in(box.dir(), [&] {
            cov_log("", "log.cov", 2, x, x);
            cov_arr_log(arr, 2, "", "log.cov");
            cov_spec_log("spec.cov", 1, x, x);
        });
        ASSERT_TRUE(o.exit_code == 0) << o.describe();
        const std::string t = v.token;
        EXPECT_EQ(box.read("log.cov"), t + " " + t + " \n" + t + " " + t + "\n");
        EXPECT_EQ(box.read("spec.cov"), "#ideal\n" + t + " \n#delta\n" + t + " \n");
    }
}

}  // namespace
}  // namespace robustness
