#include "tune/user_build.h"

#include "base/paths.h"
#include "run/process.h"
#include "run/shell_quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

std::string substituted(const std::string &text, const std::string &config, const std::string &build,
                        const std::string &src) {
    std::string r;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto &[name, value] : {std::pair<const char *, const std::string *>{"{config}", &config},
                                          {"{build}", &build},
                                          {"{src}", &src}})
            if (text.compare(i, std::char_traits<char>::length(name), name) == 0) {
                r += *value;
                i += std::char_traits<char>::length(name);
                replaced = true;
                break;
            }
        if (!replaced) r += text[i++];
    }
    return r;
}

namespace {

bool under(const fs::path &path, const fs::path &dir) {
    return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

// git ls-files, NUL-separated; nothing when `src` is no work tree.
std::optional<std::vector<std::string>> git_files(const std::string &src) {
    const auto git = find_on_path("git");
    if (!git) return std::nullopt;
    ProcessRequest req;
    req.program = *git;
    req.args = {"-C", src, "ls-files", "-z", "--cached", "--others", "--exclude-standard", "--full-name"};
    req.work_dir = src;
    req.timeout_seconds = 120;
    const ProcessResult r = run_process(req);
    if (!r.ok() || r.out.cut) return std::nullopt;
    ProcessRequest top = req;
    top.args = {"-C", src, "rev-parse", "--show-toplevel"};
    const ProcessResult t = run_process(top);
    if (!t.ok()) return std::nullopt;
    std::string root = t.out.bytes;
    while (!root.empty() && (root.back() == '\n' || root.back() == '\r')) root.pop_back();
    std::vector<std::string> files;
    const std::string &out = r.out.bytes;
    for (std::size_t p = 0; p < out.size();) {
        std::size_t end = out.find('\0', p);
        if (end == std::string::npos) end = out.size();
        if (end > p) files.push_back((fs::path(root) / out.substr(p, end - p)).string());
        p = end + 1;
    }
    return files;
}

}  // namespace

Outcome<std::vector<std::string>> tree_files(const std::string &src, const std::vector<std::string> &excluded) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(src, ec);
    if (ec || !fs::is_directory(root, ec)) return Error(fmt::format("--src '{}' is not a directory", src));
    std::vector<fs::path> skip;
    // Not one that holds the tree itself: an annotated copy lies in the cache.
    for (const auto &e : excluded)
        if (!e.empty())
            if (fs::path dir = fs::weakly_canonical(e, ec); !under(root, dir)) skip.push_back(std::move(dir));
    auto skipped = [&](const fs::path &p) {
        for (const auto &s : skip)
            if (under(p, s)) return true;
        // covrun's working directories (covrun.XXXXXX), this search's among them.
        for (const auto &part : p.lexically_relative(root))
            if (part.string().size() == 13 && part.string().rfind("covrun.", 0) == 0) return true;
        return false;
    };
    std::vector<std::string> files;
    // Listed by git when it is a work tree (a listing larger than covrun
    // keeps of a program's output is walked instead).
    if (auto listed = git_files(root.string())) {
        for (const auto &f : *listed) {
            const fs::path p = fs::weakly_canonical(f, ec);
            if (under(p, root) && !skipped(p) && fs::is_regular_file(p, ec)) files.push_back(p.string());
        }
    } else {
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
        if (ec) return Error(fmt::format("cannot list '{}': {}", src, ec.message()));
        for (; it != end; it.increment(ec)) {
            if (ec) return Error(fmt::format("cannot list '{}': {}", src, ec.message()));
            const fs::path p = it->path();
            if (it->is_directory(ec)) {
                if (p.filename() == ".git" || skipped(p) || fs::exists(p / "CMakeCache.txt", ec)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec) && !skipped(p)) files.push_back(p.string());
        }
    }
    std::sort(files.begin(), files.end());
    // The same test for a git work tree: an in-tree CMake build directory
    // that git has not been told to ignore.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const std::string &f) {
                                   for (fs::path d = fs::path(f).parent_path(); under(d, root) && d != root;
                                        d = d.parent_path())
                                       if (fs::exists(d / "CMakeCache.txt", ec)) return true;
                                   return false;
                               }),
                files.end());
    return files;
}

std::string cmake_command(const std::string &cmake, const std::string &dir, const std::string &target,
                          const std::string &ccache) {
    // The header reaches every compile through the flags; the quotes belong
    // to the definition, the shell of the generated build takes the others.
    const std::string define = "-DCOVTUNE_CONFIG='\"{config}\"'";
    std::vector<std::string> configure{cmake, "-S", dir, "-B", "{build}", "--no-warn-unused-cli",
                                       "-DCMAKE_BUILD_TYPE=Release"};
    for (const char *language : {"C", "CXX", "Fortran"}) {
        configure.push_back(fmt::format("-DCMAKE_{}_FLAGS={}", language, define));
        if (!ccache.empty()) configure.push_back(fmt::format("-DCMAKE_{}_COMPILER_LAUNCHER=ccache", language));
    }
    return fmt::format("{} >/dev/null && {}", shell_join(configure),
                       shell_join({cmake, "--build", "{build}", "--target", target}));
}

Outcome<UserBuild> user_build_of(const UserBuildOptions &o, const std::vector<std::string> &excluded) {
    if (!o.build.empty() && !o.cmake.empty()) return Error("give either --build COMMAND or --cmake DIR, not both");
    if (!o.cmake.empty() && o.target.empty()) return Error("--cmake DIR needs --target NAME, the program's target");
    if (o.cmake.empty() && !o.target.empty()) return Error("--target names the program's target of --cmake DIR");
    if (!o.build.empty() && o.program.empty()) return Error("--build COMMAND needs --program PATH, the program it makes");
    std::error_code ec;
    UserBuild u;
    const std::string src = !o.src.empty() ? o.src : !o.cmake.empty() ? o.cmake : ".";
    if (!fs::is_directory(src, ec)) return Error(fmt::format("--src '{}' is not a directory", src));
    u.src = fs::weakly_canonical(fs::absolute(src, ec), ec).string();
    if (!o.cmake.empty()) {
        if (!fs::is_regular_file(fs::path(o.cmake) / "CMakeLists.txt", ec))
            return Error(fmt::format("--cmake '{}' holds no CMakeLists.txt", o.cmake));
        const auto cmake = find_on_path("cmake");
        if (!cmake) return Error("--cmake: no program 'cmake' on PATH");
        u.command = cmake_command(*cmake, fs::weakly_canonical(fs::absolute(o.cmake, ec), ec).string(), o.target,
                                  find_on_path("ccache") ? "ccache" : "");
        u.program = o.program.empty() ? "{build}/" + o.target : o.program;
    } else {
        u.command = o.build;
        u.program = o.program;
        u.ccache = ccache_compilers();
    }
    auto files = tree_files(u.src, excluded);
    if (!files) return files.error();
    u.files = std::move(*files);
    return u;
}

std::string ccache_compilers() {
    std::error_code ec;
    if (!find_on_path("ccache")) return {};
    for (const char *dir : {"/usr/lib/ccache", "/usr/lib64/ccache"})
        if (fs::exists(fs::path(dir) / "cc", ec)) return dir;
    return {};
}

}  // namespace covrun
