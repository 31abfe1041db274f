// Result and specification writers: exact bytes of each form, twins called
// the way Fortran calls them, append-only files, and files that fail.
#include "covlog.h"
#include "child_process.h"
#include "test_files.h"
#include "test_values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using covtest::ChildResult;
using covtest::read_file;
using covtest::separated;
using covtest::TempDir;
using covtest::terminated;
using covtest::token;

// Runs the writer in a child whose working directory is a fresh directory,
// so that the twins' fixed names land there, and returns the child's result.
ChildResult write_in(const TempDir &dir, const std::function<void()> &writer) {
    // No time limit is passed on, so a writer that hangs would hang the test with it.
    return covtest::run_in_child(dir.path(), writer);
}

// One writer call and the whole content its file must have afterwards. The lambdas in these tables
// capture locals of the test by reference, so they have to run before the test body returns.
struct BytesCase {
    const char *what;
    std::function<void()> writer;
    const char *file;
    std::string expected;
    // A literal kept apart from expected, so that an error in terminated() or separated() shows
    // too. A 20-digit token with its space takes 21 characters, so a #result header with its line
    // feed (8), one token (21) and the closing line feed (1) make 30.
    std::size_t size;
};

// The cases pin how the forms differ: cov_log puts a space after each token, cov_arr_log only
// between tokens, so two values without a header take 43 and 42 bytes. An empty name drops the
// header line, and a count of 0 or less still leaves an empty value line.
TEST(Writers, ExactBytesOfEachForm) {
    const long double one = 1.0L, neg = -2.5L, half = 0.5L;
    const long double values[] = {one, neg};
    const BytesCase cases[] = {
        {"cov_log one value", [&] { cov_log("result", "log.cov", 1, one); }, "log.cov",
         "#result\n" + terminated({one}), 30},
        {"cov_arr_log one value", [&] { cov_arr_log(values, 1, "result", "log.cov"); }, "log.cov",
         "#result\n" + separated({one}), 29},
        {"cov_log no name", [&] { cov_log("", "log.cov", 2, one, neg); }, "log.cov", terminated({one, neg}), 43},
        {"cov_arr_log no name", [&] { cov_arr_log(values, 2, "", "log.cov"); }, "log.cov", separated({one, neg}),
         42},
        {"cov_log count 0", [&] { cov_log("r", "log.cov", 0); }, "log.cov", "#r\n\n", 4},
        {"cov_log negative count", [&] { cov_log("r", "log.cov", -3); }, "log.cov", "#r\n\n", 4},
        {"cov_arr_log count 0", [&] { cov_arr_log(nullptr, 0, "r", "log.cov"); }, "log.cov", "#r\n\n", 4},
        {"cov_arr_log negative count", [&] { cov_arr_log(nullptr, -1, "r", "log.cov"); }, "log.cov", "#r\n\n", 4},
        {"cov_spec_log count 0", [&] { cov_spec_log("spec.cov", 0, half); }, "spec.cov",
         "#ideal\n\n#delta\n" + terminated({half}), 37},
        {"cov_spec_log negative count", [&] { cov_spec_log("spec.cov", -1, half); }, "spec.cov",
         "#ideal\n\n#delta\n" + terminated({half}), 37},
        {"cov_spec_log two values", [&] { cov_spec_log("spec.cov", 2, half, one, neg); }, "spec.cov",
         "#ideal\n0000000000000080FF3F 00000000000000A000C0 \n#delta\n0000000000000080FE3F \n", 79},
        {"cov_arr_spec_log two values", [&] { cov_arr_spec_log("spec.cov", 2, values, half); }, "spec.cov",
         "#ideal\n0000000000000080FF3F 00000000000000A000C0\n#delta\n0000000000000080FE3F \n", 78},
        {"cov_arr_spec_log count 0, delta -0.0", [&] { cov_arr_spec_log("spec.cov", 0, nullptr, -0.0L); }, "spec.cov",
         "#ideal\n\n#delta\n00000000000000000080 \n", 37},
    };
    for (const BytesCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh directory: the writers append, so a log.cov left by the case
        // before would stand in front of the expected bytes.
        TempDir dir;
        const ChildResult r = write_in(dir, c.writer);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string got = read_file(dir.file(c.file));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(got.size(), c.size);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{c.file});
    }
}

TEST(Writers, SpecialValuesAreWrittenAsTheirExactTokens) {
    // Made from its bytes because quiet_NaN() gives no say over the payload, which has to reach
    // the file unchanged.
    const long double nan_payload = covtest::from_image(covtest::image_from_token("EFBEADDE000000C0FF7F"));
    const long double inf = std::numeric_limits<long double>::infinity();
    // The smallest positive subnormal has just its lowest bit set, so its token is 01 followed by
    // zeros; a writer that flushed subnormals to zero would print zeros alone.
    const long double tiny = std::numeric_limits<long double>::denorm_min();
    TempDir dir;
    const std::string path = dir.file("log.cov");
    cov_log("s", path.c_str(), 5, nan_payload, inf, -inf, -0.0L, tiny);
    EXPECT_EQ(read_file(path),
              "#s\nEFBEADDE000000C0FF7F 0000000000000080FF7F 0000000000000080FFFF 00000000000000000080 "
              "01000000000000000000 \n");
}

// The twins take every argument by address, and an array as the address of a
// variable holding the array's address, exactly as a Fortran caller passes them.
TEST(Writers, TwinsWriteTheBytesOfTheirDirectForms) {
    const long double inf = std::numeric_limits<long double>::infinity();
    const long double a = 1.0L / 3.0L, b = -0.0L, c = inf;
    const long double arr[] = {a, b, c};
    // The array twins get the address of this pointer, so it has to be a variable; the address of
    // arr itself would lead straight to the values, one level too few.
    const long double *arr_address = arr;
    const long double delta = 0x1p-40L;
    const int32_t three = 3, zero = 0, negative = -2;

    // Each twin is paired with a direct call that spells out its fixed file name and, for the
    // logs, the name result. The argument orders differ: cov_arr_spec_log_ takes delta, count,
    // array, while cov_arr_spec_log takes file, count, array, delta. The negative count is held
    // against a direct count of 0.
    struct TwinCase {
        const char *what;
        std::function<void()> twin, direct;
        const char *file;
    } cases[] = {
        {"cov_log_", [&] { cov_log_(&three, &a, &b, &c); }, [&] { cov_log("result", "log.cov", 3, a, b, c); },
         "log.cov"},
        {"cov_log_ count 0", [&] { cov_log_(&zero); }, [&] { cov_log("result", "log.cov", 0); }, "log.cov"},
        {"cov_log_ negative count", [&] { cov_log_(&negative); }, [&] { cov_log("result", "log.cov", 0); },
         "log.cov"},
        {"cov_arr_log_", [&] { cov_arr_log_(&arr_address, &three); },
         [&] { cov_arr_log(arr, 3, "result", "log.cov"); }, "log.cov"},
        {"cov_spec_log_", [&] { cov_spec_log_(&delta, &three, &a, &b, &c); },
         [&] { cov_spec_log("spec.cov", 3, delta, a, b, c); }, "spec.cov"},
        {"cov_arr_spec_log_", [&] { cov_arr_spec_log_(&delta, &three, &arr_address); },
         [&] { cov_arr_spec_log("spec.cov", 3, arr, delta); }, "spec.cov"},
        {"cov_arr_spec_log_ count 0", [&] { cov_arr_spec_log_(&delta, &zero, &arr_address); },
         [&] { cov_arr_spec_log("spec.cov", 0, arr, delta); }, "spec.cov"},
    };
    for (const TwinCase &tc : cases) {
        SCOPED_TRACE(tc.what);
        // Both calls append to the same file name, so each needs a directory of its own.
        TempDir twin_dir, direct_dir;
        ASSERT_EQ(write_in(twin_dir, tc.twin).exit_code, 0);
        ASSERT_EQ(write_in(direct_dir, tc.direct).exit_code, 0);
        EXPECT_EQ(twin_dir.entries(), std::vector<std::string>{tc.file});
        const std::string twin_bytes = read_file(twin_dir.file(tc.file));
        // Two empty files would compare equal below and prove nothing.
        EXPECT_FALSE(twin_bytes.empty());
        EXPECT_EQ(twin_bytes, read_file(direct_dir.file(tc.file)));
    }
}

TEST(Writers, CallsAppendInCallOrderAndKeepEveryEarlierByte) {
    TempDir dir;
    const std::string log = dir.file("results.txt"), spec = dir.file("ideal.txt");
    const std::string old_bytes = "not a section, kept as it is";  // no final line feed
    covtest::write_file(log, old_bytes);
    covtest::write_file(spec, old_bytes);
    const long double v[] = {2.0L, 3.0L};

    cov_log("result", log.c_str(), 1, 1.0L);
    cov_arr_log(v, 2, "", log.c_str());
    cov_log("result", log.c_str(), 1, 4.0L);
    // The old bytes have no final line feed, so the first #result follows them on the same line.
    // The second call has no name, and its values come straight after the first section.
    EXPECT_EQ(read_file(log),
              old_bytes + "#result\n" + terminated({1.0L}) + separated({2.0L, 3.0L}) + "#result\n" + terminated({4.0L}));

    cov_spec_log(spec.c_str(), 1, 0.5L, 1.0L);
    cov_arr_spec_log(spec.c_str(), 2, v, 0.25L);
    EXPECT_EQ(read_file(spec), old_bytes + "#ideal\n" + terminated({1.0L}) + "#delta\n" + terminated({0.5L}) +
                                   "#ideal\n" + separated({2.0L, 3.0L}) + "#delta\n" + terminated({0.25L}));
}

TEST(Writers, FileThatCannotBeOpenedIsReportedAndNothingIsWritten) {
    TempDir dir;
    covtest::write_file(dir.file("log.cov"), "old\n");
    const std::string missing = dir.file("no/such/dir/log.cov");
    const std::string directory = dir.path();
    const long double v[] = {1.0L};
    struct Case {
        const char *what;
        std::function<void()> writer;
        std::string path;
    } cases[] = {
        {"cov_log", [&] { cov_log("result", missing.c_str(), 1, 1.0L); }, missing},
        {"cov_arr_log", [&] { cov_arr_log(v, 1, "result", missing.c_str()); }, missing},
        {"cov_spec_log", [&] { cov_spec_log(directory.c_str(), 1, 0.5L, 1.0L); }, directory},
        {"cov_arr_spec_log", [&] { cov_arr_spec_log(directory.c_str(), 1, v, 0.5L); }, directory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One directory serves all the cases because none of them may change it; the checks after
        // the loop confirm that once for all.
        const ChildResult r = write_in(dir, c.writer);
        // A failed open shows on stderr only: the writer returns normally and the child still
        // exits with 0.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        const std::string reason = std::strerror(c.path == missing ? ENOENT : EISDIR);
        // One message: a specification writer whose ideal section failed does not try the delta.
        EXPECT_EQ(r.err, "covlog: cannot open for appending '" + c.path + "': " + reason + "\n");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"log.cov"});
    EXPECT_EQ(read_file(dir.file("log.cov")), "old\n");
}

TEST(Writers, TwinsReportTheirFixedFilesAlike) {
    TempDir dir;
    ::mkdir(dir.file("log.cov").c_str(), 0755);  // directories: they cannot be opened for appending
    ::mkdir(dir.file("spec.cov").c_str(), 0755);
    const long double one = 1.0L, *array = &one;
    const int32_t count = 1;
    struct Case {
        const char *what;
        std::function<void()> twin;
        const char *file;
    } cases[] = {
        {"cov_log_", [&] { cov_log_(&count, &one); }, "log.cov"},
        {"cov_arr_log_", [&] { cov_arr_log_(&array, &count); }, "log.cov"},
        {"cov_spec_log_", [&] { cov_spec_log_(&one, &count, &one); }, "spec.cov"},
        {"cov_arr_spec_log_", [&] { cov_arr_spec_log_(&one, &count, &array); }, "spec.cov"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult r = write_in(dir, c.twin);
        EXPECT_EQ(r.exit_code, 0);
        // The message holds the bare fixed name, not a full path, since the twin opens it relative
        // to its working directory.
        EXPECT_EQ(r.err, std::string("covlog: cannot open for appending '") + c.file + "': " + std::strerror(EISDIR) +
                             "\n");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"log.cov", "spec.cov"}));
}

// A write that fails part-way (here: the file-size limit) leaves the file as
// it was before the call, never half a section.
TEST(Writers, FailedWriteCutsTheFileBackToItsOldLength) {
    // These 100 bytes count towards each limit below. A limit of 120 leaves 20 bytes for a section
    // of 72 (8 for the header, 3 x 21 for the tokens, 1 for the line feed), and 101 leaves a
    // single byte.
    const std::string old_bytes(100, 'x');
    struct Case {
        const char *what;
        // The largest size the whole file may reach, not the bytes added. In the last case 139
        // holds the old 100, the ideal section of 29 (7 + 21 + 1) and 10 of the delta section's
        // 29, so the write breaks off inside the delta.
        rlim_t limit;
        std::function<void(const char *)> writer;
        std::string appended;
    } cases[] = {
        {"cov_log section larger than the room left", 120,
         [](const char *p) { cov_log("result", p, 3, 1.0L, 2.0L, 3.0L); }, ""},
        {"cov_arr_log", 101,
         [](const char *p) {
             const long double v[] = {1.0L, 2.0L};
             cov_arr_log(v, 2, "result", p);
         },
         ""},
        {"cov_spec_log ideal fails: no delta either", 110,
         [](const char *p) { cov_spec_log(p, 1, 0.5L, 1.0L); }, ""},
        // Ideal and delta are one record: a new ideal never pairs with an older delta.
        {"cov_spec_log delta fails: the ideal section goes too", 100 + 29 + 10,
         [](const char *p) { cov_spec_log(p, 1, 0.5L, 1.0L); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("file.cov");
        covtest::write_file(path, old_bytes);
        const ChildResult r = covtest::run_in_child(dir.path(), [&] {
            // By default SIGXFSZ ends a process that writes past its limit; with the signal
            // ignored the write fails with EFBIG instead, and the writer gets to handle it.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit holds for each file the child writes, its captured stderr included, so the
            // error message with its path must itself fit into the smallest limit, 101 bytes.
            const rlimit lim{c.limit, c.limit};
            // A status of its own, so that a limit that could not be set ends the test below
            // instead of letting the writer run without one.
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
            c.writer(path.c_str());
        });
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "covlog: cannot write '" + path + "': " + std::strerror(EFBIG) + "\n");
        EXPECT_EQ(read_file(path), old_bytes + c.appended);
    }
}

}  // namespace
