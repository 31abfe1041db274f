// Helpers shared by the runtime tests: an independent token encoder and
// child processes whose standard output and error are captured (scratch
// directories and whole-file helpers come from test_files.h).
#ifndef COVLOG_TESTS_RUNTIME_TEST_SUPPORT_H
#define COVLOG_TESTS_RUNTIME_TEST_SUPPORT_H

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_files.h"

namespace covtest {

using Image = std::array<unsigned char, 10>;

// The extended value with this memory image (padding zero), and back.
long double from_image(const Image &image);
Image image_of(long double value);
// An image from its 20-digit token, written out by hand in the tests.
Image image_from_token(const char *token);

// The 20-character token of a value, "%02X" per image byte.
std::string token(long double value);
// Value lines: a space after every token, or only between tokens.
std::string terminated(std::initializer_list<long double> values);
std::string separated(std::initializer_list<long double> values);

struct ChildResult {
    int exit_code = -1;   // the exit status, or -1 when a signal ended the child
    int signal = 0;
    std::string out, err;
};

// Runs body in a forked child whose working directory is dir; the child
// exits with 0 after body returns.
ChildResult run_in_child(const std::string &dir, const std::function<void()> &body);
// Runs a program (argv[0] is its path) in dir.
ChildResult run_program(const std::string &dir, const std::vector<std::string> &argv,
                        const std::vector<std::string> &extra_env = {});

}  // namespace covtest

#endif
