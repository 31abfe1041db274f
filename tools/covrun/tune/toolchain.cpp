/*
 * Builds the argument lists that turn tunable sources into a program, without running a compiler
 * itself. The extension of each source gives its language, which picks both its compiler and its
 * flags; one common set of flags starts the listing, preprocessing and compile commands, so that
 * they agree. A Toolchain must hold its sources before its compilers are looked up, and the
 * compilers must be found before the link command takes its driver from them. The last part
 * locates the sources and headers of such builds from where the running executable lies.
 */
#include "tune/toolchain.h"

#include "base/paths.h"
#include "run/suite.h"

#include "tune_build_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

// Case counts: "x.c" is C, "x.C" is C++ and "x.CPP" is an error. Only the name is looked at, so
// the file need not exist.
Outcome<Language> language_of(const std::string &path) {
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".c") return Language::c;
    if (ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".C" || ext == ".c++") return Language::cxx;
    if (ext == ".f90" || ext == ".F90" || ext == ".f" || ext == ".F" || ext == ".f95" || ext == ".F95")
        return Language::fortran;
    return Error(fmt::format("'{}': the language is told by the extension: .c (C); .cpp, .cc, .cxx, .C, .c++ (C++); "
                             ".F90, .f90, .F95, .f95, .F, .f (Fortran)",
                             path));
}

const char *language_name(Language language) {
    switch (language) {
    case Language::c: return "C";
    case Language::cxx: return "C++";
    case Language::fortran: break;
    }
    return "Fortran";
}

// The result refers into `t`, so it must not outlive it or be taken from a temporary.
const std::string &compiler_of(const Toolchain &t, Language language) {
    switch (language) {
    case Language::c: return t.cc;
    case Language::cxx: return t.cxx;
    case Language::fortran: break;
    }
    return t.fc;
}

// An extension that language_of refuses counts as C here, so a caller that must report it has to
// ask language_of first.
Language source_language(const std::string &path) {
    const auto language = language_of(path);
    return language ? *language : Language::c;
}

namespace {

// Everything but the output and what is linked.
std::vector<std::string> compile_flags(const Toolchain &t, Language language) {
    std::vector<std::string> a;
    // The library's arithmetic rules: one rounding per operation, in SSE2
    // registers for float and double (fp_discipline.h refuses anything else).
    switch (language) {
    case Language::c: a = {"-std=c11", "-O2", "-ffp-contract=off", "-fno-fast-math", "-mfpmath=sse", "-msse2"}; break;
    case Language::cxx:
        a = {"-std=c++20", t.family ? "-O3" : "-O2", "-ffp-contract=off", "-fno-fast-math", "-mfpmath=sse", "-msse2"};
        if (t.family) a.insert(a.end(), {"-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics"});
        break;
    case Language::fortran:
        // A configured COVTUNE_K is some 50 characters longer than its use:
        // without these a line that fits 132 (free form) or 72 columns
        // (fixed form) as written would not once expanded.
        a = {"-cpp", "-O2", "-ffp-contract=off", "-ffree-line-length-none", "-ffixed-line-length-none"};
        break;
    }
    for (const auto &dir : t.include_dirs) a.push_back("-I" + dir);
    // The caller's flags follow the fixed ones because GCC lets the last of conflicting options
    // win: "-O1" in cflags overrides the "-O2" above, and cxxflags or fflags override cflags for
    // their own language.
    a.insert(a.end(), t.cflags.begin(), t.cflags.end());
    if (language == Language::cxx) a.insert(a.end(), t.cxxflags.begin(), t.cxxflags.end());
    if (language == Language::fortran) a.insert(a.end(), t.fflags.begin(), t.fflags.end());
    return a;
}

}  // namespace

// Keeps the order of first appearance: a.cpp, b.c, c.cpp gives C++, then C.
std::vector<Language> languages_of(const Toolchain &t) {
    std::vector<Language> r;
    for (const auto &s : t.sources)
        if (std::find(r.begin(), r.end(), source_language(s)) == r.end()) r.push_back(source_language(s));
    return r;
}

Status find_compilers(Toolchain &t, const std::string &cc, const std::string &cxx, const std::string &fc) {
    for (const Language l : languages_of(t)) {
        // Only languages in use are looked up, so C sources build on a machine without a Fortran
        // compiler. The first failure ends the search, its error marked with the option that names
        // that compiler.
        const auto found = find_program(l == Language::c ? cc : l == Language::cxx ? cxx : fc);
        if (!found) return found.error().within(l == Language::c ? "--cc" : l == Language::cxx ? "--cxx" : "--fc");
        (l == Language::c ? t.cc : l == Language::cxx ? t.cxx : t.fc) = *found;
    }
    return done();
}

std::vector<std::string> listing_args(const Toolchain &t, const std::string &source) {
    std::vector<std::string> a = compile_flags(t, source_language(source));
    // With -E and no -o the preprocessed text goes to standard output.
    a.insert(a.end(), {"-E", "-DCOVTUNE_LIST", source});
    return a;
}

std::vector<std::string> compile_args(const Toolchain &t, const std::string &source, const std::string &header,
                                      const std::string &object, const std::string &depfile, std::optional<int> reps,
                                      const std::string &scratch_dir) {
    const Language language = source_language(source);
    std::vector<std::string> a = compile_flags(t, language);
    if (language == Language::fortran) a.push_back("-J" + scratch_dir);
    // The quotes belong to the definition: #include COVTUNE_CONFIG.
    a.push_back("-DCOVTUNE_CONFIG=\"" + header + "\"");
    // Without `reps` the macro stays undefined, which is not the same as setting it to 0.
    if (reps) a.push_back(fmt::format("-DCOVTUNE_REPS={}", *reps));
    // The compiler's own account of what it read (gfortran's includes the
    // files of INCLUDE lines), for the build cache.
    a.insert(a.end(), {"-MD", "-MF", depfile, "-c", source, "-o", object});
    return a;
}

std::vector<std::string> preprocess_args(const Toolchain &t, const std::string &source, const std::string &header,
                                         const std::string &output, const std::string &depfile, std::optional<int> reps) {
    // Starting from the compile's own arguments keeps macros and include directories the same in
    // both. The replacement below counts on the last four words being -c, source, -o, object; it
    // looks only there, so a "-c" among the caller's flags is left alone. A change to that ending
    // must be made in both functions.
    std::vector<std::string> a = compile_args(t, source, header, output, depfile, reps, "");
    // "-c SOURCE -o OUTPUT" last: the preprocessor stops where the compile would begin.
    *std::find(a.end() - 4, a.end(), "-c") = "-E";
    return a;
}

LinkCommand link_command(const Toolchain &t, const std::vector<std::string> &objects, const std::string &output) {
    const auto languages = languages_of(t);
    auto uses = [&](Language l) { return std::find(languages.begin(), languages.end(), l) != languages.end(); };
    LinkCommand c;
    // One Fortran source is enough to make its compiler the driver, since each driver links the
    // runtime of its own language unasked.
    const Language driver = uses(Language::fortran) ? Language::fortran : uses(Language::cxx) ? Language::cxx : Language::c;
    c.driver = compiler_of(t, driver);
    c.args = {"-o", output};
    // It acts on the shared libraries named after it, so it has to come before them.
    if (t.family) c.args.push_back("-Wl,--as-needed");
    c.args.insert(c.args.end(), objects.begin(), objects.end());
    // Objects named in --ldflags next, since the linker takes an object
    // whole wherever it stands, but takes from an archive or library only
    // what the files before it need; the rest in the order given.
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < t.ldflags.size(); ++i) {
        const std::string &w = t.ldflags[i];
        // The word after one of these options is its argument and must stay right behind it, even
        // when it ends in .o. For example "-lfoo x.o -Xlinker y.o" moves x.o up to the sources'
        // objects and leaves "-lfoo -Xlinker y.o" in `rest`.
        const bool argument = i > 0 && (t.ldflags[i - 1] == "-Xlinker" || t.ldflags[i - 1] == "-T" ||
                                        t.ldflags[i - 1] == "-L" || t.ldflags[i - 1] == "-l");
        (!argument && w[0] != '-' && fs::path(w).extension() == ".o" ? c.args : rest).push_back(w);
    }
    c.args.insert(c.args.end(), rest.begin(), rest.end());
    if (!t.lib_dir.empty()) c.args.push_back("-L" + t.lib_dir);
    c.args.push_back("-llog");
    // The C++ compiler adds its standard library itself when it drives the link; the Fortran one
    // does not.
    if (driver == Language::fortran && uses(Language::cxx)) c.args.push_back("-lstdc++");
    // Last, so that whatever stands before it can take mathematical functions from it.
    c.args.push_back("-lm");
    return c;
}

Outcome<std::string> find_program(const std::string &name) {
    std::error_code ec;
    // A slash means a path, relative to the working directory, and PATH is not searched. The
    // result is absolute, so a command run from another directory still finds it.
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return fs::absolute(name, ec).string();
        return Error(fmt::format("'{}' is not an executable program", name));
    }
    if (const auto found = find_on_path(name)) return fs::absolute(*found, ec).string();
    return Error(fmt::format("no program '{}' on PATH", name));
}

// Quotes and backslashes have no meaning here: "-DA='x y'" becomes the two words "-DA='x" and
// "y'".
std::vector<std::string> split_flags(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can hold.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is emptied before the next word.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

namespace {

// Empty items are dropped: in "a;;b" the separators at 1 and 2 enclose nothing, so the result is a
// and b. The end of the text closes the last item and takes `p` past the size, which ends the
// loop.
std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> r;
    std::size_t p = 0;
    while (p <= text.size()) {
        std::size_t semi = text.find(';', p);
        if (semi == std::string::npos) semi = text.size();
        if (semi > p) r.push_back(text.substr(p, semi - p));
        p = semi + 1;
    }
    return r;
}

// Compares the directories themselves, not their spelling, so symbolic links do not matter; a path
// that cannot be examined gives false instead of an exception.
bool same_directory(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

Outcome<TuneTree> find_tune_tree() {
    const auto exe = executable_path();
    if (!exe) return exe.error();
    const fs::path here = fs::path(*exe).parent_path();
    std::error_code ec;
    // The build tree's paths are fixed at compile time, so they are used only when the executable
    // still runs from there and the source directory still exists. Otherwise the installation
    // layout is tried.
    if (same_directory(here, fs::path(COVRUN_TREE_BINARY_DIR) / "tools" / "covrun") &&
        fs::exists(fs::path(COVRUN_TREE_TUNE_DIR), ec)) {
        TuneTree t;
        t.family_dir = COVRUN_TREE_TUNE_DIR;
        t.family_includes = split_list(COVRUN_TREE_FAMILY_INCLUDE_DIRS);
        t.program_includes = split_list(COVRUN_TREE_PROGRAM_INCLUDE_DIRS);
        return t;
    }
    const fs::path share = here / ".." / "share" / "covlog" / "tune";
    const fs::path include = here / ".." / "include";
    if (fs::exists(share, ec) && fs::exists(include / "covtune.h", ec)) {
        TuneTree t;
        // Resolves the "..": an executable in /opt/x/bin gives /opt/x/share/covlog/tune.
        t.family_dir = fs::weakly_canonical(share, ec).string();
        const std::string inc = fs::weakly_canonical(include, ec).string();
        t.family_includes = {inc, t.family_dir};
        t.program_includes = {inc};
        return t;
    }
    return Error(fmt::format("cannot find covtune.h and the tunable sources beside covrun (looked for {} and {})",
                             share.lexically_normal().string(), (include / "covtune.h").lexically_normal().string()));
}

}  // namespace covrun
