/*
 * Builds the annotated copy of a tree in a scratch directory, then swaps it in by renaming. The
 * target is checked first, by the same function that the caller can use before parsing. The
 * scratch directory is filled in three steps that must keep their order: the tree's entries as
 * they are, the annotated texts over them, and the manifest. That manifest is also what lets a
 * later run recognize the directory as a copy it may replace.
 */
#include "project_copy.h"

#include "annotation_manifest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace annotate {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /a/bc is not under /a/b, while /a/b/c is. A path counts as
// under itself, which makes the tree's own root an invalid target.
bool under(const fs::path &path, const fs::path &dir) {
    return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

// -o as an absolute path without a trailing separator, so that what is
// made beside it is beside it.
fs::path target_of(const std::string &out) {
    std::error_code ec;
    // The target need not exist yet: symlinks are resolved in the part that does, so that the
    // comparison with the canonical root holds.
    fs::path target = fs::weakly_canonical(fs::absolute(out, ec), ec);
    if (target.filename().empty()) target = target.parent_path();
    return target;
}

// The whole copy, into `scratch`.
std::optional<std::string> fill(const ProjectTree &tree, const SourceSet &sources, const std::vector<std::string> &texts,
                                const std::vector<Group> &groups, const fs::path &scratch) {
    std::error_code ec;
    if (!fs::create_directory(scratch, ec)) return "cannot make '" + scratch.string() + "': " + ec.message();
    // The entries are sorted with a directory before what it holds, so each parent exists by the
    // time its contents are copied.
    for (const auto &relative : tree.entries) {
        const fs::path from = fs::path(tree.root) / relative, to = scratch / relative;
        // symlink_status looks at the link itself. Following it would copy what it points to in
        // place of the link.
        const fs::file_status status = fs::symlink_status(from, ec);
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(from, ec);
            if (!ec) fs::create_symlink(target, to, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(to, ec);
            if (!ec) fs::permissions(to, status.permissions(), ec);
        } else {
            fs::copy_file(from, to, ec);
        }
        if (ec) return "cannot copy '" + from.string() + "' to '" + to.string() + "': " + ec.message();
    }
    for (std::size_t i = 0; i < sources.files.size(); ++i) {
        const fs::path to = scratch / fs::path(sources.files[i]).lexically_relative(tree.root);
        // A read-only source is written all the same, and keeps its mode.
        const fs::perms mode = fs::status(to, ec).permissions();
        fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, ec);
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << texts[i];
        out.close();
        // Tested after close(), which flushes the buffer: a write that fails only there is caught
        // too.
        if (!out) return "cannot write '" + to.string() + "'";
        fs::permissions(to, mode, ec);
    }
    return write_manifest(sources, tree.root, groups, scratch.string());
}

}  // namespace

std::optional<std::string> check_copy_target(const ProjectTree &tree, const std::string &out) {
    std::error_code ec;
    const fs::path target = target_of(out);
    const fs::path root = tree.root;
    if (under(target, root))
        return "-o '" + out + "' lies inside the tree '" + tree.root + "', which the copy would then hold: choose a "
               "directory outside it";
    if (under(root, target))
        return "the tree '" + tree.root + "' lies inside -o '" + out + "': choose a directory outside it";
    if (!fs::exists(target, ec)) return std::nullopt;
    if (!fs::is_directory(target, ec)) return "-o '" + out + "' is not a directory";
    if (!fs::is_empty(target, ec) && !fs::exists(target / kManifestName, ec))
        return "-o '" + out + "' holds files and is no annotated copy (it has no " + kManifestName +
               "): choose a new directory";
    return std::nullopt;
}

std::optional<std::string> write_copy(const ProjectTree &tree, const SourceSet &sources,
                                      const std::vector<std::string> &texts, const std::vector<Group> &groups,
                                      const std::string &out) {
    // Checked again, as the target may have changed since a check made before parsing.
    if (auto fault = check_copy_target(tree, out)) return fault;
    std::error_code ec;
    const fs::path target = target_of(out);
    fs::create_directories(target.parent_path(), ec);
    const std::string pid = std::to_string(::getpid());
    // Both names are siblings of the target, so that the renames stay within one parent directory.
    // With process id 42, /x/out gives /x/out.annotate-42 and /x/out.replaced-42, and two runs at
    // once do not share a scratch directory.
    const fs::path scratch = target.string() + ".annotate-" + pid, old = target.string() + ".replaced-" + pid;
    if (auto fault = fill(tree, sources, texts, groups, scratch)) {
        fs::remove_all(scratch, ec);
        return fault;
    }
    // An earlier copy goes only once the new one is whole.
    const bool replacing = fs::exists(target, ec);
    if (replacing) fs::rename(target, old, ec);
    if (!ec) fs::rename(scratch, target, ec);
    if (ec) {
        // Kept before the cleanup below, whose calls overwrite ec.
        const std::string why = ec.message();
        // The earlier copy was moved away but the new one did not arrive: the earlier one goes
        // back to its place.
        if (replacing && !fs::exists(target)) fs::rename(old, target, ec);
        fs::remove_all(scratch, ec);
        return "cannot put the copy in '" + out + "': " + why;
    }
    if (replacing) fs::remove_all(old, ec);
    return std::nullopt;
}

}  // namespace annotate
