/*
 * Checks paths before use: whether a directory or output file can be written, whether two names
 * lead to one file, and where a program lies on PATH. The checks create and change nothing; they
 * report the first obstacle met. Telling files apart rests on a key made for each path, by inode
 * when the file exists and by resolved path when it does not.
 */
#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

Status check_directory(const std::string &path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (!fs::exists(st)) return Error("no such directory");
    if (!fs::is_directory(st)) return Error("not a directory");
    // Making a file in a directory takes both write and search permission.
    if (::access(path.c_str(), W_OK | X_OK) != 0) return Error(std::string("the directory is not writable: ") +
                                                                 std::strerror(errno));
    return done();
}

Status check_output_file(const std::string &path) {
    if (path.empty()) return Error("no file name");
    std::error_code ec;
    if (fs::is_directory(path, ec)) return Error("is a directory");
    const fs::path parent = fs::path(path).parent_path();
    // A bare name such as "r.json" has no parent path; its directory is the current one.
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    const auto st = fs::status(dir, ec);
    if (!fs::exists(st)) return Error("the directory does not exist");
    if (!fs::is_directory(st)) return Error("'" + dir + "' is not a directory");
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return Error("the directory is not writable: " + std::string(std::strerror(errno)));
    // A file that is not there yet passes, since the directory test above already covers creating
    // it.
    if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0)
        return Error(std::string("the file is not writable: ") + std::strerror(errno));
    return done();
}

namespace {

// What identifies the file a path leads to.
std::string file_key(const std::string &path) {
    // stat follows links, so a link and its target, or two hard links, give the same key. The
    // words "inode" and "path" keep the two kinds of key from ever matching each other.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // Not there yet: a dangling link still says where the file would go.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // Each hop replaces a link by its target, a relative target being taken from the link's own
    // directory. The bound of 40 ends links that form a circle.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    // Resolves the part of the path that exists and tidies the rest, so "./x" and "x" agree.
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return "path " + (ec ? p.lexically_normal() : canonical).string();
}

}  // namespace

// Inputs go into the list first, so an index below first_output marks an input and picks the
// message. Inputs are not compared with each other: naming one twice is allowed.
Status check_distinct_files(const std::vector<NamedPath> &outputs, const std::vector<NamedPath> &inputs) {
    std::vector<std::pair<std::string, const NamedPath *>> seen;
    for (const NamedPath &in : inputs)
        if (!in.path.empty()) seen.emplace_back(file_key(in.path), &in);
    const std::size_t first_output = seen.size();
    for (const NamedPath &out : outputs) {
        if (out.path.empty() || is_standard_output(out.path)) continue;
        const std::string key = file_key(out.path);
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].first == key)
                return Error(i < first_output
                                 ? out.what + " is " + seen[i].second->what + ": an output never replaces an input"
                                 : seen[i].second->what + " and " + out.what + " are the same file");
        seen.emplace_back(key, &out);
    }
    return done();
}

std::optional<std::string> find_on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string dirs = path;
    // The bound includes dirs.size() so that an empty last entry is seen: for "/bin:" the second
    // round starts at 5, the string's length. An empty entry means the current directory.
    for (std::size_t p = 0; p <= dirs.size();) {
        std::size_t colon = dirs.find(':', p);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string dir = colon > p ? dirs.substr(p, colon - p) : std::string(".");
        const std::string candidate = dir + "/" + name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        p = colon + 1;
    }
    return std::nullopt;
}

}  // namespace covrun
