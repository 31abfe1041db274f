// `covrun check` judged against cov_check itself on the checker's table of
// cases: the same verdict, and a per-entry view that leads to it.
#include "checker_cases.h"
#include "child_process.h"
#include "covlog.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace covrun_test {
namespace {

struct Row {
    int32_t index = -1;
    bool pass = false;
    bool first_failure = false;
    std::string line;
};

// The rows of the table between its header and the verdict line.
std::vector<Row> rows_of(const std::string &out) {
    std::vector<Row> rows;
    std::istringstream in(out);
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.rfind("entry ", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table || line.rfind("verdict: ", 0) == 0 || line.rfind("entries ", 0) == 0) continue;
        Row r;
        r.index = std::stoi(line);
        r.first_failure = line.find("<== first failure") != std::string::npos;
        r.pass = line.size() >= 4 && line.compare(line.size() - 4, 4, "pass") == 0;
        r.line = line;
        rows.push_back(r);
    }
    return rows;
}

TEST(CovrunCheck, AgreesWithCovCheckOnTheCheckerCases) {
    for (const covtest::CheckerCase &c : covtest::checker_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "log.cov", c.log);
        write_file(dir / "spec.cov", c.spec);
        const Invocation r = run_covrun({"check", "--count", std::to_string(c.count)}, dir.path());
        if (c.count < 0) {  // the library takes it as 0; covrun refuses it as an argument
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            continue;
        }
        // covrun judges where it is asked and leaves no verdict file behind.
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"log.cov", "spec.cov"}));
        const covtest::ChildResult library =
            covtest::run_in_child(dir.path(), [&] { cov_check("log.cov", "spec.cov", c.count); });
        ASSERT_EQ(library.out, c.check ? "true\n" : "false\n");
        const bool verdict = c.check;

        EXPECT_EQ(r.status, verdict ? 0 : 1) << r.err;
        EXPECT_NE(r.out.find(std::string("\nverdict: ") + (verdict ? "true" : "false") + "\n"), std::string::npos)
            << r.out.substr(0, 2000);

        const std::vector<Row> rows = rows_of(r.out);
        const bool cut = r.out.find("lie beyond what the files can set") != std::string::npos;
        if (!cut) {
            EXPECT_EQ(rows.size(), std::size_t(c.count > 0 ? c.count : 0));
        }
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].index, int32_t(i));
        // Every entry before the first failure passes, and only that one is marked.
        std::size_t marked = 0, first_fail = rows.size();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].pass && first_fail == rows.size()) first_fail = i;
            marked += rows[i].first_failure;
        }
        if (verdict) {
            EXPECT_EQ(first_fail, rows.size()) << rows[first_fail].line;
            EXPECT_EQ(marked, 0u);
        } else {
            ASSERT_LT(first_fail, rows.size()) << r.out.substr(0, 2000);
            EXPECT_TRUE(rows[first_fail].first_failure) << rows[first_fail].line;
            EXPECT_EQ(marked, 1u);
            // Where the library names the unset entry, the view names the same.
            for (const std::string unset : {"no logged value", "no ideal value"}) {
                const auto at = library.err.find(unset + " for entry ");
                if (at == std::string::npos) continue;
                EXPECT_EQ(std::stoi(library.err.substr(at + unset.size() + 11)), int(first_fail)) << library.err;
                EXPECT_NE(rows[first_fail].line.find("FAIL: " + unset), std::string::npos) << rows[first_fail].line;
            }
        }
    }
}

}  // namespace
}  // namespace covrun_test
