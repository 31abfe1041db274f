/*
 * Turns the command line's build options into a UserBuild: the options are checked against each
 * other, the source directory is resolved, and the command is either taken as given or written for
 * a CMake project. The command and the program's path stay templates here, with {config}, {build}
 * and {src} still in them. Two functions fill them in: one puts paths in as they are, the other
 * follows the quoting of a shell command so that each path stays one word. Both rely on one table
 * of placeholder names, whose order their lists of values repeat.
 */
#include "tune/user_build.h"

#include "base/paths.h"
#include "run/process.h"
#include "run/shell_quote.h"
#include "tune/source_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// The index into this table also picks the value in substituted() and shell_substituted(), so
// their `values` arrays must keep the same order: "{build}" is found at 1, and values[1] is
// &build.
constexpr const char *kPlaceholders[] = {"{config}", "{build}", "{src}"};

// The placeholder at text[i], if any: its index in kPlaceholders.
std::optional<std::size_t> placeholder_at(const std::string &text, std::size_t i) {
    for (std::size_t k = 0; k < std::size(kPlaceholders); ++k)
        if (text.compare(i, std::char_traits<char>::length(kPlaceholders[k]), kPlaceholders[k]) == 0) return k;
    return std::nullopt;
}

// One word of a shell's, quoted for where it stands.
enum class Quoting { none, single, dquote };

// Bare, the value gets quotes of its own. Inside single quotes nothing can be escaped, so a quote
// closes them, adds an escaped one and opens them again: it's becomes it'\''s. Inside double
// quotes the four characters that stay special there get a backslash: a$b becomes a\$b.
std::string quoted_for(const std::string &value, Quoting q) {
    std::string r;
    switch (q) {
    case Quoting::none: return shell_quote(value);
    case Quoting::single:
        for (char c : value) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return r;
    case Quoting::dquote:
        for (char c : value) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') r += '\\';
            r += c;
        }
        return r;
    }
    return r;
}

}  // namespace

std::string substituted(const std::string &text, const std::string &config, const std::string &build,
                        const std::string &src) {
    const std::string *values[] = {&config, &build, &src};
    std::string r;
    // One pass from left to right, and what is put in is not scanned again: a path that itself
    // holds "{src}" comes out unchanged.
    for (std::size_t i = 0; i < text.size();) {
        if (const auto k = placeholder_at(text, i)) {
            r += *values[*k];
            i += std::char_traits<char>::length(kPlaceholders[*k]);
        } else {
            r += text[i++];
        }
    }
    return r;
}

std::string shell_substituted(const std::string &command, const std::string &config, const std::string &build,
                              const std::string &src) {
    const std::string *values[] = {&config, &build, &src};
    std::string r;
    // The quoting state at the current character, kept as a shell would keep it, since the same
    // path needs other escapes in each state. With src "/my dir", {src}/a becomes a quoted word
    // followed by /a, while "{src}/a" becomes "/my dir/a".
    Quoting q = Quoting::none;
    for (std::size_t i = 0; i < command.size();) {
        if (const auto k = placeholder_at(command, i)) {
            r += quoted_for(*values[*k], q);
            i += std::char_traits<char>::length(kPlaceholders[*k]);
            continue;
        }
        const char c = command[i++];
        r += c;
        // Within single quotes a backslash is an ordinary character, so the quote after it still
        // closes them. Elsewhere the next character is copied unseen, which also leaves \{src}
        // without a replacement.
        if (c == '\\' && q != Quoting::single && i < command.size()) {
            r += command[i++];  // an escaped character, never a quote
        } else if (c == '\'' && q != Quoting::dquote) {
            // A quote of one kind inside the other is plain text, hence the test of the state
            // before each toggle.
            q = q == Quoting::single ? Quoting::none : Quoting::single;
        } else if (c == '"' && q != Quoting::single) {
            q = q == Quoting::dquote ? Quoting::none : Quoting::dquote;
        }
    }
    return r;
}

const std::vector<std::string> &keyed_environment() {
    static const std::vector<std::string> names{"CC",       "CXX",      "FC",      "CFLAGS", "CXXFLAGS",
                                                "FFLAGS",   "CPPFLAGS", "LDFLAGS", "PATH"};
    return names;
}

std::string cmake_command(const std::string &cmake, const std::string &dir, const std::string &target,
                          const std::string &ccache, const UserBuildOptions &o) {
    // The header reaches every compile through the flags; the quotes belong
    // to the definition, the shell of the generated build takes the others.
    const std::string define = "-DCOVTUNE_CONFIG='\"{config}\"'";
    std::vector<std::string> configure{cmake, "-S", dir, "-B", "{build}", "--no-warn-unused-cli"};
    // Finds both spellings CMake accepts, -DCMAKE_BUILD_TYPE=Debug and the typed
    // -DCMAKE_BUILD_TYPE:STRING=Debug.
    const bool typed = std::any_of(o.cmake_args.begin(), o.cmake_args.end(), [](const std::string &a) {
        return a.rfind("-DCMAKE_BUILD_TYPE=", 0) == 0 || a.rfind("-DCMAKE_BUILD_TYPE:", 0) == 0;
    });
    if (!typed) configure.push_back("-DCMAKE_BUILD_TYPE=Release");
    // A program that finds its libraries by $ORIGIN still finds them once
    // its build directory is kept in the cache.
    configure.push_back("-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON");
    const struct {
        const char *language, *variable;
        const std::vector<std::string> *flags;
    } languages[] = {{"C", "CFLAGS", &o.cflags}, {"CXX", "CXXFLAGS", &o.cxxflags}, {"Fortran", "FFLAGS", &o.fflags}};
    for (const auto &l : languages) {
        // Given on the command line, CMAKE_<LANG>_FLAGS takes the place of
        // what CMake would take from the environment: that comes first.
        std::string flags = define;
        // Read when the command is written, not when it runs, so the flags become part of the
        // command's text. A variable set to nothing counts as unset.
        if (const char *env = std::getenv(l.variable); env && *env) flags = std::string(env) + " " + flags;
        // The C flags go to all three languages, and the language's own come after them. For C the
        // two lists are the same object, which the comparison of addresses detects so that they
        // are not added twice: with cflags -O2 and cxxflags -O3, C gets -O2 and C++ gets -O2 -O3.
        for (const auto &f : o.cflags) flags += " " + f;
        if (l.flags != &o.cflags)
            for (const auto &f : *l.flags) flags += " " + f;
        configure.push_back(fmt::format("-DCMAKE_{}_FLAGS={}", l.language, flags));
        if (!ccache.empty()) configure.push_back(fmt::format("-DCMAKE_{}_COMPILER_LAUNCHER=ccache", l.language));
    }
    // The caller's arguments come last because CMake lets a later -D of the same variable win over
    // an earlier one.
    configure.insert(configure.end(), o.cmake_args.begin(), o.cmake_args.end());
    // Only the configure step's standard output is dropped; its errors still show. A failed
    // configure stops the command there, with its own exit status.
    return fmt::format("{} >/dev/null && {}", shell_join(configure),
                       shell_join({cmake, "--build", "{build}", "--target", target}));
}

Outcome<UserBuild> user_build_of(const UserBuildOptions &o, const std::vector<std::string> &excluded) {
    if (!o.build.empty() && !o.cmake.empty()) return Error("give either --build COMMAND or --cmake DIR, not both");
    if (!o.cmake.empty() && o.target.empty()) return Error("--cmake DIR needs --target NAME, the program's target");
    if (o.cmake.empty() && !o.target.empty()) return Error("--target names the program's target of --cmake DIR");
    if (o.cmake.empty() && !o.cmake_args.empty()) return Error("--cmake-arg belongs to --cmake DIR");
    if (!o.build.empty() && o.program.empty()) return Error("--build COMMAND needs --program PATH, the program it makes");
    // Written as a negation so that a NaN, for which every comparison is false, is refused along
    // with zero and negative numbers.
    if (!(o.timeout_seconds > 0)) return Error("--build-timeout takes a number of seconds above 0");
    for (const auto &name : o.build_env)
        if (name.empty() || name.find('=') != std::string::npos)
            return Error(fmt::format("--build-env '{}': the name of an environment variable, without =", name));
    // Passed so that the file system queries report failure by their result instead of throwing: a
    // path that cannot be examined is reported like one that is no directory.
    std::error_code ec;
    UserBuild u;
    // The project named first: without --src it is the source tree too.
    if (!o.cmake.empty() && !fs::is_directory(o.cmake, ec))
        return Error(fmt::format("--cmake '{}' is not a directory", o.cmake));
    // --src comes first, then the CMake project, then the current directory.
    const std::string src = !o.src.empty() ? o.src : !o.cmake.empty() ? o.cmake : ".";
    if (!fs::is_directory(src, ec)) return Error(fmt::format("--src '{}' is not a directory", src));
    u.src = fs::weakly_canonical(fs::absolute(src, ec), ec).string();
    if (!o.cmake.empty()) {
        if (!fs::is_regular_file(fs::path(o.cmake) / "CMakeLists.txt", ec))
            return Error(fmt::format("--cmake '{}' holds no CMakeLists.txt", o.cmake));
        const auto cmake = find_on_path("cmake");
        if (!cmake) return Error("--cmake: no program 'cmake' on PATH");
        u.command = cmake_command(*cmake, fs::weakly_canonical(fs::absolute(o.cmake, ec), ec).string(), o.target,
                                  find_on_path("ccache") ? "ccache" : "", o);
        // Without --program the target's name is taken as the file's, at the top of the build
        // directory: target "app" gives "{build}/app".
        u.program = o.program.empty() ? "{build}/" + o.target : o.program;
    } else {
        u.command = o.build;
        u.program = o.program;
        // A command of the user's own has no launcher setting to fill in, so ccache is offered as
        // a directory of compiler names instead.
        u.ccache = ccache_compilers();
        u.copied = true;
    }
    u.env_names = keyed_environment();
    // A name already listed is not added again: --build-env CC changes nothing.
    for (const auto &name : o.build_env)
        if (std::find(u.env_names.begin(), u.env_names.end(), name) == u.env_names.end()) u.env_names.push_back(name);
    u.keep_files = o.keep_files;
    u.excluded = excluded;
    u.timeout_seconds = o.timeout_seconds;
    auto files = tree_files(u.src, excluded);
    if (!files) return files.error();
    u.files = std::move(*files);
    return u;
}

// Having ccache on PATH is not enough: a directory counts only if it holds a `cc`, and the first
// that does is returned.
std::string ccache_compilers() {
    std::error_code ec;
    if (!find_on_path("ccache")) return {};
    for (const char *dir : {"/usr/lib/ccache", "/usr/lib64/ccache"})
        if (fs::exists(fs::path(dir) / "cc", ec)) return dir;
    return {};
}

}  // namespace covrun
