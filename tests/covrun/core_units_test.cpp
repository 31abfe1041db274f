// Small pieces of covrun_core whose faults would skew the table or the plan.
#include "base/outcome.h"
#include "base/text_tail.h"
#include "report/error_metrics.h"
#include "report/statistics.h"
#include "run/elf_needed.h"
#include "run/results.h"
#include "run/shell_quote.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace covrun {
namespace {

TEST(Statistics, MedianMinMaxMeanDeviation) {
    const struct {
        std::vector<int64_t> samples;
        double median, min, max, mean, stddev;
    } cases[] = {
        {{7}, 7, 7, 7, 7, 0},
        {{9, 1, 5}, 5, 1, 9, 5, 4},
        {{4, 1, 3, 10}, 3.5, 1, 10, 4.5, std::sqrt(15.0)},
        {{-2, 2}, 0, -2, 2, 0, std::sqrt(8.0)},
        // Deviations from the mean, not a difference of huge sums.
        {{1000000000001, 1000000000003}, 1000000000002, 1000000000001, 1000000000003, 1000000000002, std::sqrt(2.0)},
    };
    for (const auto &c : cases) {
        const Summary s = summarize(c.samples);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.runs, c.samples.size());
        EXPECT_EQ(s.median, c.median);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.max, c.max);
        EXPECT_EQ(s.mean, c.mean);
        EXPECT_DOUBLE_EQ(s.stddev, c.stddev);
    }
    EXPECT_FALSE(summarize(std::vector<int64_t>{}).valid);
}

TEST(ErrorMetrics, UlpOfDoubleAtTheIdeal) {
    EXPECT_EQ(double_ulp(1.0L), 0x1p-52L);
    EXPECT_EQ(double_ulp(1.9999L), 0x1p-52L);
    EXPECT_EQ(double_ulp(-5.8L), 0x1p-50L);
    EXPECT_EQ(double_ulp(3819718.6L), 0x1p-31L);
    EXPECT_EQ(double_ulp(0.0L), 0x1p-1074L);
    const ErrorMetrics m = measure_error(image_of(1.0L + 0x1p-50L), image_of(1.0L));
    ASSERT_TRUE(m.ulps && m.relative && m.absolute);
    EXPECT_EQ(*m.ulps, 4.0L);
    EXPECT_EQ(*m.relative, 0x1p-50L);
    // No finite error against a NaN; no relative error against zero.
    EXPECT_FALSE(measure_error(image_of(1.0L), image_of(__builtin_nanl(""))).absolute);
    EXPECT_FALSE(measure_error(image_of(1.0L), image_of(0.0L)).relative);
    EXPECT_EQ(delta_for(1e-6L, false, {image_of(-2.0L)}), 2e-6L);
    EXPECT_EQ(delta_for(0.25L, true, {image_of(-2.0L)}), 0.25L);
    // One delta for several entries: from the smallest finite magnitude.
    EXPECT_EQ(delta_for(0.5L, false, {image_of(-8.0L), image_of(__builtin_infl()), image_of(4.0L)}), 2.0L);
}

// The ends of texts as messages show them: empty lines kept or skipped, a
// final line feed ending the last line, the byte cut before the line count.
TEST(TextTail, KeepsTheLastLinesAsAsked) {
    const struct {
        const char *text;
        TailLimits limits;
        const char *indented;
        std::size_t dropped;
    } cases[] = {
        {"", {}, "", 0},
        {"one", {}, "\n    one", 0},
        {"a\n\nb\n", {}, "\n    a\n    \n    b", 0},
        {"a\n\nb\n", {.skip_empty = true}, "\n    a\n    b", 0},
        {"1\n2\n3\n4\n", {.lines = 2}, "\n    3\n    4", 2},
        {"1\n2\n\n\n", {.lines = 2, .skip_empty = true}, "\n    1\n    2", 0},
        {"first\nsecond", {.bytes = 4}, "\n    cond", 0},
        {"abc\ndef", {.lines = 5, .bytes = 5}, "\n    c\n    def", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const TextTail t = text_tail(c.text, c.limits);
        EXPECT_EQ(t.indented(), c.indented);
        EXPECT_EQ(t.dropped, c.dropped);
    }
    EXPECT_EQ(text_tail("x\n\ny\n", {}).joined(), "x\n\ny");
    EXPECT_EQ(text_tail("x\ny", {}).indented("  "), "\n  x\n  y");
    for (const auto &[text, line] : std::initializer_list<std::pair<const char *, const char *>>{
             {"", ""}, {" \n\t\n", ""}, {"ok", "ok"}, {"a\n  b \t\n\n", "  b"}, {"error: x\n", "error: x"}})
        EXPECT_EQ(last_line(text), line) << text;
}

// Problems found in one pass come out together, in the order found, with
// the first one's status; none is done.
TEST(Problems, GatherErrorsInOrder) {
    Problems none;
    none.add(done());
    EXPECT_TRUE(none.status().ok());
    EXPECT_FALSE(none.error());

    Problems p;
    p.add(Error("first", exit_run_failed));
    p.add(done());
    p.add(Status(Error("second").within("ctx")));
    const Status s = p.status();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().messages(), (std::vector<std::string>{"first", "ctx: second"}));
    EXPECT_EQ(s.error().status(), exit_run_failed);
}

TEST(ShellQuote, SurvivesTheShell) {
    covrun_test::TempDir dir;
    for (const std::string word : {"plain/path-1.0", "with space", "it's", "$HOME", "a\"b", "", "semi;colon"}) {
        const std::string cmd = "printf %s " + shell_quote(word) + " > '" + (dir / "out") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(covrun_test::read_file(dir / "out"), word);
    }
}

TEST(ElfNeeded, TellsHowAProgramObtainsTheRuntime) {
    EXPECT_EQ(runtime_mode(covrun_test::fixture("fixture_shared")), "liblog.so");
    EXPECT_EQ(runtime_mode(covrun_test::fixture("fixture_ref")), "compiled in");
    EXPECT_EQ(runtime_mode(covrun_test::fixture("fixture_no_library")), "none");
    // Stripped, a program that carries the runtime still shows it.
    covrun_test::TempDir dir;
    const std::string stripped = dir / "stripped";
    ASSERT_EQ(std::system(("strip -o '" + stripped + "' '" + covrun_test::fixture("fixture_ref") + "'").c_str()), 0);
    EXPECT_EQ(runtime_mode(stripped), "compiled in");
    const std::string bytes = covrun_test::read_file(covrun_test::fixture("fixture_shared"));
    ASSERT_TRUE(elf_needed(bytes));
    // Cut short (the section headers come last), or not ELF at all: no answer.
    for (std::size_t n : {std::size_t(0), std::size_t(10), std::size_t(64), bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(elf_needed(std::string_view(bytes).substr(0, n))) << n;
    EXPECT_FALSE(elf_needed("#!/bin/sh\n"));
    EXPECT_EQ(runtime_mode("/nonexistent/program"), "unknown");
}

}  // namespace
}  // namespace covrun
