/*
 * Collects the files a link depends on, in two passes over one list. The first takes whatever
 * existing file a compile or link flag may name; the second gathers the -L and -l words of the
 * link command, asks its driver for its own directories and looks each library up in them. Both
 * add through one helper, which makes paths absolute and drops repeats.
 */
#include "tune/link_inputs.h"

#include "run/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// Empty parts are dropped, so "a,,b" gives a and b, and empty text gives nothing.
std::vector<std::string> split_at(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::size_t p = 0;
    while (p <= text.size()) {
        std::size_t at = text.find(separator, p);
        if (at == std::string::npos) at = text.size();
        if (at > p) parts.push_back(text.substr(p, at - p));
        p = at + 1;
    }
    return parts;
}

// The paths a flag may name: the word itself, each part of -Wl,a,b, what
// follows an = (--version-script=FILE), and the file of -T FILE and @FILE.
std::vector<std::string> named_paths(const std::string &word) {
    // These are only guesses at paths: "-Wl,--version-script=v.map" yields
    // "--version-script=v.map" and "v.map", and link_inputs keeps the ones that are regular files.
    std::vector<std::string> parts{word};
    if (word.rfind("-Wl,", 0) == 0) parts = split_at(word.substr(4), ',');
    std::vector<std::string> paths;
    for (const auto &p : parts) {
        paths.push_back(p);
        if (const auto eq = p.find('='); eq != std::string::npos) paths.push_back(p.substr(eq + 1));
        if (p.size() > 2 && p.rfind("-T", 0) == 0) paths.push_back(p.substr(2));
        if (p.size() > 1 && p[0] == '@') paths.push_back(p.substr(1));
    }
    return paths;
}

// "libraries: =/a:/b" of -print-search-dirs.
std::vector<std::string> compiler_library_dirs(const std::string &compiler, const std::string &scratch_dir) {
    ProcessRequest req;
    req.program = compiler;
    req.args = {"-print-search-dirs"};
    req.work_dir = scratch_dir;
    req.env = {fmt::format("TMPDIR={}", scratch_dir)};
    req.timeout_seconds = 60;
    const ProcessResult r = run_process(req);
    // Without an answer from the compiler the search goes on with the -L directories alone.
    if (!r.ok()) return {};
    const std::string &text = r.out.bytes;
    const std::size_t at = text.find("libraries: =");
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('\n', at);
    // 12 is the length of "libraries: =": with that at 0 and the newline at 17, the 5 characters
    // "/a:/b" are split.
    return split_at(text.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12), ':');
}

}  // namespace

std::vector<std::string> link_inputs(const Toolchain &t, const std::string &scratch_dir) {
    std::vector<std::string> files;
    std::error_code ec;
    auto add = [&](const fs::path &p) {
        // Normalizing is by spelling only, so a symbolic link and its target count as two files.
        const std::string path = fs::absolute(p, ec).lexically_normal().string();
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    };
    for (const auto *flags : {&t.cflags, &t.ldflags})
        for (const auto &word : *flags)
            for (const auto &path : named_paths(word))
                if (!path.empty() && fs::is_regular_file(path, ec)) add(path);

    const LinkCommand link = link_command(t, {}, "");
    std::vector<std::string> dirs, libraries;
    bool only_static = false;
    for (std::size_t i = 0; i < link.args.size(); ++i) {
        const std::string &a = link.args[i];
        // The value may be joined to the flag or be the next word; taking the next word advances
        // i, so the loop does not read it again as a flag.
        auto value = [&](const char *flag) -> std::optional<std::string> {
            const std::size_t n = std::char_traits<char>::length(flag);
            if (a.rfind(flag, 0) != 0) return std::nullopt;
            if (a.size() > n) return a.substr(n);
            if (i + 1 < link.args.size()) return link.args[++i];
            return std::nullopt;
        };
        if (a == "-static") only_static = true;
        else if (auto dir = value("-L")) dirs.push_back(*dir);
        else if (auto name = value("-l")) libraries.push_back(*name);
    }
    // Libraries are looked up only after the whole line is read, so a -L or -static placed after a
    // -l still counts for it.
    const auto own = compiler_library_dirs(link.driver, scratch_dir);
    dirs.insert(dirs.end(), own.begin(), own.end());
    for (const auto &name : libraries) {
        std::vector<std::string> candidates;
        // -l:NAME asks for exactly that file name, without the lib prefix or a suffix.
        if (name[0] == ':') candidates = {name.substr(1)};
        else if (only_static) candidates = {"lib" + name + ".a"};
        else candidates = {"lib" + name + ".so", "lib" + name + ".a"};
        // What the linker takes: the first directory that has one.
        bool found = false;
        for (const auto &dir : dirs) {
            // The shared library wins only within one directory: an archive in an earlier
            // directory comes before a .so in a later one. A library found nowhere adds nothing.
            for (const auto &c : candidates)
                if (fs::is_regular_file(fs::path(dir) / c, ec)) {
                    add(fs::path(dir) / c);
                    found = true;
                    break;
                }
            if (found) break;
        }
    }
    return files;
}

}  // namespace covrun
