/*
 * Backs the fault-injection tests with a scratch directory, a way to make it read-only for one
 * child process, and text fingerprints of its contents that can be compared before and after a
 * run.
 */
#include "sandbox.h"

#include <cstdio>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace robustness {

namespace {

std::string slurp(const fs::path &p) { return covtest::read_file(p.string()); }

std::string fingerprint(const std::string &bytes) {
    // Unsigned char keeps bytes from 0x80 up from sign-extending into the high bits of h.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu bytes, fnv %016llx", bytes.size(), static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace

// tmp_ must stay declared before dir_, which is initialised from it.
Sandbox::Sandbox() : tmp_("covlog-robust"), dir_(tmp_.path()) {}

void Sandbox::write(std::string_view name, std::string_view bytes) const {
    covtest::write_file(path(name).string(), bytes);
}

std::string Sandbox::read(std::string_view name) const { return slurp(path(name)); }

void enter_read_only_view(const fs::path &dir) {
    // MS_PRIVATE keeps these mounts from propagating to the parent namespace. The bind makes dir a
    // mount point, which the read-only remount needs.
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
        // Links are tested first because is_regular_file and is_directory follow them.
        if (it->is_symlink()) s[rel] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) s[rel] = fingerprint(slurp(it->path()));
        else if (it->is_directory()) s[rel] = "directory";
    }
    return s;
}

}  // namespace robustness
