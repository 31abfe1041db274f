/*
 * Checks the project's own writer of specification files against the library's logger: both get
 * the same values and delta, and the results must agree byte for byte. A second test appends to a
 * file that already holds text, then to a path whose directory does not exist. Each test works in
 * its own TempDir, so file names may repeat between them.
 */
#include "covlog.h"
#include "test_support.h"
#include "values/specification.h"
#include "values/value_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace covrun {
namespace {

using covrun_test::read_file;
using covrun_test::TempDir;

// cov_spec_log takes its values as a variable argument list.
void library_spec(const std::string &path, const std::vector<long double> &v, long double delta) {
    // The number of variable arguments is fixed where a call is written, so each length needs its
    // own case; a table row with three values would reach FAIL.
    switch (v.size()) {
    case 0: cov_spec_log(path.c_str(), 0, delta); break;
    case 1: cov_spec_log(path.c_str(), 1, delta, v[0]); break;
    case 2: cov_spec_log(path.c_str(), 2, delta, v[0], v[1]); break;
    case 4: cov_spec_log(path.c_str(), 4, delta, v[0], v[1], v[2], v[3]); break;
    default: FAIL() << "no call for " << v.size() << " values";
    }
}

TEST(SpecWriter, SameBytesAsTheLibrary) {
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    const long double inf = std::numeric_limits<long double>::infinity();
    const struct {
        std::vector<long double> values;
        long double delta;
    } cases[] = {
        {{}, 0.5L},
        {{1.0L, -2.5L}, 0.5L},
        {{-0.0L, inf, nan, std::numeric_limits<long double>::denorm_min()}, -0.0L},
        {{3819718.634205410430697L}, nan},
    };
    TempDir dir;
    int n = 0;
    for (const auto &c : cases) {
        const std::string path = dir / ("lib" + std::to_string(n++) + ".cov");
        library_spec(path, c.values, c.delta);
        // Comparing bytes also covers NaN, which is unequal to itself, and the sign of -0.0. n has
        // already moved on: lib0.cov is reported as case 1.
        EXPECT_EQ(specification_bytes({c.values, c.delta}), read_file(path)) << "case " << n;
    }
    EXPECT_EQ(specification_bytes({{1.0L, -2.5L}, 0.5L}).size(), 79u);
}

TEST(SpecWriter, AppendKeepsEarlierBytes) {
    TempDir dir;
    covrun_test::write_file(dir / "s.cov", "first\n");
    ASSERT_TRUE(append_specification(dir / "s.cov", {{2.0L}, 0.0L}));
    EXPECT_EQ(read_file(dir / "s.cov"), "first\n" + specification_bytes({{2.0L}, 0.0L}));
    const Status missing = append_specification(dir / "missing/s.cov", {{2.0L}, 0.0L});
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.error().message().empty());
}

}  // namespace
}  // namespace covrun
