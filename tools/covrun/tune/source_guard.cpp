/*
 * Takes the lstat status of a tree's root and of the entries its walk reports, and later stats
 * them again to tell what was written there. take() fills the map that written() compares with, so
 * it has to run first; both hold the same mutex, and a second take() starts afresh. New entries
 * are not in the map, so they are looked for in the directories whose own status changed.
 */
#include "tune/source_guard.h"

#include "tune/source_tree.h"

#include <fmt/format.h>

#include <filesystem>
#include <sys/stat.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// Enough to show the build that wrote and where.
constexpr std::size_t kShown = 8;

std::string status_of(const std::string &path) {
    struct stat st {};
    // A path that cannot be read gets the empty status, by which written() tells a removed entry
    // from a changed one.
    if (::lstat(path.c_str(), &st) != 0) return {};
    return fmt::format("{} {} {}.{} {}.{}", st.st_mode, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

Status SourceGuard::take(const std::string &root, const std::vector<std::string> &excluded) {
    std::lock_guard lock(mu_);
    root_ = root;
    excluded_ = excluded;
    status_.clear();
    // The walk does not report the root itself, and without its status a new entry directly in it
    // would go unnoticed.
    status_[root] = status_of(root);
    return walk_source_tree(root, excluded, [&](const std::string &path, bool) { status_[path] = status_of(path); });
}

std::vector<std::string> SourceGuard::written() {
    std::lock_guard lock(mu_);
    std::vector<std::string> found;
    auto note = [&](const std::string &path, const char *what) {
        found.push_back(fmt::format("'{}' ({})", fs::path(path).lexically_relative(root_).string(), what));
    };
    std::vector<std::string> changed_dirs;
    for (const auto &[path, before] : status_) {
        const std::string now = status_of(path);
        if (now == before) continue;
        std::error_code ec;
        if (fs::is_directory(path, ec) && !now.empty()) changed_dirs.push_back(path);
        else note(path, now.empty() ? "removed" : "changed");
    }
    // The entries of a changed directory that were not there before.
    for (const auto &dir : changed_dirs) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if (status_.count(path)) continue;
            if (!left_out_of_tree(root_, path, excluded_)) note(path, "new");
        }
    }
    // With 11 entries found, 8 are kept and a ninth string says "and 3 more".
    if (found.size() > kShown) {
        const std::size_t more = found.size() - kShown;
        found.resize(kShown);
        found.push_back(fmt::format("and {} more", more));
    }
    return found;
}

}  // namespace covrun
