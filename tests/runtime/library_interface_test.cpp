// The shared library's interface as the dynamic loader sees it: exactly the
// header's entry points exported, the soname, and nothing but libc and libm
// needed at run time.
#include "covlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs command through the shell and returns its standard output. A non-zero exit status is
// recorded as a test failure, but the text read so far is still returned. If popen fails the
// result is empty, which the callers' comparisons then reject.
std::string command_output(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// Every entry point of the header, taken by address so that a missing or
// misspelt declaration fails to compile.
const std::pair<const char *, const void *> kEntryPoints[] = {
    {"cov_serialize", reinterpret_cast<const void *>(&cov_serialize)},
    {"cov_deserialize", reinterpret_cast<const void *>(&cov_deserialize)},
    {"cov_log", reinterpret_cast<const void *>(&cov_log)},
    {"cov_log_", reinterpret_cast<const void *>(&cov_log_)},
    {"cov_arr_log", reinterpret_cast<const void *>(&cov_arr_log)},
    {"cov_arr_log_", reinterpret_cast<const void *>(&cov_arr_log_)},
    {"cov_spec_log", reinterpret_cast<const void *>(&cov_spec_log)},
    {"cov_spec_log_", reinterpret_cast<const void *>(&cov_spec_log_)},
    {"cov_arr_spec_log", reinterpret_cast<const void *>(&cov_arr_spec_log)},
    {"cov_arr_spec_log_", reinterpret_cast<const void *>(&cov_arr_spec_log_)},
    {"cov_check", reinterpret_cast<const void *>(&cov_check)},
    {"cov_check_par", reinterpret_cast<const void *>(&cov_check_par)},
    {"cov_check_", reinterpret_cast<const void *>(&cov_check_)},
    {"cov_rand", reinterpret_cast<const void *>(&cov_rand)},
    {"cov_rand_sp", reinterpret_cast<const void *>(&cov_rand_sp)},
    {"current_time_ns", reinterpret_cast<const void *>(&current_time_ns)},
    {"current_time_us", reinterpret_cast<const void *>(&current_time_us)},
    {"current_time_sec", reinterpret_cast<const void *>(&current_time_sec)},
    {"rdtsc", reinterpret_cast<const void *>(&rdtsc)},
};

// Both tests inspect the built library file. Skipping in SetUp keeps their bodies from running in
// the sanitizer build, where added symbols and libraries would break the exact comparisons.
class LibraryInterface : public testing::Test {
protected:
    void SetUp() override {
#ifdef COVLOG_TEST_SANITIZE
        GTEST_SKIP() << "the sanitizer build links its runtimes into the library";
#endif
    }
};

TEST_F(LibraryInterface, ExportsExactlyTheEntryPoints) {
    std::set<std::string> want;
    for (const auto &[name, address] : kEntryPoints) {
        EXPECT_NE(address, nullptr);
        want.insert(name);
    }
    // The set drops duplicates, so a name entered twice in the table would leave fewer than 19 and
    // stop the test here.
    ASSERT_EQ(want.size(), 19u);
    std::set<std::string> got;
    std::istringstream lines(command_output("nm -D --defined-only '" COVLOG_TEST_LIBRARY "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line of nm has the form "address T name". One with fewer than three fields leaves name
        // empty and is skipped.
        fields >> address >> type >> name;
        if (name.empty()) continue;
        // "T" marks a global symbol in the code section; exported data or a weak symbol has
        // another letter and fails.
        EXPECT_EQ(type, "T") << name;
        got.insert(name);
    }
    // Equality works in both directions: a missing entry point fails, and so does an internal
    // function that became visible.
    EXPECT_EQ(got, want);
}

// "NEEDED" names of a dynamic section, and its "SONAME" (empty when none).
struct DynamicSection {
    std::set<std::string> needed;
    std::string soname;
};

DynamicSection dynamic_section(const char *file) {
    DynamicSection d;
    std::istringstream lines(command_output(std::string("readelf -d '") + file + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        // readelf puts the value in brackets, as in "(NEEDED) Shared library: [libc.so.6]", from
        // which the text between them, libc.so.6, is taken. Lines without brackets hold no name
        // and are passed over.
        const auto open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string value = line.substr(open + 1, close - open - 1);
        if (line.find("(NEEDED)") != std::string::npos) d.needed.insert(value);
        if (line.find("(SONAME)") != std::string::npos) d.soname = value;
    }
    return d;
}

TEST_F(LibraryInterface, SonameAndRunTimeNeeds) {
    const DynamicSection lib = dynamic_section(COVLOG_TEST_LIBRARY);
    // The linker copies this name into programs linked against the library, so changing it changes
    // what the last expectation finds in the clock reader.
    EXPECT_EQ(lib.soname, "liblog.so");
    // libm is allowed but not demanded; libc must be there, as the next line checks.
    for (const std::string &n : lib.needed) EXPECT_TRUE(n == "libc.so.6" || n == "libm.so.6") << n;
    EXPECT_EQ(lib.needed.count("libc.so.6"), 1u);
    // A program linked against the library records it by its plain file name.
    EXPECT_EQ(dynamic_section(COVLOG_TEST_CLOCK_READER).needed.count("liblog.so"), 1u);
}

}  // namespace
