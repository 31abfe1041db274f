#include "sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace robustness {

namespace {

std::string slurp(const fs::path &p) { return covtest::read_file(p.string()); }

std::string fingerprint(const std::string &bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu bytes, fnv %016llx", bytes.size(), static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace

Sandbox::Sandbox() : tmp_("covlog-robust"), dir_(tmp_.path()) {}

void Sandbox::write(std::string_view name, std::string_view bytes) const {
    covtest::write_file(path(name).string(), bytes);
}

std::string Sandbox::read(std::string_view name) const { return slurp(path(name)); }

std::string Outcome::describe() const {
    std::string s = exited ? "exit status " + std::to_string(status) : "killed by signal " + std::to_string(status);
    return s + "\n--- stdout ---\n" + out + "--- stderr ---\n" + err;
}

Outcome run_in(const fs::path &dir, const std::function<void()> &body) {
    const covtest::TempDir capture("covlog-capture");
    const fs::path out_path = capture / "out", err_path = capture / "err";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(121);
        alarm(kChildSeconds);  // a hang ends as a failure (SIGALRM), not as a stuck test
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    Outcome o;
    o.exited = WIFEXITED(wstatus);
    o.status = o.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    o.out = slurp(out_path);
    o.err = slurp(err_path);
    return o;
}

void enter_read_only_view(const fs::path &dir) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        std::perror("read-only bind mount");
        _exit(kCannotMount);
    }
    // The old working directory still lies on the writable mount below.
    if (chdir(dir.c_str()) != 0) _exit(121);
}

Snapshot snapshot(const fs::path &dir) {
    Snapshot s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_symlink()) s[rel] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) s[rel] = fingerprint(slurp(it->path()));
        else if (it->is_directory()) s[rel] = "directory";
    }
    return s;
}

std::array<unsigned char, 10> token_bytes(std::string_view token) {
    std::array<unsigned char, 10> image{};
    for (std::size_t i = 0; i < 10 && 2 * i + 1 < token.size(); ++i)
        image[i] = static_cast<unsigned char>(std::stoul(std::string(token.substr(2 * i, 2)), nullptr, 16));
    return image;
}

}  // namespace robustness
