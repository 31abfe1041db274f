// Fault-injection support: a private directory per test, runs of the runtime
// in a child process (so that a crash is a reported failure, not a lost test
// binary, and so that a child can change its directory, limits or mounts
// freely), and snapshots of the bytes of every file in a directory.
#ifndef COVLOG_TESTS_ROBUSTNESS_SANDBOX_H
#define COVLOG_TESTS_ROBUSTNESS_SANDBOX_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "child_process.h"
#include "test_files.h"

namespace robustness {

namespace fs = std::filesystem;

class Sandbox {
public:
    Sandbox();

    const fs::path &dir() const { return dir_; }
    fs::path path(std::string_view name) const { return dir_ / name; }
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;  // "" when missing

private:
    covtest::TempDir tmp_;  // removed with its contents, whatever its permissions
    fs::path dir_;
};

// What a child run left behind.
using Outcome = covtest::ChildResult;

// Runs body in a child process whose current directory is dir, with
// standard output and error captured. The child exits 0 after body returns,
// and is killed by SIGALRM after kChildSeconds.
inline constexpr unsigned kChildSeconds = 60;
inline Outcome run_in(const fs::path &dir, const std::function<void()> &body) {
    return covtest::run_in_child(dir.string(), body, kChildSeconds);
}

// For a child of run_in: makes dir a read-only view of itself in a private
// mount namespace (gone when the child exits; it works for root, whom
// permission bits would not stop) and moves into that view. Exits the child
// with status 77 where mounting is not allowed.
void enter_read_only_view(const fs::path &dir);
inline constexpr int kCannotMount = 77;

// Size and FNV-1a hash of every file under dir, by relative path; symbolic
// links are recorded by target, not followed.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path &dir);

}  // namespace robustness

#endif
