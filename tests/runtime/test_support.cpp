/*
 * Converts long double values to and from their ten-byte images and hexadecimal tokens, and runs
 * code in forked children with captured output. The line builders get their text from token(),
 * which reads the value's memory through image_of, so expected files do not depend on the
 * runtime's encoder. Both child runners pass a callback to run_forked, which redirects the two
 * streams, waits for the child and collects its status and output. Directory and environment
 * changes happen in the child and leave the test process as it was.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace covtest {

long double from_image(const Image &image) {
    // A long double occupies more than the ten bytes of its value; the zeroed slot gives the
    // padding a defined content.
    unsigned char slot[sizeof(long double)] = {};
    std::memcpy(slot, image.data(), image.size());
    long double v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}

Image image_of(long double value) {
    Image image;
    std::memcpy(image.data(), &value, image.size());
    return image;
}

Image image_from_token(const char *token) {
    Image image{};
    for (int i = 0; i < 10; ++i) {
        unsigned byte = 0;
        std::sscanf(token + 2 * i, "%2X", &byte);
        image[i] = static_cast<unsigned char>(byte);
    }
    return image;
}

std::string token(long double value) {
    const Image image = image_of(value);
    // Twenty digits and a final null; each snprintf writes its own null, which the next pair
    // overwrites. 1.0L gives "0000000000000080FF3F", lowest byte first.
    char out[21];
    for (int i = 0; i < 10; ++i) std::snprintf(out + 2 * i, 3, "%02X", image[i]);
    return std::string(out, 20);
}

std::string terminated(std::initializer_list<long double> values) {
    std::string line;
    for (long double v : values) line += token(v) + " ";
    return line + "\n";
}

std::string separated(std::initializer_list<long double> values) {
    std::string line;
    for (long double v : values) {
        if (!line.empty()) line += ' ';
        line += token(v);
    }
    return line + "\n";
}

namespace {

// The child shares the file offset and leaves it at the end of what it wrote, so reading has to
// start with a seek to 0.
std::string slurp_fd(int fd) {
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
    return s;
}

// Standard output and error go to unlinked temporary files, so a child can
// write any amount without a reader.
ChildResult run_forked(const std::function<void()> &in_child) {
    char out_name[] = "/tmp/covlog-rt-out-XXXXXX";
    char err_name[] = "/tmp/covlog-rt-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    // Text still buffered here would be copied by fork and appear in the child's captured output
    // as well.
    std::fflush(stdout);
    std::fflush(stderr);
    ChildResult result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        in_child();
        // _exit skips the flushing of stdio buffers, so it is done by hand.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

}  // namespace

ChildResult run_in_child(const std::string &dir, const std::function<void()> &body) {
    return run_forked([&] {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        body();
    });
}

ChildResult run_program(const std::string &dir, const std::vector<std::string> &argv,
                        const std::vector<std::string> &extra_env) {
    return run_forked([&] {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        // putenv keeps the pointer itself; the strings in extra_env outlive the callback's use of
        // them.
        for (const std::string &kv : extra_env) ::putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails. Status 127 then stands for a program that did not start,
        // 126 for a directory that could not be entered.
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    });
}

}  // namespace covtest
