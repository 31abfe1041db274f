// How covrun tune builds: a cache entry is used only while every file its
// build read (headers, INCLUDE files, objects and libraries that reach only
// the linker, the program it made) still holds what it held; a file that
// changes during the search stops it; a failure of the machine is not
// cached; Fortran lines may be as long as the compiler allows as written;
// several sources in three languages link into one program; the compilers'
// temporary files stay in the search's scratch directory.
#include "child_process.h"
#include "test_files.h"
#include "tune/build_cache.h"
#include "tune/depfile.h"
#include "tune/user_build.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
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

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string fixture(const char *name) { return std::string(TUNE_FIXTURE_DIR) + "/builds/" + name; }

struct Tuned {
    int status = -1;
    std::string out, err;
    json doc;
    int compilations() const { return doc.is_object() ? doc.at("counts").at("compilations").get<int>() : -1; }
    std::string token() const { return doc.is_object() ? doc.at("reference").at("token").get<std::string>() : ""; }
};

TEST(TuneBuildTexts, TheCompilersDependencyRuleAndItsMessages) {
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

    EXPECT_TRUE(covrun::machine_failure("/usr/bin/ld: final link failed: No space left on device\n"));
    EXPECT_TRUE(covrun::machine_failure("cc: fatal error: Killed signal terminated program cc1\n"));
    EXPECT_FALSE(covrun::machine_failure("a.c:3:1: error: expected ';'\n"));
    // A quoted line of the source is the source's, whatever it says.
    EXPECT_FALSE(covrun::machine_failure("a.c:3:5: error: 'x' undeclared\n    3 |     x = \"out of memory\";\n"
                                         "      |     ^\n"));

    EXPECT_EQ(covrun::substituted("make -C {src} O={build} C={config} {other}", "/c.h", "/b", "/s"),
              "make -C /s O=/b C=/c.h {other}");
}

// An exhaustive search (three assignments of one quantity, or all of a
// few), nothing timed but the reference and one candidate.
Tuned tune(const TempDir &cwd, std::vector<std::string> args, const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv{COVRUN_EXE,   "tune",   "--lib-dir", COVRUN_LIB_DIR, "--jobs", "4",
                                  "--json",     "tune.json", "--work-dir", cwd.path(), "--cache-dir", cwd / "cache",
                                  "--strategy", "exhaustive", "--runs", "1", "--warmup", "0", "--candidates", "1",
                                  "--threshold", "1e-3", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string flags = TUNE_TEST_FLAGS;
    if (!flags.empty()) argv.insert(argv.end(), {"--cflags", flags, "--ldflags", flags});
    const covtest::ChildResult r = covtest::run_program(cwd.path(), argv, env, 300);
    if (r.timed_out()) ADD_FAILURE() << "covrun tune did not finish: " << r.err;
    Tuned t{r.exit_code >= 0 ? r.exit_code : 128 + r.signal, r.out, r.err, nullptr};
    const std::string text = read_file(cwd / "tune.json");
    if (!text.empty()) t.doc = json::parse(text);
    std::remove((cwd / "tune.json").c_str());
    return t;
}

// Compiles C text into an object in `cwd`.
void compile_object(const TempDir &cwd, const std::string &name, const std::string &text) {
    write_file(cwd / (name + ".c"), text);
    const auto r = covtest::run_program(cwd.path(), {"/bin/sh", "-c", "cc -c " + name + ".c -o " + name + ".o"}, {}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

void write_script(const std::string &path, const std::string &text) {
    write_file(path, "#!/bin/sh\n" + text);
    ::chmod(path.c_str(), 0755);
}

std::string linked(const char *scale) {
    // current_time_ns comes from liblog: the object must come before -llog.
    return std::string("#include <stdint.h>\nint64_t current_time_ns(void);\n"
                       "double linked_scale(void) { return current_time_ns() >= 0 ? ") +
           scale + " : 0.0; }\n";
}

TEST(TuneBuildKey, AChangeToAnyFileTheBuildReadsBuildsAgain) {
    struct Case {
        const char *what;
        const char *source;
        std::vector<std::string> args;  // {} in them stands for the test's directory
        std::function<void(const TempDir &, int)> write;  // version 0, then 1
        bool fortran = false;
    };
    const Case cases[] = {
        {"a header on the -I path", "parts.c", {"--cflags", "-I{}"},
         [](const TempDir &d, int v) { write_file(d / "part.h", v ? "#define PART_SCALE 3.0L\n" : "#define PART_SCALE 2.0L\n"); }},
        {"an object that reaches only the linker", "parts.c", {"--cflags", "-I{} -DLINKED", "--ldflags", "{}/linked.o"},
         [](const TempDir &d, int v) {
             write_file(d / "part.h", "#define PART_SCALE 1.0L\n");
             compile_object(d, "linked", linked(v ? "3.0" : "2.0"));
         }},
        // The archive is named before the object that needs it.
        {"a library that -l finds", "parts.c", {"--cflags", "-I{} -DLINKED", "--ldflags", "-L{} -larchived {}/via.o"},
         [](const TempDir &d, int v) {
             write_file(d / "part.h", "#define PART_SCALE 1.0L\n");
             compile_object(d, "via", "double archived_scale(void);\n"
                                      "double linked_scale(void) { return archived_scale(); }\n");
             compile_object(d, "archived", "double archived_scale(void) { return " + std::string(v ? "3.0" : "2.0") +
                                               "; }\n");
             std::remove((d / "libarchived.a").c_str());
             const auto r = covtest::run_program(d.path(), {"/bin/sh", "-c", "ar rcs libarchived.a archived.o"}, {}, 60);
             ASSERT_EQ(r.exit_code, 0) << r.err;
         }},
        {"a file of a Fortran INCLUDE line", "included.F", {"--cflags", "-I{}"},
         [](const TempDir &d, int v) {
             write_file(d / "scale.inc", v ? "      real(10), parameter :: scale = 3\n" : "      real(10), parameter :: scale = 2\n");
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fortran && !TUNE_HAVE_FORTRAN) continue;
        TempDir cwd;
        std::vector<std::string> args{"--source", fixture(c.source)};
        for (std::string a : c.args) {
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
        EXPECT_EQ(changed.compilations(), first.compilations());
        EXPECT_NE(changed.token(), first.token()) << "a build of the old file was used";
    }
}

TEST(TuneBuildKey, AHeaderThatChangesDuringTheSearchStopsItAndNothingIsCached) {
    TempDir cwd;
    write_file(cwd / "part.h", "#define PART_SCALE 2.0L\n");
    // A compiler that changes the header once it has compiled.
    write_script(cwd / "cc-then-edit", "cc \"$@\" || exit $?\nfor a; do [ \"$a\" = -c ] && echo '/* edited */' >> " +
                                            cwd / "part.h" + "; done\nexit 0\n");
    const Tuned t = tune(cwd, {"--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc", cwd / "cc-then-edit"});
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_TRUE(has(t.err, cwd / "part.h' changed while the search went on")) << t.err;
    EXPECT_FALSE(t.doc.is_object());
    std::size_t entries = 0;
    for (const auto &e : fs::directory_iterator(cwd / "cache")) {
        const std::string name = e.path().filename().string();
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
    const std::vector<std::string> args{"--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc",
                                        cwd / "cc-disk"};
    write_file(cwd / "full", "");
    const Tuned full = tune(cwd, args);
    EXPECT_EQ(full.status, 3) << full.err;
    EXPECT_TRUE(has(full.err, "failed for a reason of the machine, not of the source, and was not cached")) << full.err;
    EXPECT_TRUE(has(full.err, "No space left on device")) << full.err;
    std::remove((cwd / "full").c_str());
    const Tuned freed = tune(cwd, args);
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_GT(freed.compilations(), 0);

    // A compile error is the source's: kept, and not compiled again.
    auto broken = args;
    broken.back() = "cc";
    broken[3] += " -DLINKED";  // linked_scale is then missing at link time
    const Tuned refused = tune(cwd, broken);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_TRUE(has(refused.err, "does not compile")) << refused.err;
    EXPECT_TRUE(has(refused.err, "linked_scale")) << refused.err;
    std::size_t kept = 0;
    for (const auto &e : fs::directory_iterator(cwd / "cache")) kept += fs::exists(e.path() / "failure.txt");
    EXPECT_GT(kept, 0u);
    const Tuned again = tune(cwd, broken);
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, refused.err);

    // A header that was missing may appear: that failure is not kept.
    auto missing = args;
    missing.back() = "cc";
    missing[3] += " -DFLOAT_PART";
    const Tuned without = tune(cwd, missing);
    EXPECT_EQ(without.status, 3) << without.err;
    EXPECT_TRUE(has(without.err, "float_part.h")) << without.err;
    write_file(cwd / "float_part.h", "/* found */\n");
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
    for (const auto &e : fs::directory_iterator(cwd / "cache"))
        if (fs::exists(e.path() / "program")) {
            fs::remove(e.path() / "program");
            write_script(e.path() / "program", "echo swapped > swapped.txt\nexit 0\n");
            ++swapped;
        }
    ASSERT_GT(swapped, 0u);
    const Tuned second = tune(cwd, args);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.compilations(), first.compilations());
    EXPECT_EQ(second.token(), first.token());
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
        for (const auto &e : t.doc.at("evaluations")) EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
    }
}

TEST(TuneSources, ThreeLanguagesCompiledAloneAndLinkedTogether) {
    if (!TUNE_HAVE_FORTRAN) GTEST_SKIP() << "no Fortran compiler";
    TempDir cwd;
    for (const char *f : {"multi_main.c", "multi_part.cpp", "multi_part.F90"})
        write_file(cwd / f, read_file(fixture(f)));
    const std::vector<std::string> args{"--source", cwd / "multi_main.c", "--source", cwd / "multi_part.cpp",
                                        "--source", cwd / "multi_part.F90"};
    const Tuned first = tune(cwd, args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.doc.at("quantities"), json::parse(R"(["x","y","z"])"));
    EXPECT_EQ(first.doc.at("evaluations").size(), 27u);
    for (const auto &e : first.doc.at("evaluations")) EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
    // Every source is in the key.
    write_file(cwd / "multi_part.cpp", read_file(cwd / "multi_part.cpp") + "// edited\n");
    const Tuned edited = tune(cwd, args);
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.compilations(), first.compilations());
}

TEST(TuneBuild, CompilersKeepTheirTemporaryFilesInTheSearchsScratchDirectory) {
    TempDir cwd;
    write_file(cwd / "part.h", "#define PART_SCALE 2.0L\n");
    fs::create_directory(cwd / "outer");
    write_script(cwd / "cc-tmpdir", "echo \"$TMPDIR\" >> " + cwd / "tmpdirs.txt" + "\nexec cc \"$@\"\n");
    const Tuned t = tune(cwd, {"--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc", cwd / "cc-tmpdir"},
                         {"TMPDIR=" + cwd / "outer"});
    ASSERT_EQ(t.status, 0) << t.err;
    const std::string seen = read_file(cwd / "tmpdirs.txt");
    ASSERT_FALSE(seen.empty());
    for (std::size_t p = 0, nl; (nl = seen.find('\n', p)) != std::string::npos; p = nl + 1) {
        const std::string dir = seen.substr(p, nl - p);
        EXPECT_EQ(dir.rfind(cwd.path() + "/", 0), 0u) << dir;
        EXPECT_NE(dir, cwd / "outer");
        EXPECT_FALSE(fs::exists(dir)) << "the scratch directory is removed at the end";
    }
}

}  // namespace

// The Makefile project of examples/tune/make, copied so that it can change.
struct MakeProject {
    TempDir cwd;
    std::string src = cwd / "src";
    std::vector<std::string> args;
    MakeProject() {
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
    EXPECT_EQ(first.compilations(), 9);
    for (const auto &e : first.doc.at("evaluations")) EXPECT_TRUE(e.at("failure").is_null()) << e.dump();
    EXPECT_EQ(tune(p.cwd, p.args).compilations(), 0);
    // A file that no assignment changes, and that the listing never reads.
    write_file(p.src + "/profile.c", read_file(p.src + "/profile.c") + "/* edited */\n");
    const Tuned edited = tune(p.cwd, p.args);
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.compilations(), 9);
    EXPECT_EQ(edited.token(), first.token());

    // In a git work tree, the files git tracks or would track.
    if (covtest::run_program(p.src, {"/bin/sh", "-c", "command -v git"}, {}, 60).exit_code != 0) return;
    const auto git = covtest::run_program(
        p.src, {"/bin/sh", "-c", "git init -q && echo notes.txt > .gitignore && git add -A"}, {}, 60);
    ASSERT_EQ(git.exit_code, 0) << git.err;
    EXPECT_GT(tune(p.cwd, p.args).compilations(), 0);  // .gitignore is new
    write_file(p.src + "/notes.txt", "ignored\n");
    EXPECT_EQ(tune(p.cwd, p.args).compilations(), 0);
    write_file(p.src + "/untracked.txt", "not ignored\n");
    EXPECT_EQ(tune(p.cwd, p.args).compilations(), 9);
}

TEST(TuneUserBuild, ABuildThatFailsOrMakesNoProgramIsNamedAndNothingIsCached) {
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
    ASSERT_EQ(tune(p.cwd, args).status, 0);
    const std::string before = read_file(p.cwd / "j.jsonl");
    args[1] += " EXTRA=-DX=1";
    args.push_back("--resume");
    const Tuned t = tune(p.cwd, args);
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_TRUE(has(t.err, "it is the journal of another build command: '" + p.args[1] + "', not '" + args[1] + "'"))
        << t.err;
    EXPECT_EQ(read_file(p.cwd / "j.jsonl"), before);
}

// A cache covrun may not write is named as the cause before anything is
// built, not taken for a failure of the machine at every build.
TEST(TuneBuildKey, AReadOnlyCacheIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes a read-only directory all the same";
    TempDir cwd;
    fs::create_directories(cwd / "cache");
    ::chmod((cwd / "cache").c_str(), 0555);
    const Tuned t = tune(cwd, {"--source", std::string(TUNE_FIXTURE_DIR) + "/quick.c"});
    ::chmod((cwd / "cache").c_str(), 0755);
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
        if (c.cmake) fs::copy(std::string(TUNE_EXAMPLES_DIR) + "/cmake", p.src,
                             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        std::vector<std::string> args = c.cmake ? std::vector<std::string>{"--cmake", p.src, "--target", "pendulum"} : p.args;
        const std::string script = p.src + "/" + c.file, before = read_file(script);
        args.insert(args.end(), {c.output, script});
        const Tuned t = tune(p.cwd, args);
        EXPECT_EQ(t.status, 2) << t.err;
        EXPECT_TRUE(has(t.err, std::string(c.output) + " '" + script + "'")) << t.err;
        EXPECT_TRUE(has(t.err, "the build's file")) << t.err;
        EXPECT_EQ(read_file(script), before);
        EXPECT_EQ(t.compilations(), -1);
    }
}

TEST(TuneUserBuild, ACMakeProjectOfCAndFortranIsConfiguredAndBuiltPerAssignment) {
    if (!TUNE_HAVE_FORTRAN) GTEST_SKIP() << "no Fortran compiler";
    TempDir cwd;
    const std::vector<std::string> args{"--cmake", std::string(TUNE_EXAMPLES_DIR) + "/cmake", "--target", "pendulum"};
    const std::vector<std::string> env{std::string("CMAKE_LIBRARY_PATH=") + COVRUN_LIB_DIR,
                                       std::string("CMAKE_INCLUDE_PATH=") + TUNE_INCLUDE_DIR,
                                       std::string("LDFLAGS=") + TUNE_TEST_FLAGS};
    const Tuned first = tune(cwd, args, env);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.doc.at("quantities"), json::parse(R"(["state","accel"])"));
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
    std::vector<std::string> argv{COVRUN_EXE, "tune", "--lib-dir", COVRUN_LIB_DIR, "-q", "--cache-dir", cwd / "cache",
                                  "--source", fixture("parts.c"), "--cflags", "-I" + cwd.path(), "--cc", cwd / "cc-slow"};
    const std::string outer = "TMPDIR=" + cwd / "outer";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::putenv(const_cast<char *>(outer.c_str()));
        if (::chdir(cwd.path().c_str()) != 0) ::_exit(127);
        std::vector<char *> raw;
        for (auto &a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 600 && !fs::exists(cwd / "started"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(cwd / "started"));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_TRUE(fs::is_empty(cwd / "outer"));
    for (const auto &e : fs::directory_iterator(cwd.path()))
        EXPECT_NE(e.path().filename().string().rfind("covrun.", 0), 0u) << e.path() << " was left behind";
}
