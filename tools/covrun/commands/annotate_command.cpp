// covrun annotate: writes tunable copies of C and C++ sources, or of a whole
// project tree, or lists the quantities it would make, by running
// covrun-annotate (clang's parser, in a program of its own so that covrun
// does not link it) with the include directories of covtune.h and covlog.h
// and the caller's flags, or each file's own from compile_commands.json;
// Fortran sources and trees by covrun-annotate-fortran (flang's) alike.
#include "base/files.h"
#include "base/paths.h"
#include "commands/annotator.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "run/process.h"
#include "run/suite.h"
#include "tune/build_cache.h"
#include "tune/scopes.h"
#include "tune/toolchain.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <memory>
#include <unistd.h>

namespace covrun {

namespace {

namespace fs = std::filesystem;

// Turns a request into a ToolRun, renders that with tool_args and hands it to run_tool, which
// finds the program beside covrun and starts it. Two paths lead there: annotate() serves the
// command line and writes where -o says, while annotated_subject() serves tuning and keeps its
// copies on disk under the cache directory. The second path must compute copy_key before kept_copy
// fills in the output directory, since the key names the copy. The copy's paths and adjusted flags
// then go back to the caller as an AnnotatedSubject.
constexpr const char *kTool = "covrun-annotate";
constexpr const char *kFortranTool = "covrun-annotate-fortran";

// gfortran's names for Fortran sources; the rest go to the C tool.
bool is_fortran(const std::string &path) {
    // The last suffix decides, compared with its case: a.c.f90 is Fortran, while x.F95 matches and
    // x.F03 does not.
    const std::string ext = fs::path(path).extension().string();
    return ext == ".f90" || ext == ".F90" || ext == ".f" || ext == ".F" || ext == ".f95" || ext == ".F95";
}

// One run of the tool.
struct ToolRun {
    // Holds kTool or kFortranTool itself, never another string of the same text: annotate()
    // compares this pointer by address to tell the Fortran tool.
    const char *tool = kTool;
    std::vector<std::string> inputs;  // files, or one tree
    std::string out_dir;              // empty: --list
    std::string build_path;           // -p
    std::vector<std::string> cflags, excludes, fixed;
    bool quiet = false;
    bool by_typedef = false;
};

// Beside covrun, installed or in the build tree.
Outcome<std::string> find_annotator(const char *name = kTool) {
    const auto exe = executable_path();
    if (!exe) return exe.error();
    const fs::path tool = fs::path(*exe).parent_path() / name;
    std::error_code ec;
    // The execute permission alone is not enough, since a searchable directory of that name would
    // have it too; hence the test for a regular file first.
    if (fs::is_regular_file(tool, ec) && ::access(tool.c_str(), X_OK) == 0) return tool.string();
    // A missing tool is reported with the packages that its own build needs, and these differ
    // between the two tools.
    if (std::strcmp(name, kFortranTool) == 0)
        return Error(fmt::format("{} is not beside covrun ({}): it is built when flang's parser and semantics are "
                                 "installed (Debian packages flang-19, libflang-19-dev and llvm-19-dev)",
                                 name, tool.string()));
    return Error(fmt::format("{} is not beside covrun ({}): it is built when clang's LibTooling is installed "
                             "(Debian packages libclang-cpp14-dev and libclang-14-dev)",
                             name, tool.string()));
}

// Declared ahead for annotate() and kept_copy(); the definition stands in the second unnamed
// namespace below, which is the same namespace within one source file.
Outcome<int> run_tool(const char *name, const std::vector<std::string> &tool_args);

Outcome<std::vector<std::string>> tree_entries(const fs::path &root);

// The tool that annotates a tree: covrun-annotate for C and C++,
// covrun-annotate-fortran for Fortran. A tree of both is refused: the tools
// annotate apart, and a call from one language to the other would tie
// nothing, so one language's files must be excluded (copied as they are).
Outcome<const char *> tree_tool(const std::string &src, const std::vector<std::string> &excludes, const char *option) {
    // The paths come back relative to src, the form in which excluded_by matches its globs.
    const auto files = tree_entries(fs::path(src));
    if (!files) return files.error();
    std::vector<std::string> c, fortran;
    for (const auto &f : *files) {
        // Excluded files do not count towards either language, so excluding one language's files
        // is what lets a mixed tree through.
        if (excluded_by(f, excludes)) continue;
        const std::string ext = fs::path(f).extension().string();
        // Headers and files of other kinds count for neither language: a tree of a.f90, util.h and
        // Makefile is a Fortran tree.
        if (is_fortran(f)) fortran.push_back(f);
        else if (ext == ".c" || ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".C") c.push_back(f);
    }
    // Tested first, so a tree with no sources of either language also goes to the C tool instead
    // of failing here.
    if (fortran.empty()) return kTool;
    if (c.empty()) return kFortranTool;
    return Error(fmt::format("{} '{}' holds C or C++ sources ({}) and Fortran sources ({}), which are annotated apart "
                             "(a call across the languages would tie nothing): --exclude one language's files to "
                             "copy them as they are, as --exclude '*.c' does the C files",
                             option, src, c.front(), fortran.front()));
}

// The tool's command line. Without -p the flags follow "--": the include
// directories of covtune.h and covlog.h, then the caller's. With -p each
// file has its own, and the caller's are for the files the database does
// not name.
std::vector<std::string> tool_args(const ToolRun &r) {
    // The order matters: the tool's own options, then the inputs, then "--" and the compiler
    // flags. kept_copy calls this a second time after setting out_dir, so the result depends on
    // the state of `r` at the call.
    std::vector<std::string> args;
    if (r.out_dir.empty()) args.push_back("--list");
    else args.insert(args.end(), {"-o", r.out_dir});
    if (r.quiet) args.push_back("--quiet");
    if (r.by_typedef) args.push_back("--by-typedef");
    // Name and value are joined by "=" into one argument, so a value that itself begins with a
    // dash cannot be taken for another option.
    for (const auto &f : r.fixed) args.push_back("--fixed=" + f);
    for (const auto &e : r.excludes) args.push_back("--exclude=" + e);
    // When no tune tree is found, `includes` stays empty and the command line goes without those
    // directories; this is not an error here.
    std::vector<std::string> includes, flags;
    if (const auto tree = find_tune_tree())
        for (const auto &dir : tree->program_includes) includes.push_back("-I" + dir);
    // One --cflags text may hold several flags: "-Iinclude -DN=64" becomes two arguments, and the
    // texts keep the order in which they were given.
    for (const auto &text : r.cflags)
        for (auto &f : split_flags(text)) flags.push_back(std::move(f));
    // With a database there is no "--" section: the flags travel as options of the tool, and the
    // function returns before the part that appends it.
    if (!r.build_path.empty()) {
        args.insert(args.end(), {"-p", r.build_path});
        for (const auto &i : includes) args.push_back("--extra-arg=" + i);
        for (const auto &f : flags) args.push_back("--unlisted-arg=" + f);
        args.insert(args.end(), r.inputs.begin(), r.inputs.end());
        return args;
    }
    args.insert(args.end(), r.inputs.begin(), r.inputs.end());
    args.push_back("--");
    // Include directories are searched in order, so the ones for covtune.h and covlog.h come
    // before any -I of the caller's.
    args.insert(args.end(), includes.begin(), includes.end());
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
}

// Filled by the command-line parser and read by annotate() afterwards. The parser does not check
// the combinations: annotate() requires exactly one of `files` and `src`, and exactly one of
// `list` and `out_dir`.
struct AnnotateOptions {
    std::vector<std::string> files;
    std::string src, build_path, out_dir;
    std::vector<std::string> excludes, fixed, cflags;
    bool list = false;
    bool by_typedef = false;
};

// Checks the combination of options first, so that a wrong one starts no tool. Fortran files given
// by name are run next, then C files or a whole tree; the status returned is that of the last tool
// started.
Outcome<int> annotate(const AnnotateOptions &o) {
    // The equality holds when both or neither are given: --list with -o x compares true with true,
    // and neither compares false with false. The next line uses the same form for files and --src.
    if (o.list == !o.out_dir.empty()) return Error("give either -o DIR for the annotated copies or --list");
    if (o.files.empty() == o.src.empty()) return Error("give the files to annotate, or --src DIR for a whole tree");
    if (!o.excludes.empty() && o.src.empty()) return Error("--exclude belongs to --src DIR");
    std::error_code ec;
    // The parser has checked that the directory exists; the database inside it is looked for here,
    // before any tool starts.
    if (!o.build_path.empty() && !fs::is_regular_file(fs::path(o.build_path) / "compile_commands.json", ec))
        return Error(fmt::format("-p '{}' holds no compile_commands.json (CMake writes one when configured with "
                                 "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON)",
                                 o.build_path));
    std::vector<std::string> c_files, fortran_files;
    // Splits the named files by language and keeps the caller's order within each; with --src both
    // lists stay empty.
    for (const auto &f : o.files) (is_fortran(f) ? fortran_files : c_files).push_back(f);
    if (!fortran_files.empty()) {
        if (!o.build_path.empty() || o.by_typedef) return Error("-p and --by-typedef belong to C and C++ files");
        // Two tools would write one scopes file at the root of one copy.
        if (!c_files.empty() && !o.list)
            return Error(fmt::format("C and Fortran files are annotated apart: give -o a directory for {} and "
                                     "another for {}",
                                     c_files.front(), fortran_files.front()));
        // Laid out as tool_args does without -p, but for the Fortran files alone. Excludes need no
        // place here, because they were refused above unless --src was given.
        std::vector<std::string> args;
        if (o.list) args.push_back("--list");
        else args.insert(args.end(), {"-o", o.out_dir});
        for (const auto &f : o.fixed) args.push_back("--fixed=" + f);
        args.insert(args.end(), fortran_files.begin(), fortran_files.end());
        args.push_back("--");
        if (const auto tree = find_tune_tree())
            for (const auto &dir : tree->program_includes) args.push_back("-I" + dir);
        for (const auto &text : o.cflags)
            for (auto &f : split_flags(text)) args.push_back(std::move(f));
        const auto status = run_tool(kFortranTool, args);
        // The C tool follows only after a successful Fortran listing: --list a.c b.f90 prints
        // b.f90's quantities, then a.c's. A failure, a nonzero status or the absence of C files
        // ends the command here.
        if (!status || *status != 0 || c_files.empty()) return status;
    }
    // For named files the tool stays the default C one, as the Fortran files have been dealt with
    // by now; for a tree, its contents choose.
    ToolRun r;
    if (!o.src.empty()) {
        const auto tool = tree_tool(o.src, o.excludes, "--src");
        if (!tool) return tool.error();
        r.tool = *tool;
        // This can be told only after the tree has been read, unlike the same rule for named files
        // above.
        if (r.tool == kFortranTool && (!o.build_path.empty() || o.by_typedef))
            return Error("-p and --by-typedef belong to C and C++ trees");
    }
    r.inputs = o.src.empty() ? c_files : std::vector<std::string>{o.src};
    r.out_dir = o.out_dir;
    r.build_path = o.build_path;
    r.cflags = o.cflags;
    r.excludes = o.excludes;
    r.fixed = o.fixed;
    r.by_typedef = o.by_typedef;
    return run_tool(r.tool, tool_args(r));
}

// Everything a copy is made from: the tool itself, its arguments and the
// contents of `files` (relative to `root`, symlinks by their targets).
Outcome<std::string> copy_key(const std::string &tool, const std::vector<std::string> &args, const std::string &root,
                              const std::vector<std::string> &files) {
    // The program's bytes are part of the key, so a rebuilt annotator makes new copies instead of
    // reusing what the earlier one wrote.
    const auto binary = read_file(tool);
    if (!binary) return binary.error();
    std::string key = digest_of(*binary);
    // The NUL separators keep neighbouring items apart: without them the arguments "a", "bc" and
    // "ab", "c" would give one key. A process argument cannot contain a NUL itself.
    for (const auto &a : args) key.append(1, '\0').append(a);
    std::error_code ec;
    for (const auto &f : files) {
        // An absolute `f` replaces the root when joined, so annotated_sources can pass "/" with
        // its canonical paths, while annotated_tree passes paths relative to the tree.
        const fs::path path = fs::path(root) / f;
        key.append(1, '\0').append(f).append(1, '\0');
        // Asks about the link itself, without following it. A link whose target is missing, or is
        // a directory, can thus take part in the key, where reading it as a file would fail.
        if (fs::is_symlink(fs::symlink_status(path, ec))) {
            key.append("-> ").append(fs::read_symlink(path, ec).string());
            continue;
        }
        const auto text = read_file(path.string());
        if (!text) return text.error();
        key.append(digest_of(*text));
    }
    return key;
}

// The files of a tree that its copy holds, as covrun-annotate walks it:
// never .git, a build directory (CMakeCache.txt or compile_commands.json)
// or covrun's working directories.
Outcome<std::vector<std::string>> tree_entries(const fs::path &root) {
    // Returns paths relative to `root`, sorted. The tests for a build directory apply to the
    // directories below the root and not to the root itself, so a project configured in its own
    // source directory is still walked.
    std::vector<std::string> files;
    std::error_code ec;
    // Without the option to follow directory links, the walk cannot leave the tree or run in
    // circles through one.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        // The status of the entry itself: a link to a directory is not a directory here, so it is
        // listed as a link instead of being entered.
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_directory(status)) {
            const std::string name = p.filename().string();
            // "covrun." has 7 characters, so a name of 13 has six more after it: covrun.a1b2c3 is
            // skipped, while covrun.conf.d, which also has 13, is skipped too and covrun.data,
            // with 11, is walked.
            if (name == ".git" || (name.size() == 13 && name.rfind("covrun.", 0) == 0) ||
                fs::exists(p / "CMakeCache.txt", ec) || fs::exists(p / "compile_commands.json", ec))
                it.disable_recursion_pending();
        } else if (fs::is_regular_file(status) || fs::is_symlink(status)) {
            files.push_back(p.lexically_relative(root).string());
        }
    }
    // An error of the walk also ends the loop, so it is tested here; otherwise a partial list
    // would pass for the whole tree and give a wrong key.
    if (ec) return Error(fmt::format("cannot read the tree '{}': {}", root.string(), ec.message()));
    // Directory order is unspecified and may differ between runs. copy_key depends on the order,
    // so unsorted names could give an unchanged tree a new key.
    std::sort(files.begin(), files.end());
    return files;
}

// The copy that `run` makes, kept under cache_dir/annotated/<digest of
// `key`>, made once: beside its place, renamed into it whole.
Outcome<std::string> kept_copy(ToolRun run, const std::string &key, const std::string &cache_dir, bool quiet) {
    // `run` is taken by value because its output directory and quietness are set below; the
    // caller's stays as it was when the key was made.
    const fs::path dir = fs::path(cache_dir) / "annotated" / digest_of(key);
    std::error_code ec;
    // Every copy holds a scopes file at its root, so that a whole one is
    // told from a half-made one.
    if (!fs::is_regular_file(dir / kScopesFileName, ec)) {
        // The process id keeps two covruns that make the same copy out of each other's way, and a
        // sibling of the final place lets the rename stay within one file system.
        const fs::path scratch = dir.string() + ".tmp-" + std::to_string(::getpid());
        // An earlier process with the same id may have been stopped halfway and left its files
        // here.
        fs::remove_all(scratch, ec);
        fs::create_directories(scratch.parent_path(), ec);
        run.out_dir = scratch.string();
        run.quiet = true;
        const auto status = run_tool(run.tool, tool_args(run));
        if (!status || *status != 0) {
            fs::remove_all(scratch, ec);
            if (!status) return status.error().within("--annotate");
            return Error(fmt::format("--annotate: {} could not be annotated (see above)", fmt::join(run.inputs, ", ")));
        }
        // Another covrun may have put the same copy in place meanwhile, and then the rename onto
        // its filled directory fails. If the scopes file is there, that copy has the same key and
        // is used instead.
        fs::rename(scratch, dir, ec);
        if (ec && !fs::is_regular_file(dir / kScopesFileName)) {
            // The message is taken before the cleanup, which overwrites `ec`.
            const std::string why = ec.message();
            fs::remove_all(scratch, ec);
            return Error(fmt::format("--annotate: cannot keep the copy in '{}': {}", dir.string(), why));
        }
        // After a successful rename there is nothing left to remove; after a lost race this
        // discards the copy that was not needed.
        fs::remove_all(scratch, ec);
    }
    if (!quiet) say(fmt::format("--annotate: tuning the annotated copy in {}", dir.string()));
    return dir.string();
}

// The nearest directory that holds all of `files`, as the tool lays its copies out.
fs::path common_directory(const std::vector<std::string> &files) {
    // Needs at least one file, and absolute paths as annotated_sources gives them. It starts from
    // the first file's directory and climbs: with /p/src/a.c and /p/inc/b.h, /p/inc seen from
    // /p/src is ../inc, so the result becomes /p, from where inc no longer begins with "..".
    fs::path common = fs::path(files.front()).parent_path();
    for (const auto &f : files) {
        const fs::path dir = fs::path(f).parent_path();
        while (!common.empty() && dir.lexically_relative(common).string().rfind("..", 0) == 0)
            common = common.parent_path();
    }
    return common;
}

// Collects the sources and the headers beside them, has them copied together, then works out where
// each source's copy lies.
Outcome<AnnotatedSubject> annotated_sources(const std::vector<std::string> &sources,
                                            const std::vector<std::string> &cflags, const std::string &cache_dir,
                                            bool quiet) {
    ToolRun run;
    run.cflags = cflags;
    const auto fortran = std::count_if(sources.begin(), sources.end(), [](const std::string &s) { return is_fortran(s); });
    if (fortran > 0 && std::size_t(fortran) < sources.size())
        return Error("--annotate: C and Fortran --source files are annotated apart (a call across the languages "
                     "would tie nothing): annotate each with covrun annotate and give the copies without --annotate");
    if (fortran > 0) run.tool = kFortranTool;
    const auto tool = find_annotator(run.tool);
    if (!tool) return tool.error();
    std::vector<std::string> directories;
    std::error_code ec;
    for (const auto &s : sources) {
        if (!fs::is_regular_file(s, ec)) return Error(fmt::format("--source '{}' is not a file", s));
        // Canonical paths make the same file give the same key and the same place in the copy,
        // whether it was named relatively, absolutely or through a link.
        run.inputs.push_back(fs::canonical(s, ec).string());
        const std::string dir = fs::path(run.inputs.back()).parent_path().string();
        if (std::find(directories.begin(), directories.end(), dir) == directories.end()) directories.push_back(dir);
    }
    // The headers beside the sources are annotated with them, as covrun
    // annotate src/*.c src/*.h does; their copies come first on the path.
    // Fortran's included files are read from the sources' own directories.
    const std::size_t given = run.inputs.size();
    for (const auto &dir : fortran > 0 ? std::vector<std::string>{} : directories)
        for (const auto &e : fs::directory_iterator(dir, ec)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file(ec) && (ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".hxx"))
                run.inputs.push_back(fs::canonical(e.path(), ec).string());
        }
    // Sorts the headers alone, for a stable key. The sources keep the caller's order, in which
    // their copies are returned.
    std::sort(run.inputs.begin() + std::ptrdiff_t(given), run.inputs.end());
    // out_dir is still empty here, so the arguments in the key hold --list and no output path.
    // Were the scratch directory set first, its process id would enter the key and no copy would
    // ever be found again.
    const auto key = copy_key(*tool, tool_args(run), "/", run.inputs);
    if (!key) return key.error().within("--annotate");
    const auto dir = kept_copy(run, *key, cache_dir, quiet);
    if (!dir) return dir.error();
    AnnotatedSubject subject;
    // Computed over the headers too, since they were inputs of the same run and can move the
    // common directory upwards.
    const fs::path common = common_directory(run.inputs);
    for (std::size_t i = 0; i < given; ++i)
        subject.sources.push_back((fs::path(*dir) / fs::path(run.inputs[i]).lexically_relative(common)).string());
    subject.cflags = cflags;
    for (const auto &d : directories) subject.cflags.push_back("-I" + d);
    return subject;
}

// The flags with each path into `tree` (-I/abs/tree/include) naming the
// same place in `copy`, so that the copy's headers, not the original's,
// are the ones its listing and its builds read.
std::vector<std::string> inside_copy(const std::vector<std::string> &cflags, const std::string &tree,
                                     const std::string &copy) {
    // `tree` must not be empty, as an empty text is found at every position without moving on;
    // annotated_tree passes a canonical path.
    std::vector<std::string> out;
    for (std::string text : cflags) {
        for (std::size_t at = text.find(tree); at != std::string::npos; at = text.find(tree, at)) {
            const std::size_t end = at + tree.size();
            // The match must be a whole path. With the tree /w/app, "-I/w/app/include" is changed,
            // since "I" stands before it and "/" after, but "-I/w/application" is not, since "l"
            // follows.
            const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == 'I' || text[at - 1] == '=';
            const bool ends = end == text.size() || text[end] == '/' || text[end] == ' ';
            if (starts && ends) {
                text.replace(at, tree.size(), copy);
                // Continues behind the inserted path. A cache directory inside the tree makes the
                // copy's path begin with the tree's, and searching it again would replace without
                // end.
                at += copy.size();
            } else {
                at = end;
            }
        }
        out.push_back(std::move(text));
    }
    return out;
}

// Checks the tree and the place of the CMake project in it, has the tree copied, then points the
// user's build and flags at the copy.
Outcome<AnnotatedSubject> annotated_tree(const UserBuildOptions &user, const std::vector<std::string> &cflags,
                                         const std::vector<std::string> &excludes, const std::string &cache_dir,
                                         bool quiet) {
    // The tree user_build_of takes for the build.
    const std::string given = !user.src.empty() ? user.src : !user.cmake.empty() ? user.cmake : ".";
    std::error_code ec;
    const fs::path src = fs::canonical(given, ec);
    if (ec || !fs::is_directory(src, ec)) return Error(fmt::format("--src '{}' is not a directory", given));
    fs::path cmake_relative;
    if (!user.cmake.empty()) {
        // Both paths are resolved before they are compared, so links and relative spellings do not
        // matter. For the tree /w/app, /w/app/sub gives "sub" and is accepted, /w/other gives
        // "../other" and is refused, and the tree itself gives ".".
        cmake_relative = fs::weakly_canonical(user.cmake, ec).lexically_relative(src);
        if (cmake_relative.empty() || cmake_relative.begin()->string() == "..")
            return Error(fmt::format("--annotate: --cmake '{}' lies outside --src '{}', the tree that is annotated",
                                     user.cmake, given));
    }
    ToolRun run;
    run.inputs = {src.string()};
    run.cflags = cflags;
    run.excludes = excludes;
    const auto which = tree_tool(src.string(), excludes, "--annotate: --src");
    if (!which) return which.error();
    run.tool = *which;
    const auto tool = find_annotator(run.tool);
    if (!tool) return tool.error();
    // Taken without the excludes: excluded files are copied as well, so a change in one of them
    // must lead to a new copy.
    const auto files = tree_entries(src);
    if (!files) return files.error().within("--annotate");
    const auto key = copy_key(*tool, tool_args(run), src.string(), *files);
    if (!key) return key.error().within("--annotate");
    const auto dir = kept_copy(run, *key, cache_dir, quiet);
    if (!dir) return dir.error();
    AnnotatedSubject subject;
    subject.user = user;
    // Set even if the caller gave no --src, so the build takes the copy instead of falling back to
    // the --cmake directory or the current one.
    subject.user.src = *dir;
    subject.cflags = inside_copy(cflags, src.string(), *dir);
    // Normalising drops the "." that stands for a CMake project at the root of the tree.
    if (!user.cmake.empty()) subject.user.cmake = (fs::path(*dir) / cmake_relative).lexically_normal().string();
    return subject;
}

}  // namespace

Outcome<int> run_annotator(const std::vector<std::string> &tool_args) { return run_tool(kTool, tool_args); }

bool excluded_by(const std::string &relative, const std::vector<std::string> &globs) {
    // Grows by one component at a time: src/cg/old.c is tried as src, src/cg and src/cg/old.c, and
    // each component also by its bare name. The glob src/cg matches at the second step, *.c at the
    // third.
    fs::path prefix;
    for (const auto &part : fs::path(relative)) {
        prefix /= part;
        for (const auto &g : globs)
            if (::fnmatch(g.c_str(), prefix.c_str(), 0) == 0 || ::fnmatch(g.c_str(), part.c_str(), 0) == 0)
                return true;
    }
    return false;
}

namespace {

// An Outcome with a value means that the tool ran to its end, even if it exited with a nonzero
// status; callers therefore test both the error and the value.
Outcome<int> run_tool(const char *name, const std::vector<std::string> &tool_args) {
    const auto tool = find_annotator(name);
    if (!tool) return tool.error();
    ProcessRequest request;
    request.program = *tool;
    request.args = tool_args;
    // The tool runs in covrun's own current directory, so relative inputs, -I paths and -o mean
    // what they meant to the caller.
    request.work_dir = std::string(".");
    request.capture_output = false;  // its listing and its diagnostics are the command's own output
    request.measured = false;
    const ProcessResult r = run_process(request);
    switch (r.outcome) {
    case ProcessResult::Outcome::exited: return r.exit_status;
    case ProcessResult::Outcome::signalled:
        return Error(fmt::format("{} was killed by signal {}", name, r.signal));
    // Carries its own exit status, so that an interrupted tool is told from one that failed.
    case ProcessResult::Outcome::interrupted: return Error("interrupted", exit_interrupted);
    case ProcessResult::Outcome::timed_out:
    case ProcessResult::Outcome::not_started: break;
    }
    return Error(fmt::format("cannot start {}: {}", *tool, std::strerror(r.spawn_error)));
}

}  // namespace

Outcome<AnnotatedSubject> annotated_subject(const std::vector<std::string> &sources, const UserBuildOptions &user,
                                            const std::vector<std::string> &cflags,
                                            const std::vector<std::string> &excludes, const std::string &cache_dir,
                                            bool quiet) {
    // --src alone does not make a user build; it needs --build or --cmake to say how the tree is
    // built.
    const bool user_build = !user.build.empty() || !user.cmake.empty();
    // Refuses both and neither: a build with --source files compares true with true, and no build
    // without sources compares false with false.
    if (user_build == !sources.empty())
        return Error("--annotate annotates the --source files, or the --src tree of --build or --cmake");
    if (!excludes.empty() && !user_build) return Error("--exclude belongs to --annotate with the --src tree of --build or --cmake");
    return user_build ? annotated_tree(user, cflags, excludes, cache_dir, quiet)
                      : annotated_sources(sources, cflags, cache_dir, quiet);
}

void add_annotate_command(CommandLine &cli) {
    // Shared with the callback, which runs after this function has returned; the options below are
    // bound to its fields, so it must outlive this call.
    auto o = std::make_shared<AnnotateOptions>();
    CLI::App &app = cli.add("annotate",
                            "Write a tunable copy of C, C++ and Fortran sources or of a whole project: every "
                            "float, double and long double, every REAL and DOUBLE PRECISION a quantity",
                            [o]() -> Outcome<int> { return annotate(*o); });
    app.add_option("files", o->files,
                   "The C and C++ sources and the headers of yours that they include, or Fortran sources (.f90 "
                   ".F90 .f .F .f95 .F95, annotated by covrun-annotate-fortran; their copies build with -cpp)")
        ->check(CLI::ExistingFile);
    app.add_option("--src", o->src,
                   "A whole project tree instead: its C and C++ files, or its Fortran files, annotated together, and "
                   "with -o all of it copied, so that the copy builds with the project's own build")
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    // Not checked for existence, unlike --src and -p, because the directory may be a new one.
    app.add_option("-o,--output", o->out_dir,
                   "Directory for the annotated copies (the originals are never written; with --src, a new "
                   "directory or an earlier copy, replaced whole)")
        ->type_name("DIR");
    app.add_flag("--list", o->list, "Print the quantities, their groups and what stays fixed; write nothing");
    app.add_flag("--by-typedef", o->by_typedef,
                 "One quantity per floating-point typedef, for every declaration spelled with it, instead of one per "
                 "declaration");
    // Takes one value each time it is given; otherwise an option bound to a vector would also
    // swallow the file names after it. --exclude and --fixed do the same.
    app.add_option("--cflags", o->cflags,
                   "Compiler flags for parsing: -I, -D, -std (split at white space; repeatable); with -p, for the "
                   "sources its database does not name")
        ->allow_extra_args(false)
        ->type_name("FLAGS");
    app.add_option("-p", o->build_path,
                   "A build directory holding compile_commands.json: each file parsed with its own flags")
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    app.add_option("--exclude", o->excludes,
                   "With --src: what this glob matches (a path relative to the tree, or a name) is copied as it is, "
                   "never parsed (repeatable)")
        ->allow_extra_args(false)
        ->type_name("GLOB");
    app.add_option("--fixed", o->fixed,
                   "Keep a quantity at its type: its name in the listing, or a declaration's label such as step::dt "
                   "(repeatable)")
        ->allow_extra_args(false)
        ->type_name("QUANTITY");
    add_examples(app, {"covrun annotate --list src/*.c src/*.h --cflags -Iinclude",
                       "covrun annotate --src . -o ../app-tunable --cflags '-Iinclude -DN=64'",
                       "covrun annotate --src . -p build -o ../app-tunable --exclude 'third_party'",
                       "covrun annotate solver.cpp -o tunable --fixed residual --fixed step::dt",
                       "covrun annotate --list cg.f90 solver.f90 --cflags -Iinclude",
                       "covrun annotate --src npb -o ../npb-tunable --exclude '*.c'"});
}

}  // namespace covrun
