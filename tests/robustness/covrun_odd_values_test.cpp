// `covrun decode` on every class of extended encoding: each is a well-formed
// token, shown with a defined value and a class that says what the x87 unit
// makes of it; formatting never computes with an unsupported encoding.
#include "values/decode.h"
#include "odd_values.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace robustness {
namespace {

TEST(CovrunOddValues, EveryEncodingHasADefinedRendering) {
    for (const OddValue &v : kOddValues) {
        SCOPED_TRACE(v.name);
        std::ostringstream out, err;
        const std::string file = "#ideal\n" + std::string(v.token) + " \n";
        EXPECT_EQ(covrun::decode_cov(file, "odd.cov", out, err), covrun::decode_clean);
        EXPECT_EQ(err.str(), "");
        const std::string report = out.str();
        const std::size_t at = report.find(v.token);
        ASSERT_NE(at, std::string::npos) << report;
        const std::string row = report.substr(at, report.find('\n', at) - at);
        const std::size_t value_at = row.find(v.decimal);
        ASSERT_NE(value_at, std::string::npos) << row;
        EXPECT_NE(row.find("  " + std::string(v.class_name), value_at), std::string::npos) << row;
    }
}

}  // namespace
}  // namespace robustness
