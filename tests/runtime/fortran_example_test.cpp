// The Fortran example calls the pointer-argument twins; the files it leaves
// must be byte for byte those of the direct entry points given the same
// values, which are recomputed here with the same extended arithmetic.
#include "covlog.h"
#include "child_process.h"
#include "test_files.h"
#include "test_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Values {
    long double results[3], ideal[3], delta;
};

Values example_values() {
    Values v;
    v.results[0] = 0;
    // The order of summation matters, since each addition rounds and the files are compared byte
    // for byte. The casts come before the product because 100000 * 100000 would overflow a 32-bit
    // int. The terms left out add up to about 1/100000 = 1.0e-5, well inside delta.
    for (int k = 1; k <= 100000; ++k) v.results[0] = v.results[0] + 1.0L / ((long double)k * (long double)k);
    v.results[1] = 1;
    long double term = 1;
    for (int k = 1; k <= 25; ++k) {
        // Dividing the previous term by k yields 1/k! without forming a factorial: 1, 1/2, 1/6 and
        // so on.
        term = term / (long double)k;
        v.results[1] = v.results[1] + term;
    }
    v.results[2] = 1;
    // Newton's iteration for the square root of 2, starting at 1: the first steps give 1.5 and
    // 1.41666.
    for (int k = 1; k <= 6; ++k) v.results[2] = (v.results[2] + 2 / v.results[2]) / 2;
    v.ideal[0] = 1.64493406684822643647L;
    v.ideal[1] = 2.71828182845904523536L;
    v.ideal[2] = 1.41421356237309504880L;
    v.delta = 1.0e-4L;
    return v;
}

TEST(FortranExample, FilesMatchTheDirectEntryPoints) {
    covtest::TempDir fortran_dir, direct_dir;
    const covtest::ChildResult run = covtest::run_program(fortran_dir.path(), {COVLOG_TEST_EXAMPLE_FORTRAN});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Without this guard, size() - 5 would wrap around on shorter output. Just the end is
    // compared, so the example may print other text before its verdict.
    ASSERT_GE(run.out.size(), 5u);
    EXPECT_EQ(run.out.substr(run.out.size() - 5), "true\n");

    const Values v = example_values();
    const covtest::ChildResult direct = covtest::run_in_child(direct_dir.path(), [&] {
        // Each file gets two sections, first from the call with separate values, then from the
        // array call. The order has to be the example's, or the files differ.
        cov_spec_log("spec.cov", 3, v.delta, v.ideal[0], v.ideal[1], v.ideal[2]);
        cov_arr_spec_log("spec.cov", 3, v.ideal, v.delta);
        cov_log("result", "log.cov", 3, v.results[0], v.results[1], v.results[2]);
        cov_arr_log(v.results, 3, "result", "log.cov");
        cov_check("log.cov", "spec.cov", 3);
    });
    ASSERT_EQ(direct.exit_code, 0);
    EXPECT_EQ(direct.out, "true\n");

    EXPECT_EQ(fortran_dir.entries(), (std::vector<std::string>{"log.cov", "sat.cov", "spec.cov"}));
    for (const char *file : {"log.cov", "spec.cov", "sat.cov"}) {
        SCOPED_TRACE(file);
        const std::string bytes = covtest::read_file(fortran_dir.file(file));
        EXPECT_EQ(bytes, covtest::read_file(direct_dir.file(file)));
    }
    // Both twins' sections, independently of the runtime's own encoder.
    using covtest::separated;
    using covtest::terminated;
    // The section from separate values has a space after every token, the array section has spaces
    // only between tokens. The single delta value keeps its trailing space in both.
    const auto &r = v.results;
    EXPECT_EQ(covtest::read_file(fortran_dir.file("log.cov")),
              "#result\n" + terminated({r[0], r[1], r[2]}) + "#result\n" + separated({r[0], r[1], r[2]}));
    const auto &i = v.ideal;
    EXPECT_EQ(covtest::read_file(fortran_dir.file("spec.cov")),
              "#ideal\n" + terminated({i[0], i[1], i[2]}) + "#delta\n" + terminated({v.delta}) + "#ideal\n" +
                  separated({i[0], i[1], i[2]}) + "#delta\n" + terminated({v.delta}));
}

}  // namespace
