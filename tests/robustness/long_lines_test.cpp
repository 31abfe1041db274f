// Lines far longer than the checker's 1,000,000-byte line buffer, with
// tokens, space runs and header marks planted where the 999,999-character
// pieces begin and end. Whatever values the fgets-based reference reads out
// of such a file, the checker must read the same: a specification (or
// result log) spelling exactly the reference's values must pass.
#include "check_entries.h"
#include "reference_checker.h"
#include "sandbox.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace robustness {
namespace {

constexpr std::size_t kPiece = 999999;
constexpr int32_t kMaxEntries = 47000;  // one value line of them fits one piece

// A normal value with a random significand, so that every cut of a token
// decodes to something distinct.
std::string random_token(std::mt19937 &rng) {
    char t[21];
    const unsigned e = 0x3FF0 + rng() % 32;
    std::snprintf(t, sizeof t, "%08X%06X%02X%02X%02X", unsigned(rng()), unsigned(rng() & 0xFFFFFF),
                  0x80 | unsigned(rng() & 0x7F), e & 0xFF, e >> 8);
    return t;
}

// Random tokens and spaces up to `length` characters (then a line feed),
// with `marks` written over the filler at the given offsets.
std::string long_line(std::mt19937 &rng, std::size_t length,
                      const std::vector<std::pair<std::size_t, std::string>> &marks) {
    std::string line;
    while (line.size() < length) {
        const unsigned r = rng() % 8;
        if (r == 0) line += std::string(1 + rng() % 30, ' ');
        else line += random_token(rng) + " ";
    }
    line.resize(length);
    for (const auto &[at, text] : marks) line.replace(at, text.size(), text);
    return line + "\n";
}

std::string value_line(const covlog_fuzz::Entries &entries, int32_t &count) {
    std::string line;
    count = 0;
    for (const auto &e : entries) {
        if (!e || count == kMaxEntries) break;
        char t[21];
        for (int i = 0; i < 10; ++i) std::snprintf(t + 2 * i, 3, "%02X", (*e)[i]);
        line += std::string(t) + " ";
        ++count;
    }
    return line + "\n";
}

void expect_all_pass(const Sandbox &box, int32_t count) {
    ASSERT_GT(count, 100);
    for (const CheckEntry &e : kCheckEntries) {
        const auto call = e.call;
        const Outcome o = run_in(box.dir(), [&] { call(count); });
        EXPECT_EQ(o.out, "true\n") << e.name << ", " << count << " entries\n" << o.describe();
    }
}

// Offsets where pieces of a line that begins a file's second line meet.
std::vector<std::pair<std::size_t, std::string>> boundary_marks(std::mt19937 &rng) {
    return {
        {kPiece - 10, random_token(rng)},      // a token cut in two
        {2 * kPiece - 1, std::string(" ").append(random_token(rng)).append(" ")},
        {3 * kPiece, "#ideal "},               // a piece that looks like a header
        {4 * kPiece, "#delta\n"},              // ...and a real line end after it
        {5 * kPiece - 1, "                              "},
    };
}

TEST(LongLines, ResultLogReadPieceByPieceLikeTheReference) {
    std::mt19937 rng(20261221);
    Sandbox box;
    std::string log = "#result\n" + long_line(rng, 6 * kPiece + 123, boundary_marks(rng));
    for (std::size_t n : {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece, 2 * kPiece + 5}) log += long_line(rng, n, {});
    box.write("log.cov", log);
    int32_t count = 0;
    const std::string ideal = value_line(covlog_fuzz::reference_logged(box.path("log.cov").c_str(), kMaxEntries), count);
    box.write("spec.cov", "#ideal\n" + ideal + "#delta\n" + kZero + " \n");
    expect_all_pass(box, count);

    // A last line of exactly one piece leaves its line feed as a piece of
    // its own: a lone line feed, which unsets entry 0.
    box.write("log.cov", log + long_line(rng, kPiece, {}));
    ASSERT_FALSE(covlog_fuzz::reference_logged(box.path("log.cov").c_str(), 1)[0]);
    for (const CheckEntry &e : kCheckEntries) {
        const auto call = e.call;
        const Outcome o = run_in(box.dir(), [&] { call(1); });
        EXPECT_EQ(o.out, "false\n") << e.name;
        EXPECT_EQ(o.err, "covlog: no logged value for entry 0 in 'log.cov'\n") << e.name;
    }
}

TEST(LongLines, IdealLineReadPieceByPieceLikeTheReference) {
    std::mt19937 rng(1221);
    Sandbox box;
    const std::string spec = "#ideal\n" + long_line(rng, 5 * kPiece + 7, boundary_marks(rng)) +
                             long_line(rng, kPiece + 1, {{kPiece, "#ideal"}}) + "#delta\n" + kZero + " \n";
    box.write("spec.cov", spec);
    int32_t count = 0;
    const std::string logged =
        value_line(covlog_fuzz::reference_ideal(box.path("spec.cov").c_str(), kMaxEntries), count);
    box.write("log.cov", logged);
    expect_all_pass(box, count);
}

}  // namespace
}  // namespace robustness
