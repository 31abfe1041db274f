// The built-in suite end to end, with one run of every program, and the
// list of it that covrun gives scripts.
#include "run/elf_needed.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace covrun_test {
namespace {

// What scripts read from covrun is the build's own list, and each program
// there obtains the runtime the way the list says.
TEST(CovrunSuite, ListsTheBuildsPrograms) {
    TempDir cwd;
    const auto r = run_covrun({"--list-suite"}, cwd.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(COVRUN_SUITE_LIST));
    std::istringstream lines(r.out);
    std::string family, variant, name, runtime;
    int n = 0;
    while (lines >> family >> variant >> name >> runtime) {
        ++n;
        EXPECT_EQ(name, family + "_" + variant);
        EXPECT_TRUE(runtime == "compiled-in" || runtime == "shared") << runtime;
#ifdef COVRUN_SUITE_DIR
        EXPECT_EQ(covrun::runtime_mode(std::string(COVRUN_SUITE_DIR) + "/" + name),
                  runtime == "shared" ? "liblog.so" : "compiled in")
            << name;
#endif
    }
    EXPECT_EQ(n, 8);
}

#ifdef COVRUN_SUITE_DIR
TEST(CovrunSuite, RunsAllEightProgramsAndDrawsThePlot) {
    TempDir cwd, work;
    // Overlapping runs keep the test short; the times are then marked.
    auto r = run_covrun({"--bin-dir", COVRUN_SUITE_DIR, "--lib-dir", COVRUN_LIB_DIR, "--work-dir", work.path(),
                         "--runs", "1", "--warmup", "0", "--jobs", "4", "--json", "r.json", "--plot", "plot.svg"},
                        cwd.path(), 280);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(read_file(cwd / "r.json"));
    std::vector<std::string> names;
    for (const auto &f : doc.at("families"))
        for (const auto &p : f.at("programs")) {
            names.push_back(p.at("program").get<std::string>());
            EXPECT_TRUE(p.at("failure").is_null()) << p.dump();
            EXPECT_TRUE(p.at("own_verdict").get<bool>()) << p.dump();  // all within 1e-6 of their reference
        }
    EXPECT_EQ(names, (std::vector<std::string>{"curvelen_ref", "curvelen_a", "curvelen_b", "curvelen_c",
                                               "sinquad_ref", "sinquad_a", "sinquad_b", "sinquad_c"}));
    // curvelen_a and curvelen_b run identical kernels.
    const auto &cl = doc.at("families").at(0).at("programs");
    EXPECT_EQ(cl.at(1).at("value").at("token"), cl.at(2).at("value").at("token"));
    EXPECT_EQ(cl.at(2).at("runtime"), "liblog.so");

    const std::string rsvg = COVRUN_RSVG_CONVERT;
    if (rsvg.empty() || rsvg.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "rsvg-convert not installed";
    const std::string cmd = "'" + rsvg + "' '" + (cwd / "plot.svg") + "' -o '" + (cwd / "plot.png") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string png = read_file(cwd / "plot.png");
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}
#endif

}  // namespace
}  // namespace covrun_test
