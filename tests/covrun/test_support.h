// Helpers for the covrun tests: scratch directories, files, and running the
// covrun executable with its output captured.
#ifndef COVRUN_TEST_SUPPORT_H
#define COVRUN_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace covrun_test {

class TempDir {
public:
    explicit TempDir(const std::string &tag = "covrun-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
std::vector<std::string> list_dir(const std::string &path);

struct Invocation {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs covrun in `cwd` with `args`; `cwd` must exist.
Invocation run_covrun(const std::vector<std::string> &args, const std::string &cwd, double timeout = 120);

std::string fixture(const std::string &name);

}  // namespace covrun_test

#endif
