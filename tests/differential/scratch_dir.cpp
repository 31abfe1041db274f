/*
 * Moves the whole process into a fresh directory while a ScratchDir lives, and points descriptor 1
 * at a temporary file while captured_stdout runs its body, so both change state that all threads
 * share.
 */
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace differential {

ScratchDir::ScratchDir() : dir_("covlog-diff"), path_(dir_.path()) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
    // Aborts instead of going on, because relative file names would then land in the caller's
    // directory.
    if (::chdir(path_.c_str()) != 0) {
        ADD_FAILURE() << "cannot enter the scratch directory: " << std::strerror(errno);
        std::abort();
    }
}

// Goes back before the directory (a member) is removed.
ScratchDir::~ScratchDir() {
    if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << previous_;
}

std::string captured_stdout(const std::function<void()> &body) {
    std::fflush(stdout);
    FILE *sink = std::tmpfile();
    const int saved = ::dup(1);
    if (sink == nullptr || saved < 0 || ::dup2(::fileno(sink), 1) < 0) {
        ADD_FAILURE() << "cannot capture standard output";
        return {};
    }
    body();
    // Text still buffered by body must reach the sink before descriptor 1 points back.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string out;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;) out.push_back(char(c));
    std::fclose(sink);
    return out;
}

}  // namespace differential
