#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace differential {

ScratchDir::ScratchDir() {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/covlog-diff-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr || ::chdir(buf.data()) != 0) {
        ADD_FAILURE() << "cannot make a scratch directory: " << std::strerror(errno);
        std::abort();
    }
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << previous_;
    ::nftw(path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

bool file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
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
