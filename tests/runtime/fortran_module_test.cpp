// `use covlog`: a program that logs every real kind through the module
// leaves the bytes of the direct entry points given the same values widened
// in C; the module's interfaces reject the twins' argument order and a
// value of another type (those cases are compile tests in CMakeLists.txt).
#include "covlog.h"
#include "child_process.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

TEST(FortranModule, EveryKindIsWidenedExactly) {
    covtest::TempDir fortran_dir, direct_dir;
    const covtest::ChildResult run = covtest::run_program(fortran_dir.path(), {COVLOG_TEST_FORTRAN_KINDS});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const covtest::ChildResult direct = covtest::run_in_child(direct_dir.path(), [] {
        const long double f[] = {0.1f, -2.5f}, d[] = {0.1, 1.0e300}, e[] = {0.1L, -0.0L};
        cov_arr_log(f, 2, "result", "log.cov");
        cov_arr_log(d, 2, "result", "log.cov");
        cov_arr_log(e, 2, "result", "log.cov");
        cov_arr_log(f, 1, "result", "log.cov");
        cov_arr_log(d, 1, "result", "log.cov");
        cov_arr_log(e, 1, "result", "log.cov");
        cov_arr_spec_log("spec.cov", 2, f, 0.5f);
        cov_arr_spec_log("spec.cov", 1, d, 1.0e-9);
        cov_arr_spec_log("spec.cov", 2, e, 0.0L);
        cov_check("log.cov", "spec.cov", 2);
    });
    ASSERT_EQ(direct.exit_code, 0);
    EXPECT_EQ(run.out, direct.out);
    for (const char *file : {"log.cov", "spec.cov", "sat.cov"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(covtest::read_file(fortran_dir.file(file)), covtest::read_file(direct_dir.file(file)));
    }
}

}  // namespace
