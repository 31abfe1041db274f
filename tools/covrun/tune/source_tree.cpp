/*
 * Decides which entries belong to a source tree. tree_files() resolves the root, asks git what it
 * tracks and collects, through walk_source_tree(), the regular files that are tracked or are no
 * build products. left_out_of_tree() answers for a single path what the walk settles by not
 * descending, so the two have to keep the same skipping rules.
 */
#include "tune/source_tree.h"

#include "base/paths.h"
#include "run/process.h"
#include "tune/build_products.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace covrun {

namespace fs = std::filesystem;

namespace {

bool under(const fs::path &path, const fs::path &dir) {
    // Compares whole components, not characters: /a/bc is not under /a/b, while a directory is
    // under itself. Both paths need the same form, as no link or ".." is resolved here.
    return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

// What `excluded` keeps out of the tree at `root`: never a directory that
// holds the tree itself, as the build cache holds an annotated copy.
std::vector<fs::path> exclusions(const fs::path &root, const std::vector<std::string> &excluded) {
    std::error_code ec;
    std::vector<fs::path> skip;
    for (const auto &e : excluded)
        if (!e.empty())
            if (fs::path dir = fs::weakly_canonical(fs::absolute(e, ec), ec); !under(root, dir)) skip.push_back(std::move(dir));
    return skip;
}

// The files git tracks under `src`, absolute; nothing when it is no work tree.
std::set<std::string> tracked_files(const std::string &src) {
    const auto git = find_on_path("git");
    // Without git, or outside a work tree, the set is empty and tree_files() goes by
    // build_product() alone.
    if (!git) return {};
    ProcessRequest req;
    req.program = *git;
    req.args = {"-C", src, "ls-files", "-z", "--cached", "--full-name"};
    req.work_dir = src;
    req.timeout_seconds = 120;
    req.output_kept = SIZE_MAX;
    req.measured = false;
    const ProcessResult r = run_process(req);
    if (!r.ok()) return {};
    // With --full-name git gives names relative to the top of the work tree, not to `src`, so the
    // top is needed to make them absolute.
    ProcessRequest top = req;
    top.args = {"-C", src, "rev-parse", "--show-toplevel"};
    const ProcessResult t = run_process(top);
    if (!t.ok()) return {};
    std::string root = t.out.bytes;
    while (!root.empty() && (root.back() == '\n' || root.back() == '\r')) root.pop_back();
    std::set<std::string> files;
    std::error_code ec;
    const std::string &out = r.out.bytes;
    // With -z a NUL ends each name, so spaces and newlines in names do no harm. For "a\0b\0" p
    // goes 0, 2, 4 and the loop ends.
    for (std::size_t p = 0; p < out.size();) {
        std::size_t end = out.find('\0', p);
        if (end == std::string::npos) end = out.size();
        if (end > p) files.insert(fs::weakly_canonical(fs::path(root) / out.substr(p, end - p), ec).string());
        p = end + 1;
    }
    return files;
}

}  // namespace

bool left_out_of_tree(const std::string &root, const std::string &path, const std::vector<std::string> &excluded) {
    std::error_code ec;
    const fs::path p(path);
    for (const auto &dir : exclusions(root, excluded))
        if (under(p, dir)) return true;
    // Climbs from the path towards the root but never tests the root itself: a root that holds
    // CMakeCache.txt or is named like a working directory is still walked.
    for (fs::path d = p; under(d, root) && d != fs::path(root); d = d.parent_path()) {
        // covrun's working directories (covrun.XXXXXX), this search's among them.
        const std::string name = d.filename().string();
        if (name == ".git" || (name.size() == 13 && name.rfind("covrun.", 0) == 0)) return true;
        if (fs::is_directory(d, ec) && fs::exists(d / "CMakeCache.txt", ec)) return true;
    }
    return false;
}

Status walk_source_tree(const std::string &root, const std::vector<std::string> &excluded,
                        const std::function<void(const std::string &path, bool regular)> &entry) {
    std::error_code ec;
    const std::vector<fs::path> skip = exclusions(root, excluded);
    auto skipped = [&](const fs::path &p) {
        for (const auto &s : skip)
            if (under(p, s)) return true;
        const std::string name = p.filename().string();
        return name == ".git" || (name.size() == 13 && name.rfind("covrun.", 0) == 0);
    };
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) return Error(fmt::format("cannot list '{}': {}", root, ec.message()));
    for (; it != end; it.increment(ec)) {
        if (ec) return Error(fmt::format("cannot list '{}': {}", root, ec.message()));
        const fs::path p = it->path();
        // The link's own status: a link to a directory is no directory here, and the iterator does
        // not follow it either.
        const bool directory = fs::is_directory(it->symlink_status(ec));
        if (skipped(p) || (directory && fs::exists(p / "CMakeCache.txt", ec))) {
            // Nothing below a skipped directory is visited, which is why skipped() need look at no
            // name but the entry's own.
            if (directory) it.disable_recursion_pending();
            continue;
        }
        // This status follows links, so a link to a regular file counts as regular.
        entry(p.string(), fs::is_regular_file(it->status(ec)));
    }
    return done();
}

Outcome<std::vector<std::string>> tree_files(const std::string &src, const std::vector<std::string> &excluded) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(src, ec), ec);
    if (ec || !fs::is_directory(root, ec)) return Error(fmt::format("--src '{}' is not a directory", src));
    const std::set<std::string> tracked = tracked_files(root.string());
    std::vector<std::string> files;
    const Status walked = walk_source_tree(root.string(), excluded, [&](const std::string &path, bool regular) {
        // Being tracked outweighs looking like a build product.
        if (regular && (tracked.count(path) || !build_product(path))) files.push_back(path);
    });
    if (!walked) return walked.error();
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace covrun
