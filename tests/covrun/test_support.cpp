#include "test_support.h"

#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace covrun_test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string &tag) {
    std::string templ = (fs::temp_directory_path() / (tag + ".XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Invocation run_covrun(const std::vector<std::string> &args, const std::string &cwd, double timeout) {
    // Output goes to a directory of its own so that the test sees exactly
    // what covrun left in `cwd`.
    TempDir capture("covrun-capture");
    covrun::ProcessRequest req;
    req.program = COVRUN_EXE;
    req.args = args;
    req.work_dir = cwd;
    req.stdout_file = capture / "out";
    req.stderr_file = capture / "err";
    req.timeout_seconds = timeout;
    const covrun::ProcessResult r = covrun::run_process(req);
    Invocation inv;
    inv.out = read_file(capture / "out");
    inv.err = read_file(capture / "err");
    if (r.outcome == covrun::ProcessResult::Outcome::exited) inv.status = r.exit_status;
    else if (r.outcome == covrun::ProcessResult::Outcome::signalled) inv.status = 128 + r.signal;
    else ADD_FAILURE() << "covrun did not finish: " << covrun::describe(r, timeout) << "\n" << inv.err;
    return inv;
}

std::string fixture(const std::string &name) { return std::string(COVRUN_FIXTURE_DIR) + "/" + name; }

}  // namespace covrun_test
