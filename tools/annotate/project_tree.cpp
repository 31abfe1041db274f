/*
 * Walks a directory tree once and sorts what it finds into entries to copy, sources to annotate
 * and special files to skip. Pruned directories are neither recorded nor entered. An excluded file
 * loses its place among the sources but stays an entry, so the copy still holds it.
 */
#include "project_tree.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>

namespace annotate {

namespace fs = std::filesystem;

bool is_c_or_cxx(const std::string &path) {
    static const char *const kinds[] = {".c", ".h", ".cc", ".cpp", ".cxx", ".C", ".hpp", ".hh", ".hxx", ".H"};
    // Compared with case: .C and .H are in the list, but x.CPP does not match.
    const std::string ext = fs::path(path).extension().string();
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char *k) { return ext == k; });
}

bool excluded(const std::string &relative, const std::vector<std::string> &globs) {
    fs::path prefix;
    for (const auto &part : fs::path(relative)) {
        // For src/lib/a.c the globs are tried on src, src/lib and src/lib/a.c, and on each name
        // alone, so a match on lib excludes what lies below it.
        prefix /= part;
        for (const auto &g : globs)
            if (::fnmatch(g.c_str(), prefix.c_str(), 0) == 0 || ::fnmatch(g.c_str(), part.c_str(), 0) == 0)
                return true;
    }
    return false;
}

namespace {

bool left_out(const fs::path &dir) {
    std::error_code ec;
    const std::string name = dir.filename().string();
    // 13 is the 7 characters of "covrun." and six more.
    return name == ".git" || (name.size() == 13 && name.rfind("covrun.", 0) == 0) ||
           fs::exists(dir / "CMakeCache.txt", ec) || fs::exists(dir / "compile_commands.json", ec);
}

}  // namespace

std::optional<std::string> read_tree(const std::string &dir, const std::vector<std::string> &globs, ProjectTree &tree,
                                     bool (*is_source)(const std::string &)) {
    std::error_code ec;
    const fs::path root = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(root, ec)) return "'" + dir + "' is not a directory";
    tree.root = root.string();
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        const std::string relative = p.lexically_relative(root).string();
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(status)) {
            if (left_out(p)) {
                // Without this call the walk would still enter the directory, as continue only
                // skips its own entry.
                it.disable_recursion_pending();
                continue;
            }
        } else if (fs::is_regular_file(status)) {
            if (is_source(relative) && !excluded(relative, globs)) tree.sources.push_back(p.string());
        } else if (!fs::is_symlink(status)) {
            tree.skipped.push_back(relative);
            continue;
        }
        tree.entries.push_back(relative);
    }
    if (ec) return "cannot read the tree '" + dir + "': " + ec.message();
    // A directory's path is a prefix of its contents' paths and so sorts before them, as the
    // copying needs. The order also no longer depends on the file system.
    std::sort(tree.entries.begin(), tree.entries.end());
    std::sort(tree.sources.begin(), tree.sources.end());
    return std::nullopt;
}

}  // namespace annotate
