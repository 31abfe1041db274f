// How covrun tune builds: a cache entry is used only while every file its
// build read (headers, INCLUDE files, objects and libraries that reach only
// the linker, the program it made) still holds what it held; a file that
// changes during the search stops it; a failure of the machine is not
// cached; Fortran lines may be as long as the compiler allows as written;
// several sources in three languages link into one program; the compilers'
// temporary files stay in the search's scratch directory.
#include "child_process.h"
#include "evaluated_compact.h"
#include "test_files.h"
#include "tune/assignment.h"
#include "tune/build_cache.h"
#include "tune/configuration_marks.h"
#include "tune/object_cache.h"
#include "tune/depfile.h"
#include "tune/user_build.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using covtest::read_file;
using covtest::TempDir;
using covtest::write_file;
using nlohmann::json;

// A plain, case-sensitive search. An empty part is found in any text, so an expected message must
// not be empty.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The name is appended as it is, so a name that ends in a slash, such as units/, gives a directory
// prefix to which a file name can be added.
std::string fixture(const char *name) { return std::string(TUNE_FIXTURE_DIR) + "/builds/" + name; }

// What one run of covrun tune left behind. The JSON stays null when the run wrote none, and the
// two accessors then answer -1 and an empty string instead of throwing. Two runs without JSON
// would therefore compare equal, which is why the tests look at the status before they compare
// counts or tokens.
struct Tuned {
    // The exit code, or 128 plus the signal number when a signal ended the run; -1 until a run has
    // filled it in.
    int status = -1;
    std::string out, err;
    json doc;
    int compilations() const { return doc.is_object() ? doc.at("counts").at("compilations").get<int>() : -1; }
    std::string token() const { return doc.is_object() ? doc.at("reference").at("token").get<std::string>() : ""; }
};

TEST(TuneBuildTexts, TheCompilersDependencyRuleAndItsMessages) {
    // Each rule is paired with the prerequisites expected from it, in order. The targets are left
    // out, the escapes for a blank, a dollar and a hash sign are undone, and the colon of a drive
    // letter does not end the target. Empty text gives an empty list, not an error.
    const struct {
        const char *rule;
        std::vector<std::string> files;
    } rules[] = {
        {"a.o: a.c /usr/include/stdio.h h.h\n", {"a.c", "/usr/include/stdio.h", "h.h"}},
        // gfortran names the target twice and breaks long lines.
        {"a.o a.o: a.F \\\n /inc/x.inc \\\n  y.inc\n", {"a.F", "/inc/x.inc", "y.inc"}},
        {"a.o: my\\ dir/h.h cost$$.h \\#1.h\n", {"my dir/h.h", "cost$.h", "#1.h"}},
        {"a.o: a.c h.h\nh.h:\nb.o: h.h b.h", {"a.c", "h.h", "b.h"}},  // each once, a last line unended
        {"C:/x.o: a.c", {"a.c"}},
        {"", {}},
    };
    for (const auto &r : rules) EXPECT_EQ(covrun::depfile_prerequisites(r.rule), r.files) << r.rule;

    // The linker and the compiler driver word such failures differently, so one message of each is
    // tried. An ordinary syntax error has to stay on the other side, because the answer decides
    // whether the failure may be cached.
    EXPECT_TRUE(covrun::machine_failure("/usr/bin/ld: final link failed: No space left on device\n"));
    EXPECT_TRUE(covrun::machine_failure("cc: fatal error: Killed signal terminated program cc1\n"));
    EXPECT_FALSE(covrun::machine_failure("a.c:3:1: error: expected ';'\n"));
    // A quoted line of the source is the source's, whatever it says.
    EXPECT_FALSE(covrun::machine_failure("a.c:3:5: error: 'x' undeclared\n    3 |     x = \"out of memory\";\n"
                                         "      |     ^\n"));

    // All known placeholders are replaced wherever they stand, while a name in braces that is not
    // known, here {other}, passes through unchanged.
    EXPECT_EQ(covrun::substituted("make -C {src} O={build} C={config} {other}", "/c.h", "/b", "/s"),
              "make -C /s O=/b C=/c.h {other}");
}

// Read in pieces of 1 MiB, a file has the digest of its whole bytes.
TEST(TuneBuildTexts, AFileOfSeveralPiecesHasTheDigestOfItsWholeBytes) {
    TempDir cwd;
    std::string bytes;
    // The text grows to at least 5 * 2^19 + 3 = 2621443 bytes, which is two whole pieces of 1 MiB
    // and a part of a third. The squares keep the pieces different from each other, so a piece
    // read twice, dropped or put out of order changes the digest.
    for (std::size_t i = 0; bytes.size() < (std::size_t(5) << 19) + 3; ++i) bytes += std::to_string(i * i) + '\n';
    write_file(cwd / "big.txt", bytes);
    covrun::FileDigests digests;
    const auto digest = digests.current(cwd / "big.txt");
    ASSERT_TRUE(digest) << digest.error().message();
    // The value is the size in bytes, a space, and the digest of the contents. The expected one is
    // computed from the string in memory, independently of how the file is read.
    EXPECT_EQ(*digest, std::to_string(bytes.size()) + " " + covrun::digest_of(bytes));
}

// Each path is one word as the shell reads the command, however it is
// written and whatever the path holds; nothing in it runs.
TEST(TuneBuildTexts, EverySubstitutionIsOneShellWord) {
    TempDir cwd;
    // No such file is made; only the name matters. It holds blanks, both forms of command
    // substitution, both kinds of quotes, a backslash and a variable, so each way of quoting has
    // something in it that could end the word or expand.
    const std::string odd = cwd / "a b $(touch ran) `touch ran` 'q' \"d\" \\ $HOME";
    // The placeholder is tried bare, inside each kind of quotes, with letters touching it on both
    // sides, and after other text within one quoted word. Each place needs its own escaping.
    for (const char *command : {"printf '%s\\n' {src}", "printf '%s\\n' \"{src}\"", "printf '%s\\n' '{src}'",
                                "printf '%s\\n' x{src}x", "printf '%s\\n' \"pre {src}\""}) {
        SCOPED_TRACE(command);
        const std::string line = covrun::shell_substituted(command, "/c.h", "/b", odd);
        // A real shell reads the line, in the test's directory, so a substitution that did run
        // would leave the file ran exactly where it is looked for below.
        const auto r = covtest::run_program(cwd.path(), {"/bin/sh", "-c", line}, {}, 60);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string word = std::string(command).find("x{src}x") != std::string::npos ? "x" + odd + "x"
                                 : std::string(command).find("pre ") != std::string::npos ? "pre " + odd
                                                                                            : odd;
        // printf repeats its format for each argument it gets, so a path split into several words
        // would print several lines and fail this comparison.
        EXPECT_EQ(r.out, word + "\n") << line;
        EXPECT_FALSE(fs::exists(cwd / "ran"));
    }
}

// An exhaustive search (three assignments of one quantity, or all of a
// few), nothing timed but the reference and one candidate.
Tuned tune(const TempDir &cwd, std::vector<std::string> args, const std::vector<std::string> &env = {}) {
    // The positions matter: --jobs and its value are elements 4 and 5, and the erase below removes
    // exactly those two. An option added in front of them would shift the range. The run is
    // confined to the test's directory, with its cache in cache and its result in tune.json.
    std::vector<std::string> argv{COVRUN_EXE,   "tune",   "--lib-dir", COVRUN_LIB_DIR, "--jobs", "4",
                                  "--json",     "tune.json", "--work-dir", cwd.path(), "--cache-dir", cwd / "cache",
                                  "--strategy", "exhaustive", "--runs", "1", "--warmup", "0", "--candidates", "1",
                                  "--threshold", "1e-3", "-q"};
    // A --jobs of the case's own replaces the default.
    if (std::find(args.begin(), args.end(), "--jobs") != args.end()) argv.erase(argv.begin() + 4, argv.begin() + 6);
    argv.insert(argv.end(), args.begin(), args.end());
    // The suite's own flags go to both compiling and linking. A case may give --cflags or
    // --ldflags too, and the option is then on the command line twice.
    const std::string flags = TUNE_TEST_FLAGS;
    if (!flags.empty()) argv.insert(argv.end(), {"--cflags", flags, "--ldflags", flags});
    const covtest::ChildResult r = covtest::run_program(cwd.path(), argv, env, 300);
    // Reported without ending the test: the result is still returned, and its status then carries
    // the signal if one ended the child.
    if (r.timed_out()) ADD_FAILURE() << "covrun tune did not finish: " << r.err;
    Tuned t{r.exit_code >= 0 ? r.exit_code : 128 + r.signal, r.out, r.err, nullptr};
    const std::string text = read_file(cwd / "tune.json");
    if (!text.empty()) t.doc = json::parse(text);
    // Several searches of one test share the directory. Without this, a later search that stops
    // before writing its JSON would seem to have produced the result of the earlier one.
    std::remove((cwd / "tune.json").c_str());
    return t;
}

// Compiles C text into an object in `cwd`.
void compile_object(const TempDir &cwd, const std::string &name, const std::string &text) {
    // The source stays beside the object. The assertion below ends only this helper when the
    // compile fails, not the test that called it, though the failure is recorded all the same.
    write_file(cwd / (name + ".c"), text);
    const auto r = covtest::run_program(cwd.path(), {"/bin/sh", "-c", "cc -c " + name + ".c -o " + name + ".o"}, {}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The interpreter line is added here, so the text starts with the first command. The mode bits are
// needed because covrun executes these files directly, as compilers or as programs.
void write_script(const std::string &path, const std::string &text) {
    write_file(path, "#!/bin/sh\n" + text);
    ::chmod(path.c_str(), 0755);
}

// The scale is pasted in as C text, such as 3.0. The result is that scale for any clock value from
// 0 up; the call is there so that the object needs a symbol from liblog.
std::string linked(const char *scale) {
    // current_time_ns comes from liblog: the object must come before -llog.
    return std::string("#include <stdint.h>\nint64_t current_time_ns(void);\n"
                       "double linked_scale(void) { return current_time_ns() >= 0 ? ") +
           scale + " : 0.0; }\n";
}

// Every case goes through three searches in one cache: the first builds, the second finds
// everything unchanged and builds nothing, and the third runs after one file was rewritten and has
// to build as much as the first.
TEST(TuneBuildKey, AChangeToAnyFileTheBuildReadsBuildsAgain) {
    struct Case {
        const char *what;
        const char *source;
        std::vector<std::string> args;  // {} in them stands for the test's directory
        // Writes the files the build reads besides its source. Version 1 has to differ from
        // version 0 in the result as well as in the bytes, because the reference's token is
        // compared too. The command line is the same for both versions.
        std::function<void(const TempDir &, int)> write;  // version 0, then 1
        bool fortran = false;
    };
    const Case cases[] = {
        {"a header on the -I path", "parts.c", {"--cflags", "-I{}"},
         [](const TempDir &d, int v) { write_file(d / "part.h", v ? "#define PART_SCALE 3.0L\n" : "#define PART_SCALE 2.0L\n"); }},
        {"an object that reaches only the linker", "parts.c", {"--cflags", "-I{} -DLINKED", "--ldflags", "{}/linked.o"},
         [](const TempDir &d, int v) {
             // The header is written with the same text for both versions, so only the object
             // named on the link line differs. The compile of parts.c reads nothing that changed.
             write_file(d / "part.h", "#define PART_SCALE 1.0L\n");
             compile_object(d, "linked", linked(v ? "3.0" : "2.0"));
         }},
        // The archive is named before the object that needs it.
        {"a library that -l finds", "parts.c", {"--cflags", "-I{} -DLINKED", "--ldflags", "-L{} -larchived {}/via.o"},
         [](const TempDir &d, int v) {
             // Of the three things made here only the archive's member depends on the version. The
             // header and via.o are rewritten with equal text, so a rebuild has to come from the
             // library that -l resolved to.
             write_file(d / "part.h", "#define PART_SCALE 1.0L\n");
             compile_object(d, "via", "double archived_scale(void);\n"
                                      "double linked_scale(void) { return archived_scale(); }\n");
             compile_object(d, "archived", "double archived_scale(void) { return " + std::string(v ? "3.0" : "2.0") +
                                               "; }\n");
             // ar with r updates an archive that exists; with the old one gone, the new archive is
             // made from the one member alone.
             std::remove((d / "libarchived.a").c_str());
             const auto r = covtest::run_program(d.path(), {"/bin/sh", "-c", "ar rcs libarchived.a archived.o"}, {}, 60);
             ASSERT_EQ(r.exit_code, 0) << r.err;
         }},
        {"a file of a Fortran INCLUDE line", "included.F", {"--cflags", "-I{}"},
         [](const TempDir &d, int v) {
             // The six leading blanks put the statement in column 7, where fixed-form Fortran
             // expects it. The compiler itself handles an INCLUDE line, not the preprocessor, so
             // this file is a dependency of another kind than a header.
             write_file(d / "scale.inc", v ? "      real(10), parameter :: scale = 3\n" : "      real(10), parameter :: scale = 2\n");
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fortran && !TUNE_HAVE_FORTRAN) continue;
        // A fresh directory for each case also means an empty cache, so the first search cannot
        // reuse a build of the case before.
        TempDir cwd;
        std::vector<std::string> args{"--source", fixture(c.source)};
        for (std::string a : c.args) {
            // Repeats until no braces are left, since an argument may name the directory more than
            // once, as the -L and via.o pair does. This relies on the directory's own path holding
            // no {}.
            for (std::size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, cwd.path());
            args.push_back(a);
        }
        c.write(cwd, 0);
        const Tuned first = tune(cwd, args);
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_GT(first.compilations(), 0);
        const Tuned again = tune(cwd, args);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.compilations(), 0);
        c.write(cwd, 1);
        const Tuned changed = tune(cwd, args);
        ASSERT_EQ(changed.status, 0) << changed.err;
        // The same count as the first search, not just more than zero: the changed file goes into
        // every assignment's build, so no entry may be left in use.
        EXPECT_EQ(changed.compilations(), first.compilations());
        // The scale went from 2 to 3, so the logged values differ and an equal token could come
        // only from a program built before the change.
        EXPECT_NE(changed.token(), first.token()) << "a build of the old file was used";
    }
}

TEST(TuneBuildKey, AHeaderThatChangesDuringTheSearchStopsItAndNothingIsCached) {
    TempDir cwd;
    write_file(cwd / "part.h", "#define PART_SCALE 2.0L\n");
    // A compiler that changes the header once it has compiled.
    write_script(cwd / "cc-then-edit", "cc \"$@\" || exit $?\nfor a; do [ \"$a\" = -c ] && echo '/* edited */' >> " +
                                            cwd / "part.h" + "; done\nexit 0\n");
    // The wrapper passes on the real compiler's failure status, and edits the header only for
    // calls with -c. Its last line sets the status to 0, because otherwise the status of the last
    // comparison in the loop would make a good compile look failed. The added text is a C comment:
    // the bytes change, the meaning does not, and that is enough to stop the search.
    const Tuned t = tune(cwd, {"--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc", cwd / "cc-then-edit"});
    EXPECT_EQ(t.status, 2) << t.err;
    // The expected text takes in the closing quote after the path, so the message has to name this
    // very header.
    EXPECT_TRUE(has(t.err, cwd / "part.h' changed while the search went on")) << t.err;
    EXPECT_FALSE(t.doc.is_object());
    std::size_t entries = 0;
    for (const auto &e : fs::directory_iterator(cwd / "cache")) {
        const std::string name = e.path().filename().string();
        // Adds 1 for each name that is neither hidden nor the journals directory. Anything counted
        // would be a build kept from headers that were no longer what the compiler had read.
        entries += name[0] != '.' && name != "journals";  // the default journal lives beside the builds
    }
    EXPECT_EQ(entries, 0u);
}

TEST(TuneBuildKey, AFailureOfTheMachineIsNotCachedAndAGenuineOneIs) {
    TempDir cwd;
    write_file(cwd / "part.h", "#define PART_SCALE 2.0L\n");
    // A compiler that finds the disk full when it compiles.
    write_script(cwd / "cc-disk", "for a; do if [ \"$a\" = -c ] && [ -e " + cwd / "full" +
                                      " ]; then echo 'cc1: error: x.o: No space left on device' >&2; exit 1; fi; done\n"
                                      "exec cc \"$@\"\n");
    // The order is relied on below, where variants are made from copies: element 3 is the value of
    // --cflags, and the last element is the compiler.
    const std::vector<std::string> args{"--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc",
                                        cwd / "cc-disk"};
    // This file is the switch of the wrapper. While it exists every call with -c fails, and other
    // calls still reach the real compiler. Removing it changes no argument and no source, so the
    // next search asks for the same builds.
    write_file(cwd / "full", "");
    const Tuned full = tune(cwd, args);
    // Status 3 marks a failure that may be gone at the next try; a source that cannot be built
    // gives 2, as further down.
    EXPECT_EQ(full.status, 3) << full.err;
    EXPECT_TRUE(has(full.err, "failed for a reason of the machine, not of the source, and was not cached")) << full.err;
    EXPECT_TRUE(has(full.err, "No space left on device")) << full.err;
    std::remove((cwd / "full").c_str());
    // With the same arguments the search now succeeds. Had the failure been kept under its key, it
    // would have been repeated here.
    const Tuned freed = tune(cwd, args);
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_GT(freed.compilations(), 0);

    // A compile error is the source's: kept, and not compiled again.
    auto broken = args;
    // Uses the real compiler, so this failure comes from the source and the flags and not from the
    // wrapper.
    broken.back() = "cc";
    broken[3] += " -DLINKED";  // linked_scale is then missing at link time
    const Tuned refused = tune(cwd, broken);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_TRUE(has(refused.err, "does not compile")) << refused.err;
    EXPECT_TRUE(has(refused.err, "linked_scale")) << refused.err;
    std::size_t kept = 0;
    // A kept failure is an entry that holds failure.txt. Entries without it, such as the good
    // builds of the search before, add 0.
    for (const auto &e : fs::directory_iterator(cwd / "cache")) kept += fs::exists(e.path() / "failure.txt");
    EXPECT_GT(kept, 0u);
    const Tuned again = tune(cwd, broken);
    EXPECT_EQ(again.status, 2);
    // The message is repeated word for word, the compiler's own text included.
    EXPECT_EQ(again.err, refused.err);

    // A header that was missing may appear: that failure is not kept.
    auto missing = args;
    missing.back() = "cc";
    // The macro makes parts.c ask for float_part.h, which does not exist yet. This counts with the
    // failures that are not kept, status 3, because a file may appear on the search path without
    // any change to the arguments or to the source.
    missing[3] += " -DFLOAT_PART";
    const Tuned without = tune(cwd, missing);
    EXPECT_EQ(without.status, 3) << without.err;
    EXPECT_TRUE(has(without.err, "float_part.h")) << without.err;
    write_file(cwd / "float_part.h", "/* found */\n");
    // The arguments are those of the failed search; the new header alone turns it into a success.
    const Tuned with = tune(cwd, missing);
    EXPECT_EQ(with.status, 0) << with.err;
}

TEST(TuneBuildKey, AProgramSwappedInTheCacheIsBuiltAgainNeverRun) {
    TempDir cwd;
    write_file(cwd / "part.h", "#define PART_SCALE 2.0L\n");
    const std::vector<std::string> args{"--source", fixture("parts.c"), "--cflags", "-I" + cwd.path()};
    const Tuned first = tune(cwd, args);
    ASSERT_EQ(first.status, 0) << first.err;
    // Each program replaced by one that logs nothing and passes nothing.
    std::size_t swapped = 0;
    // Only the program file is replaced and the rest of each entry stays, so a lookup by key still
    // finds the entry. The contents of the program have to be what gives the swap away.
    for (const auto &e : fs::directory_iterator(cwd / "cache"))
        if (fs::exists(e.path() / "program")) {
            fs::remove(e.path() / "program");
            write_script(e.path() / "program", "echo swapped > swapped.txt\nexit 0\n");
            ++swapped;
        }
    // Without at least one swapped program the checks below would pass without testing anything.
    ASSERT_GT(swapped, 0u);
    const Tuned second = tune(cwd, args);
    ASSERT_EQ(second.status, 0) << second.err;
    // Every entry lost its program, so as many builds are needed as in the empty cache, and they
    // lead to the same token as before.
    EXPECT_EQ(second.compilations(), first.compilations());
    EXPECT_EQ(second.token(), first.token());
    // The new builds have to take the place of the scripts in the cache, not merely be run from
    // somewhere else.
    for (const auto &e : fs::directory_iterator(cwd / "cache"))
        if (fs::exists(e.path() / "program")) {
            EXPECT_FALSE(has(read_file(e.path() / "program"), "swapped"));
        }
}

TEST(TuneFortran, LinesThatFitAsWrittenBuildOnceExpanded) {
    if (!TUNE_HAVE_FORTRAN) GTEST_SKIP() << "no Fortran compiler";
    TempDir cwd;
    write_file(cwd / "scale.inc", "      real(10), parameter :: scale = 2\n");
    for (const char *source : {"wide.F90", "included.F"}) {
        SCOPED_TRACE(source);
        const Tuned t = tune(cwd, {"--source", fixture(source), "--cflags", "-I" + cwd.path()});
        EXPECT_EQ(t.status, 0) << t.err;
        ASSERT_TRUE(t.doc.is_object());
        // An evaluation records its own failure, null when it had none, so each assignment's build
        // and run is looked at besides the exit status.
        for (const auto &e : t.doc.at("evaluations")) EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
    }
}

TEST(TuneSources, ThreeLanguagesCompiledAloneAndLinkedTogether) {
    if (!TUNE_HAVE_FORTRAN) GTEST_SKIP() << "no Fortran compiler";
    TempDir cwd;
    // Copied because one of them is edited below, and the fixtures are shared by other tests.
    for (const char *f : {"multi_main.c", "multi_part.cpp", "multi_part.F90"})
        write_file(cwd / f, read_file(fixture(f)));
    const std::vector<std::string> args{"--source", cwd / "multi_main.c", "--source", cwd / "multi_part.cpp",
                                        "--source", cwd / "multi_part.F90"};
    const Tuned first = tune(cwd, args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.doc.at("quantities"), json::parse(R"(["x","y","z"])"));
    // Three quantities with three precisions each give 3 * 3 * 3 = 27 assignments, all of them
    // evaluated.
    EXPECT_EQ(first.doc.at("evaluations").size(), 27u);
    for (const auto &e : first.doc.at("evaluations")) EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
    // Every source is in the key.
    write_file(cwd / "multi_part.cpp", read_file(cwd / "multi_part.cpp") + "// edited\n");
    const Tuned edited = tune(cwd, args);
    ASSERT_EQ(edited.status, 0) << edited.err;
    // The count is of assignments built, not of single compiles, so an edit to one of three
    // sources gives the full number again. The edit is only a C++ comment, which shows that the
    // key follows the bytes of a file and not its meaning.
    EXPECT_EQ(edited.compilations(), first.compilations());
}

TEST(TuneBuildTexts, AUnitsTextIsKnownWithoutItsBuildDirectoryAndItsMarksId) {
    // Both ids have 16 characters, so one can be written over the other in a binary without moving
    // what follows it.
    const std::string id = "0123456789abcdef", other = "fedcba9876543210";
    // The key text is what two assignments share when a unit does not depend on the difference
    // between them. The id is replaced only where it follows the mark's prefix, even across a line
    // break, and another assignment's id is left as it is.
    const struct {
        std::string text, key;
    } cases[] = {
        {"# 1 \"/c/.b-1/assignment.h\"\nconst char m[] = \"covtune-config:\" \"" + id + "\";",
         "# 1 \"@BUILD@/assignment.h\"\nconst char m[] = \"covtune-config:\" \"@ID@\";"},
        {"m = \"covtune-config:\"\n    \"" + id + "\";", "m = \"covtune-config:\"\n    \"@ID@\";"},
        // The id used anywhere else keeps the unit to its own assignment.
        {"m = \"covtune-config:\" \"" + id + "\"; p = \"" + id + "\";",
         "m = \"covtune-config:\" \"" + id + "\"; p = \"" + id + "\";"},
        {"m = \"covtune-config:\" \"" + other + "\";", "m = \"covtune-config:\" \"" + other + "\";"},
    };
    for (const auto &c : cases) EXPECT_EQ(covrun::unit_text(c.text, "/c/.b-1", id), c.key) << c.text;

    // The first literal is split because E is a hexadecimal digit: written together, the escape
    // would take it in as part of the number. The mark is placed twice, once followed by another
    // byte and once at the very end.
    std::string bytes = "\x7f" "ELF..covtune-config:" + id + "\x01..covtune-config:" + id;
    // The bytes are changed in place and the number of marks rewritten is returned. A second call
    // with the same old id finds nothing and returns 0.
    EXPECT_EQ(covrun::relabel_marks(bytes, id, other), 2u);
    EXPECT_EQ(bytes, "\x7f" "ELF..covtune-config:" + other + "\x01..covtune-config:" + other);
    EXPECT_EQ(covrun::relabel_marks(bytes, id, other), 0u);
}

TEST(TuneSources, AnAssignmentRecompilesOnlyTheUnitsItChangesAndAStaleObjectIsRefused) {
    TempDir cwd;
    std::vector<std::string> args;
    for (const char *f : {"main.c", "left.c", "right.c"}) args.insert(args.end(), {"--source", fixture("units/") + f});
    // Keyed by the assignment's difference, so two searches can be compared whatever the order in
    // which their evaluations finished.
    auto tokens = [](const Tuned &t) {
        std::map<std::string, std::string> of;
        for (const auto &e : t.doc.at("evaluations")) of[e.at("difference")] = e.at("token");
        return of;
    };
    auto units = [](const Tuned &t, const char *count) { return t.doc.at("counts").at(count).get<int>(); };
    // Nine assignments of two quantities, each in a unit of its own: main.c
    // compiles once, left.c and right.c once for each of their precisions.
    const Tuned first = tune(cwd, args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.doc.at("evaluations").size(), 9u);
    // Three units in nine programs make 27 uses of an object. Seven are compiled, 1 + 3 + 3, and
    // the other 20 are taken from those kept.
    EXPECT_EQ(units(first, "unit_compilations"), 1 + 3 + 3);
    EXPECT_EQ(units(first, "units_reused"), 9 * 3 - 7);
    // Every program carries its own assignment's mark, and no other.
    std::size_t programs = 0;
    for (const auto &e : fs::directory_iterator(cwd / "cache"))
        if (fs::exists(e.path() / "program")) {
            // The marks are read out of the finished binary. An object reused from another
            // assignment carries that assignment's id until it is relabelled, and would show here
            // as a second mark.
            const auto marks = covrun::configuration_marks(e.path() / "program");
            ASSERT_TRUE(marks);
            EXPECT_EQ(marks->size(), 1u) << e.path();
            // The mark has to be the id in the header kept beside the program, which ties the
            // binary to the assignment its entry is for.
            EXPECT_TRUE(has(read_file(e.path() / "assignment.h"), "\"" + marks->front() + "\"")) << e.path();
            ++programs;
        }
    EXPECT_EQ(programs, 9u);

    // Each kept object replaced by another unit's, and the programs gone:
    // nothing stale is linked, every unit compiles again.
    std::vector<fs::path> objects;
    for (const auto &e : fs::directory_iterator(cwd / "cache/objects")) objects.push_back(e.path() / "object.o");
    ASSERT_EQ(objects.size(), 7u);
    // Saved first, because the loop overwrites it in its first step. The contents move round by
    // one: each object gets the next one's bytes and the last gets these. Every file is then still
    // a proper object, only the wrong one.
    const std::string first_object = read_file(objects.front());
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) write_file(objects[i], read_file(objects[i + 1]));
    write_file(objects.back(), first_object);
    // With the finished programs in place the search would have no need of the objects. The
    // objects directory itself has no file named program and so is kept.
    for (const auto &e : fs::directory_iterator(cwd / "cache"))
        if (fs::exists(e.path() / "program")) fs::remove_all(e.path());
    const Tuned again = tune(cwd, args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(units(again, "unit_compilations"), 7);
    // Equal tokens for every assignment show that none of the exchanged objects found its way into
    // a program.
    EXPECT_EQ(tokens(again), tokens(first));
}

TEST(TuneBuild, CompilersKeepTheirTemporaryFilesInTheSearchsScratchDirectory) {
    TempDir cwd;
    write_file(cwd / "part.h", "#define PART_SCALE 2.0L\n");
    fs::create_directory(cwd / "outer");
    // Every call of the compiler, for compiling or linking, adds the TMPDIR it was given as one
    // line.
    write_script(cwd / "cc-tmpdir", "echo \"$TMPDIR\" >> " + cwd / "tmpdirs.txt" + "\nexec cc \"$@\"\n");
    const Tuned t = tune(cwd, {"--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc", cwd / "cc-tmpdir"},
                         {"TMPDIR=" + cwd / "outer"});
    ASSERT_EQ(t.status, 0) << t.err;
    const std::string seen = read_file(cwd / "tmpdirs.txt");
    ASSERT_FALSE(seen.empty());
    // Takes one line at a time; the file ends with a newline, so no entry is lost after the last
    // one.
    for (std::size_t p = 0, nl; (nl = seen.find('\n', p)) != std::string::npos; p = nl + 1) {
        const std::string dir = seen.substr(p, nl - p);
        // Searching backwards from position 0 can match only at the start, so this asks for the
        // test's directory as a prefix. The user's own TMPDIR lies under that directory too, hence
        // the separate check that follows.
        EXPECT_EQ(dir.rfind(cwd.path() + "/", 0), 0u) << dir;
        EXPECT_NE(dir, cwd / "outer");
        EXPECT_FALSE(fs::exists(dir)) << "the scratch directory is removed at the end";
    }
}

}  // namespace

// The Makefile project of examples/tune/make, copied so that it can change.
struct MakeProject {
    // Declared before src, which is made from it; the members are initialised in this order, and
    // the directory has to exist for as long as the copy is used.
    TempDir cwd;
    std::string src = cwd / "src";
    // The build command is the second element, which the test of --resume relies on when it
    // extends the command.
    std::vector<std::string> args;
    MakeProject() {
        // Without options, fs::copy takes the files that lie directly in the directory and does
        // not go down into subdirectories.
        fs::copy(std::string(TUNE_EXAMPLES_DIR) + "/make", src);
        // {src} and {build} substituted, COVTUNE_SRC from the environment.
        args = {"--build",
                "make -s -C \"$COVTUNE_SRC\" BUILD={build} COVLOG_INCLUDE=" + std::string(TUNE_INCLUDE_DIR) +
                    " COVLOG_LIB=" + COVRUN_LIB_DIR + " CFLAGS='-O2 " + TUNE_TEST_FLAGS + "' LDFLAGS='" +
                    TUNE_TEST_FLAGS + "'",
                "--program", "heat", "--src", src};
    }
};

TEST(TuneUserBuild, AMakefileProjectIsTunedWithItsOwnBuildAndEveryFileOfItsTreeIsInTheKey) {
    MakeProject p;
    const Tuned first = tune(p.cwd, p.args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.doc.at("quantities"), json::parse(R"(["u","laplacian"])"));
    // Two quantities with three precisions each: 3 * 3 = 9 assignments, one build for each.
    EXPECT_EQ(first.compilations(), 9);
    for (const auto &e : first.doc.at("evaluations")) EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
    EXPECT_EQ(tune(p.cwd, p.args).compilations(), 0);
    // A file that no assignment changes, and that the listing never reads.
    write_file(p.src + "/profile.c", read_file(p.src + "/profile.c") + "/* edited */\n");
    const Tuned edited = tune(p.cwd, p.args);
    ASSERT_EQ(edited.status, 0) << edited.err;
    // All nine are built again although nothing tells covrun which of them use this file: the key
    // covers the tree as a whole. The token stays the same because only a comment was added.
    EXPECT_EQ(edited.compilations(), 9);
    EXPECT_EQ(edited.token(), first.token());

    // A build product left in the tree is neither in the key nor copied.
    compile_object(p.cwd, "stray", "int stray;\n");
    // The object is compiled outside the tree and moved in under the name of a real product. It
    // does not contain what heat.c would give, so a copy of it would spoil the build as well as
    // the key.
    fs::rename(p.cwd / "stray.o", p.src + "/heat.o");
    EXPECT_EQ(tune(p.cwd, p.args).compilations(), 0);

    // In a git work tree, a file git ignores is read all the same, and a
    // product it tracks is a source.
    if (covtest::run_program(p.src, {"/bin/sh", "-c", "command -v git"}, {}, 60).exit_code != 0) return;
    // Adding to the index is enough to make the files tracked; there is no commit. It also takes
    // in heat.o, which was a plain product until now.
    const auto git = covtest::run_program(
        p.src, {"/bin/sh", "-c", "git init -q && echo notes.txt > .gitignore && git add -A"}, {}, 60);
    ASSERT_EQ(git.exit_code, 0) << git.err;
    EXPECT_EQ(tune(p.cwd, p.args).compilations(), 9);  // .gitignore is new; heat.o is tracked
    write_file(p.src + "/notes.txt", "ignored\n");
    // Nine again: a file may be read by the build whether or not git ignores it, so a new one
    // changes the key.
    EXPECT_EQ(tune(p.cwd, p.args).compilations(), 9);
}

TEST(TuneUserBuild, ABuildThatFailsOrMakesNoProgramIsNamedAndNothingIsCached) {
    // The first two cases fail while building, the other three are refused for their options. All
    // end with status 2, and every listed piece of text has to be in the message.
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> err;
    } cases[] = {
        {"the command fails", {"--build", "echo cannot make it >&2; exit 3", "--program", "heat"},
         {"does not compile", "the build command exited with status 3", "cannot make it"}},
        {"the program is never made", {"--build", "true", "--program", "{build}/nowhere/heat"},
         {"does not compile", "the build command succeeded but made no program", "nowhere/heat"}},
        {"no program named", {"--build", "true"}, {"--build COMMAND needs --program PATH"}},
        {"no target named", {"--cmake", "."}, {"--cmake DIR needs --target NAME"}},
        {"two builds", {"--build", "true", "--program", "heat", "--source", fixture("parts.c")},
         {"give one of --family"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MakeProject p;
        auto args = c.args;
        args.insert(args.end(), {"--src", p.src});
        const Tuned t = tune(p.cwd, args);
        EXPECT_EQ(t.status, 2) << t.err;
        for (const auto &part : c.err) EXPECT_TRUE(has(t.err, part)) << part << "\n" << t.err;
        // The cache directory may be missing when the options were refused. Where it exists, no
        // entry may hold key.txt, so the failed command is not remembered.
        if (fs::exists(p.cwd / "cache")) {
            for (const auto &e : fs::directory_iterator(p.cwd / "cache")) EXPECT_FALSE(fs::exists(e.path() / "key.txt"));
        }
    }
}

// A journal of the same tree built by another command is refused, naming
// the commands, not as a source that changed.
TEST(TuneUserBuild, ResumingWithAnotherBuildCommandNamesIt) {
    MakeProject p;
    auto args = p.args;
    args.insert(args.end(), {"--journal", p.cwd / "j.jsonl"});
    // A complete search first, so that the journal exists and belongs to the unchanged command.
    ASSERT_EQ(tune(p.cwd, args).status, 0);
    const std::string before = read_file(p.cwd / "j.jsonl");
    // Only this copy changes. p.args keeps the first command, which the expected message quotes
    // beside the new one.
    args[1] += " EXTRA=-DX=1";
    args.push_back("--resume");
    const Tuned t = tune(p.cwd, args);
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_TRUE(has(t.err, "it is the journal of another build command: '" + p.args[1] + "', not '" + args[1] + "'"))
        << t.err;
    // The refusal comes before anything is appended, so the journal can still be resumed with its
    // own command.
    EXPECT_EQ(read_file(p.cwd / "j.jsonl"), before);
}

// A cache covrun may not write is named as the cause before anything is
// built, not taken for a failure of the machine at every build.
TEST(TuneBuildKey, AReadOnlyCacheIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes a read-only directory all the same";
    TempDir cwd;
    // Made in advance, since the mode is to be taken away from a directory that exists. Mode 0555
    // lets it be read and entered but not written. It gets its write bit back right after the
    // search, before any check, so that the temporary directory can be removed.
    fs::create_directories(cwd / "cache");
    ::chmod((cwd / "cache").c_str(), 0555);
    const Tuned t = tune(cwd, {"--source", std::string(TUNE_FIXTURE_DIR) + "/quick.c"});
    ::chmod((cwd / "cache").c_str(), 0755);
    // Status 2, the one for something the user has to change, and not the 3 of a failure of the
    // machine.
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_TRUE(has(t.err, "the build cache '" + (cwd / "cache") + "' is read-only")) << t.err;
}

// An output over a file of the build's own tree (its Makefile, its
// CMakeLists.txt) is refused before anything is built, the file unchanged.
TEST(TuneUserBuild, AnOutputOverTheBuildScriptIsRefused) {
    const struct {
        const char *output, *file;
        bool cmake;
    } cases[] = {{"--csv", "Makefile", false}, {"--emit", "Makefile", false}, {"--markdown", "CMakeLists.txt", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        MakeProject p;
        // The CMake example is laid over the copied make project. Names that both have need
        // overwrite_existing, because fs::copy reports an existing file as an error otherwise.
        if (c.cmake) fs::copy(std::string(TUNE_EXAMPLES_DIR) + "/cmake", p.src,
                             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        std::vector<std::string> args = c.cmake ? std::vector<std::string>{"--cmake", p.src, "--target", "pendulum"} : p.args;
        // Read before the search, so the comparison afterwards catches both a truncated and a
        // rewritten file.
        const std::string script = p.src + "/" + c.file, before = read_file(script);
        args.insert(args.end(), {c.output, script});
        const Tuned t = tune(p.cwd, args);
        EXPECT_EQ(t.status, 2) << t.err;
        EXPECT_TRUE(has(t.err, std::string(c.output) + " '" + script + "'")) << t.err;
        EXPECT_TRUE(has(t.err, "the build's file")) << t.err;
        EXPECT_EQ(read_file(script), before);
        // -1 means that no JSON was written, so the search did not get as far as a result.
        EXPECT_EQ(t.compilations(), -1);
    }
}

TEST(TuneUserBuild, ACMakeProjectOfCAndFortranIsConfiguredAndBuiltPerAssignment) {
    if (!TUNE_HAVE_FORTRAN) GTEST_SKIP() << "no Fortran compiler";
    TempDir cwd;
    // covlog found as a package: this build's own (find_package, as installed).
    const std::vector<std::string> args{"--cmake", std::string(TUNE_EXAMPLES_DIR) + "/cmake", "--target", "pendulum",
                                        std::string("--cmake-arg=-Dcovlog_DIR=") + COVRUN_LIB_DIR + "/package"};
    // CMake takes its first linker flags from this variable when it configures a new build
    // directory.
    const std::vector<std::string> env{std::string("LDFLAGS=") + TUNE_TEST_FLAGS};
    const Tuned first = tune(cwd, args, env);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.doc.at("quantities"), json::parse(R"(["state","accel"])"));
    // If the configuration header did not reach the compiles, every assignment would be the same
    // program and log the same values, leaving one token here.
    std::set<std::string> tokens;
    for (const auto &e : first.doc.at("evaluations")) {
        EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
        tokens.insert(e.at("token").get<std::string>());
    }
    EXPECT_GT(tokens.size(), 1u) << "the header reached the Fortran compiles";
    EXPECT_EQ(tune(cwd, args, env).compilations(), 0);
}

TEST(TuneBuild, AnInterruptedSearchLeavesNoCompilerFilesInTmpdir) {
    TempDir cwd;
    write_file(cwd / "part.h", "#define PART_SCALE 2.0L\n");
    fs::create_directory(cwd / "outer");
    // A compiler that leaves a file in TMPDIR and is still at work when the
    // search is interrupted.
    write_script(cwd / "cc-slow", "for a; do [ \"$a\" = -c ] && { : > \"$TMPDIR/cc-temp.$$\"; : > " + cwd / "started" +
                                      "; sleep 30; }; done\nexec cc \"$@\"\n");
    // Started by hand rather than through tune(), which returns only after the run has ended,
    // while this test has to send a signal in the middle. There is no --work-dir either, so the
    // directory the child changes to is the one covrun works in.
    std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "-q", "--cache-dir", cwd / "cache",
                                  "--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc", cwd / "cc-slow"};
    // Made before the fork and kept alive, because putenv stores the pointer itself and not a
    // copy.
    const std::string outer = "TMPDIR=" + cwd / "outer";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::putenv(const_cast<char *>(outer.c_str()));
        if (::chdir(cwd.path().c_str()) != 0) ::_exit(127);
        // execv needs an array of pointers closed by a null one. They point into argv, which is
        // unchanged until the new program takes over.
        std::vector<char *> raw;
        for (auto &a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Waits for at most 600 * 50 ms = 30 s. The wrapper makes started after its file in TMPDIR, so
    // once started is seen there is something to clean up.
    for (int i = 0; i < 600 && !fs::exists(cwd / "started"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(cwd / "started"));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 130 is 128 + 2, the number of SIGINT, and it has to come from a normal exit: covrun handles
    // the signal and cleans up instead of dying from it. The signal goes to the covrun process
    // alone, so the sleeping compiler is left for covrun to deal with.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_TRUE(fs::is_empty(cwd / "outer"));
    // Scratch directories begin with covrun. and would lie here, in the directory the search was
    // started from.
    for (const auto &e : fs::directory_iterator(cwd.path()))
        EXPECT_NE(e.path().filename().string().rfind("covrun.", 0), 0u) << e.path() << " was left behind";
}

namespace {

// The in-place Makefile project of fixtures/builds/inplace, copied, and
// built once in place by hand as its user would have, so that its tree
// holds an object and a program of no assignment.
struct InPlaceProject {
    TempDir cwd;
    std::string src = cwd / "src";
    // The flags stand in single quotes, so several of them remain one value when the shell splits
    // the make command.
    std::string make_vars = std::string("COVLOG_INCLUDE=") + TUNE_INCLUDE_DIR + " COVLOG_LIB=" + COVRUN_LIB_DIR +
                            " LDFLAGS='" + TUNE_TEST_FLAGS + "'";
    // The single quotes keep the double quotes for the compiler, so that the macro is a string
    // literal holding the header's path. {config} and {src} are left for covrun to fill in, and
    // each user of the line adds its own -o.
    std::string cc_line = std::string("cc -O2 ") + TUNE_TEST_FLAGS + " -I" + TUNE_INCLUDE_DIR +
                          " '-DCOVTUNE_CONFIG=\"{config}\"' {src}/counted.c -L" + COVRUN_LIB_DIR + " -llog -lm";
    // With false the tree holds only sources, for tests that need no product left in it.
    explicit InPlaceProject(bool built = true) {
        fs::copy(fixture("inplace"), src);
        if (!built) return;
        const auto r = covtest::run_program(src, {"/bin/sh", "-c", "make -s " + make_vars}, {}, 120);
        // Not fatal, because the fatal assertions return from their function and cannot be used in
        // a constructor.
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // {M} in `text` stands for the make variables, {orig} for the tree.
    std::string with_vars(std::string text) const {
        // Only these two names are replaced, each as often as it occurs; {src}, {build} and
        // {foreign} stay in the text. {orig} gives the real path of the tree, which lets a command
        // write outside the copy it was given.
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"{M}", make_vars}, {"{orig}", src}})
            for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        return text;
    }
    // Counts finished entries, known by their key.txt. A cache that was not made counts as 0.
    std::size_t entries() const {
        std::size_t n = 0;
        if (fs::exists(cwd / "cache"))
            for (const auto &e : fs::directory_iterator(cwd / "cache")) n += fs::exists(e.path() / "key.txt");
        return n;
    }
};

// The evaluation of `compact` in a search's JSON.
json evaluation_of(const Tuned &t, const std::string &compact) {
    for (const auto &e : t.doc.at("evaluations"))
        if (covtest::evaluated_compact(t.doc, e) == compact) return e;
    // Recorded as a failure, and the empty object returned makes a following at("pass") throw, so
    // a missing assignment cannot count as one that failed its check.
    ADD_FAILURE() << "no evaluation of " << compact;
    return json::object();
}

}  // namespace

// A float accumulator of counted.c is 1% off: a search that reports it
// passing ran another assignment's program.
TEST(TuneUserBuild, EachBuildRunsOnItsOwnCopyAndAProgramNotOfItsAssignmentStopsTheSearch) {
    // The first four commands leave the tree's old object in various positions to be picked up by
    // mistake and still have to give the right result. The last three link or write something that
    // does not belong to the assignment, and have to stop the search with a message that names the
    // cause.
    const struct {
        const char *what;
        std::string command, program, jobs;
        std::vector<std::string> stop;  // empty: the right result
        std::size_t cached = 0;         // entries kept by a search that stops: of the builds that were right
    } cases[] = {
        {"the header a prerequisite", "make -s -C {src} HEADER_DEP=1 {M}", "{src}/prog", "1", {}},
        {"no prerequisite", "make -s -C {src} {M}", "{src}/prog", "1", {}},
        {"no prerequisite, two at a time", "make -s -C {src} {M}", "{src}/prog", "2", {}},
        {"made in place, copied out", "make -s -C {src} {M} && cp {src}/prog {build}/prog", "prog", "1", {}},
        {"the header never given", "make -s -C {src} IGNORE_CONFIG=1 {M}", "{src}/prog", "2",
         {"holds an object compiled without any configuration header", "-DCOVTUNE_CONFIG"}},
        {"the original tree written", "make -s -C {orig} HEADER_DEP=1 {M} && cp {orig}/prog {build}/prog", "prog", "1",
         {"was written while", "'counted.o' (changed)", "only under {build} and {src}"}},
        {"another assignment's object",
         std::string("cc ") + TUNE_TEST_FLAGS + " -o {build}/prog {foreign} -L" COVRUN_LIB_DIR " -llog -lm", "prog", "1",
         {"holds an object of another assignment", "-DCOVTUNE_CONFIG"},
         1},  // acc=f's own build may come first
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new project for each case, so that neither the cache nor a tree written by an earlier
        // command carries over.
        InPlaceProject p;
        // An object of acc=f's, compiled outside the tree.
        const std::vector<covrun::Quantity> q{{"acc", covrun::Precision::double_}};
        // A header made as covrun makes its own, but for the float assignment and with an id that
        // no assignment of the search has.
        write_file(p.cwd / "f.h", covrun::configuration_header(q, {covrun::Precision::float_}, "foreign"));
        const auto foreign = covtest::run_program(
            p.cwd.path(), {"/bin/sh", "-c", std::string("cc -c -I") + TUNE_INCLUDE_DIR + " " + TUNE_TEST_FLAGS +
                                                " '-DCOVTUNE_CONFIG=\"" + p.cwd / "f.h" + "\"' src/counted.c -o foreign.o"},
            {}, 60);
        ASSERT_EQ(foreign.exit_code, 0) << foreign.err;
        std::string command = p.with_vars(c.command);
        // 9 is the length of {foreign}. The object's path is known only now, which is why
        // with_vars leaves this name alone.
        if (const auto at = command.find("{foreign}"); at != std::string::npos) command.replace(at, 9, p.cwd / "foreign.o");
        const Tuned t = tune(p.cwd, {"--build", command, "--program", c.program, "--src", p.src, "--jobs", c.jobs});
        if (c.stop.empty()) {
            ASSERT_EQ(t.status, 0) << t.err;
            // Being 1% off is ten times the threshold of 1e-3, so the float version has to fail.
            // The other check makes sure that this is not simply every candidate failing.
            EXPECT_FALSE(evaluation_of(t, "acc=f").at("pass").get<bool>());
            EXPECT_TRUE(evaluation_of(t, "acc=e").at("pass").get<bool>());
            // One quantity with three precisions: three builds, three entries.
            EXPECT_EQ(p.entries(), 3u);
        } else {
            EXPECT_EQ(t.status, 2) << t.err;
            EXPECT_FALSE(t.doc.is_object()) << "a stop, never a result";
            for (const auto &part : c.stop) EXPECT_TRUE(has(t.err, part)) << part << "\n" << t.err;
            // At most, not exactly: whether a right build came before the one that stopped the
            // search depends on the order in which they ran.
            EXPECT_LE(p.entries(), c.cached);
        }
    }
}

TEST(TuneUserBuild, TheProgramRunsFromItsBuildTreeUnderItsOwnName) {
    // The first two have to find scale.txt beside the binary when they run. The last limits what
    // is kept to the binary itself, and the missing file then shows in the program's own message.
    const struct {
        const char *what;
        std::string program;
        std::vector<std::string> more;
        const char *failure;  // of the reference, or none
    } cases[] = {
        {"a program that reads a file beside it", "bin/app", {}, nullptr},
        {"a wrapper script", "run.sh", {}, nullptr},
        {"the file beside it not kept", "bin/app", {"--keep-files", "bin/app"}, "cannot read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        InPlaceProject p(false);
        write_file(p.src + "/scale.txt", "2\n");
        // The script finds the binary through its own path, so it works only when it is run from
        // within the kept tree and not as a lone copy under another name. -DBESIDE makes the
        // program read the file.
        std::string command = "mkdir -p {build}/bin && cp {src}/scale.txt {build}/bin/ && " + p.cc_line +
                              " -DBESIDE -o {build}/bin/app && printf '#!/bin/sh\\nexec \"$(dirname \"$0\")/bin/app\"\\n' "
                              "> {build}/run.sh && chmod +x {build}/run.sh";
        std::vector<std::string> args{"--build", command, "--program", c.program, "--src", p.src};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Tuned t = tune(p.cwd, args);
        if (c.failure) {
            // Only that the search fails is checked, and the text that says why.
            EXPECT_NE(t.status, 0);
            EXPECT_TRUE(has(t.err, c.failure)) << t.err;
            continue;
        }
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_FALSE(evaluation_of(t, "acc=f").at("pass").get<bool>());
    }
}

TEST(TuneUserBuild, TheKeyHoldsIgnoredFilesAndTheEnvironmentTheBuildReads) {
    InPlaceProject p(false);
    write_file(p.src + "/config.h", "#define SCALE 2\n");
    // Git is used when it is there, to make config.h an ignored file. Without it the same checks
    // still run on a plain tree.
    if (covtest::run_program(p.src, {"/bin/sh", "-c", "command -v git"}, {}, 60).exit_code == 0) {
        const auto git = covtest::run_program(
            p.src, {"/bin/sh", "-c", "git init -q && printf 'config.h\\n*.o\\nprog\\n' > .gitignore && git add -A"}, {}, 60);
        ASSERT_EQ(git.exit_code, 0) << git.err;
    }
    const std::vector<std::string> args{"--build", p.with_vars("make -s -C {src} {M}"), "--program", "{src}/prog",
                                        "--src", p.src, "--build-env", "COUNTED_NOTE"};
    // Comes from the environment, not from the command, so the key has to take it from there.
    const std::vector<std::string> with_config{"CFLAGS=-DWITH_CONFIG"};
    const Tuned first = tune(p.cwd, args, with_config);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.compilations(), 3);
    EXPECT_EQ(tune(p.cwd, args, with_config).compilations(), 0);
    // A generated header that git ignores.
    write_file(p.src + "/config.h", "#define SCALE 3\n");
    const Tuned regenerated = tune(p.cwd, args, with_config);
    EXPECT_EQ(regenerated.compilations(), 3);
    // The scale in the header went from 2 to 3, so a changed token shows that the new header was
    // really compiled in, not just that something was built.
    EXPECT_NE(regenerated.token(), first.token());
    // CFLAGS, and a variable named by --build-env.
    const Tuned flagged = tune(p.cwd, args, {"CFLAGS=-DSCALE=5"});
    EXPECT_EQ(flagged.compilations(), 3);
    EXPECT_NE(flagged.token(), regenerated.token());
    // Only COUNTED_NOTE differs from the search before. Being named by --build-env is enough to
    // make its value part of the key.
    EXPECT_EQ(tune(p.cwd, args, {"CFLAGS=-DSCALE=5", "COUNTED_NOTE=1"}).compilations(), 3);
}

TEST(TuneUserBuild, CMakeArgumentsAndFlagsReachTheConfigureStep) {
    TempDir cwd;
    const std::string dir = cwd / "project";
    fs::copy(fixture("cmake_arg"), dir);
    // The fixture has no copy of this source; it shares the one of the in-place project.
    fs::copy_file(fixture("inplace/counted.c"), dir + "/counted.c");
    const std::vector<std::string> base{"--cmake",     dir,
                                        "--target",    "counted",
                                        "--cmake-arg", std::string("-DCOVLOG_INCLUDE=") + TUNE_INCLUDE_DIR,
                                        "--cmake-arg", std::string("-DCOVLOG_LIB=") + COVRUN_LIB_DIR,
                                        "--cflags",    "-DFROM_CFLAGS"};
    // Takes every name in the cache, hidden ones too, so that a leftover of a failed configure
    // step would show up in the comparison.
    auto entries = [&] {
        std::set<std::string> names;
        if (fs::exists(cwd / "cache"))
            for (const auto &e : fs::directory_iterator(cwd / "cache")) names.insert(e.path().filename().string());
        return names;
    };
    const Tuned without = tune(cwd, base);
    // The project refuses to be configured without its scale, so its own message has to reach the
    // user.
    EXPECT_EQ(without.status, 2) << without.err;
    EXPECT_TRUE(has(without.err, "give -DCOUNTED_SCALE=N")) << without.err;

    auto args = base;
    args.insert(args.end(), {"--cmake-arg", "-DCOUNTED_SCALE=2"});
    const Tuned with = tune(cwd, args);
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_FALSE(evaluation_of(with, "acc=f").at("pass").get<bool>());
    const auto kept = entries();

    // One argument with blanks in it; it has to reach CMake undivided for the full name to appear
    // in the error. The valid scale is still given, so the generator is the only cause.
    args.insert(args.end(), {"--cmake-arg", "-GNo Such Generator"});
    const Tuned bad = tune(cwd, args);
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(has(bad.err, "No Such Generator")) << bad.err;
    EXPECT_EQ(entries(), kept);
}

// --screen-reps reaches the screening builds of a build of the user's own,
// through the configuration header (so every compile sees it) and the
// build's environment, and never the timed builds; the JSON's context names
// that build, its compilers and flags, not covrun's.
TEST(TuneUserBuild, ScreenRepsReachTheScreeningBuildsOnlyAndTheContextIsTheBuilds) {
    TempDir cwd;
    // Both logs lie outside the source tree, since a file that grows in there would be a change of
    // the tree during the search.
    const std::string src = cwd / "src", runs = cwd / "runs.log", builds = cwd / "builds.log";
    fs::create_directory(src);
    // Each run adds the repetition count it was compiled with: 4 is the program's own, and 2 can
    // come only from --screen-reps.
    write_file(src + "/reps.c", "#include \"covtune.h\"\n#include <stdio.h>\n"
                                "int main(void) {\n"
                                "    FILE *f = fopen(\"" + runs + "\", \"a\");\n"
                                "    if (f) { fprintf(f, \"%d\\n\", COVTUNE_REPETITIONS(4)); fclose(f); }\n"
                                "    const int64_t start = covtune_start();\n"
                                "    COVTUNE_T(s, double) s = 0;\n"
                                "    for (int i = 1; i <= 100; ++i) s += 1.0 / i;\n"
                                "    return covtune_finish1(start, (long double)s);\n}\n");
    // The shell writes none when COVTUNE_REPS is unset or empty, so timed builds leave a line as
    // well and can be told from screening builds.
    const std::string command = std::string("cc -O2 ") + TUNE_TEST_FLAGS + " -I" + TUNE_INCLUDE_DIR +
                                " '-DCOVTUNE_CONFIG=\"{config}\"' {src}/reps.c -o reps -L" + COVRUN_LIB_DIR +
                                " -llog -lm && echo \"${COVTUNE_REPS:-none}\" >> " + builds;
    const Tuned t = tune(cwd, {"--build", command, "--program", "reps", "--src", src, "--screen-reps", "2",
                               "--fflags", "-DFOR_FORTRAN"},
                         {"CC=my-cc"});
    ASSERT_EQ(t.status, 0) << t.err;
    const json &context = t.doc.at("context");
    // The command is reported as it was given, with its placeholders, and not as filled in for one
    // assignment.
    EXPECT_EQ(context.at("build_command"), command);
    EXPECT_EQ(context.at("compiler").at("CC"), "my-cc");
    // The test inherits its own environment, so an FC set there may rightly be reported; otherwise
    // it is null.
    EXPECT_TRUE(context.at("compiler").at("FC").is_null() || std::getenv("FC")) << context.dump();
    EXPECT_TRUE(has(context.at("flags").at("FFLAGS").get<std::string>(), "-DFOR_FORTRAN")) << context.dump();
    EXPECT_TRUE(context.at("build_type").is_null());
    EXPECT_EQ(t.doc.at("settings").at("screen_reps"), 2);
    // A set, because how many builds and runs there were does not matter, only which values
    // occurred.
    auto lines = [](const std::string &path) {
        std::set<std::string> seen;
        std::istringstream in(read_file(path));
        for (std::string line; std::getline(in, line);) seen.insert(line);
        return seen;
    };
    EXPECT_EQ(lines(runs), (std::set<std::string>{"2", "4"}));
    EXPECT_EQ(lines(builds), (std::set<std::string>{"2", "none"}));
}

TEST(TuneUserBuild, AnOddSourcePathABuildThatNeverEndsAndAbandonedBuildDirectories) {
    // A --src whose name holds a space and a command substitution.
    InPlaceProject p(false);
    const std::string odd = p.cwd / "my src $(touch ran)";
    // Renamed as a whole; p.src no longer exists from here on, and the searches below are given
    // the new name.
    fs::rename(p.src, odd);
    const Tuned quoted = tune(p.cwd, {"--build", p.cc_line + " -o {build}/prog", "--program", "prog", "--src", odd});
    ASSERT_EQ(quoted.status, 0) << quoted.err;
    // The substitution would run in the shell's current directory, so both the work directory and
    // the tree are looked at.
    EXPECT_FALSE(fs::exists(p.cwd / "ran"));
    EXPECT_FALSE(fs::exists(fs::path(odd) / "ran"));

    // Bounded by --build-timeout, which names the build.
    const Tuned slept = tune(p.cwd, {"--build", "sleep 600", "--program", "prog", "--src", odd, "--build-timeout", "1"});
    EXPECT_EQ(slept.status, 2) << slept.err;
    EXPECT_TRUE(has(slept.err, "did not finish within --build-timeout 1 s")) << slept.err;

    // Build directories of searches that are gone go; any in doubt stay.
    const pid_t gone = ::fork();
    // A child that ends at once and is then waited for leaves a process number with no process
    // behind it. Without the wait it would remain as a zombie, which still counts as existing.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string cache = p.cwd / "cache";
    // Makes a build directory as a search would leave it, with the owner's process number in its
    // name. The age is set last, because writing the lock file into the directory renews its
    // modification time.
    auto left = [&](const std::string &name, long pid, bool lock, bool old) {
        const std::string dir = cache + "/.building-" + std::to_string(pid) + "-" + name;
        fs::create_directories(dir);
        if (lock) write_file(dir + "/lock", "");
        if (old) fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(1));
        return dir;
    };
    // The only one that meets all three conditions: its process is gone, it holds a lock file, and
    // it is an hour old. Each of the others below misses exactly one: the lock, the age, or the
    // dead owner, the last being this test's own process.
    const std::string abandoned = left("aaaaaa", gone, true, true);
    const std::string unlocked = left("bbbbbb", gone, false, true), recent = left("cccccc", gone, true, false),
                      living = left("dddddd", ::getpid(), true, true);
    // An ordinary search with the same cache; clearing out old directories is part of it and needs
    // no option.
    const Tuned again = tune(p.cwd, {"--build", p.cc_line + " -o {build}/prog", "--program", "prog", "--src", odd});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(fs::exists(abandoned));
    for (const auto &stays : {unlocked, recent, living}) EXPECT_TRUE(fs::exists(stays)) << stays;
}
