// covrun annotate on a whole project: the fixture `project` (two C files, a
// header and a Makefile that builds `prog`) annotated with --src, its flags
// from --cflags or from compile_commands.json (-p), built by its own
// Makefile with covtune.h on CPATH and printing what the original prints;
// --fixed; what it refuses, writing nothing; --cflags values that look like
// options; and covrun tune --annotate on the project's build and on its
// sources.
#include "child_process.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using covtest::read_file;
using covtest::TempDir;

#define SKIP_WITHOUT_ANNOTATOR()                                                         \
    do {                                                                                 \
        if (!ANNOTATE_BUILT) GTEST_SKIP() << "covrun-annotate not built (no LibTooling)"; \
    } while (0)

const std::string kFlags = "-DPROJECT_STEPS=500";  // what the Makefile gives every compile

covtest::ChildResult covrun(const std::string &dir, std::vector<std::string> args) {
    args.insert(args.begin(), COVRUN_EXE);
    return covtest::run_program(dir, args, {}, 300);
}

// The fixture in `dir`/proj, with a data file, a symlink to it, and a build
// directory holding the project's compile_commands.json.
std::string make_project(const TempDir &dir) {
    const std::string tree = dir / "proj";
    fs::copy(std::string(ANNOTATE_FIXTURE_DIR) + "/project", tree, fs::copy_options::recursive);
    fs::create_directories(tree + "/data");
    fs::create_directories(tree + "/build");
    covtest::write_file(tree + "/data/input.txt", "42\n");
    fs::create_symlink("data/input.txt", tree + "/input");
    nlohmann::json db = nlohmann::json::array();
    for (const char *file : {"main.c", "model.c"})
        db.push_back({{"directory", tree}, {"file", file}, {"arguments", {"cc", "-std=c11", kFlags, "-c", file}}});
    covtest::write_file(tree + "/build/compile_commands.json", db.dump());
    return tree;
}

// The program a tree's own Makefile builds out of tree in `build`, run.
covtest::ChildResult make_and_run(const TempDir &dir, const std::string &tree, const std::string &build) {
    fs::create_directories(build);
    const auto made = covtest::run_program(dir.path(), {"/usr/bin/env", "make", "-s", "-C", tree, "BUILD=" + build},
                                           {"CPATH=" ANNOTATE_INCLUDE_DIR}, 120);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return covtest::run_program(dir.path(), {build + "/prog"}, {}, 60);
}

// Every path under `dir`, symlinks not followed: what a refusal must leave as it was.
std::vector<std::string> everything_under(const std::string &dir) {
    std::vector<std::string> paths;
    for (const auto &e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Its flags from --cflags or from the database, the copy is the same, and
// builds with the project's Makefile into the original program; a copy
// made again replaces the earlier one.
TEST(AnnotateProject, CopyBuildsWithItsOwnMakefile) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-project");
    const std::string tree = make_project(dir);
    const auto original = make_and_run(dir, tree, dir / "original-build");
    ASSERT_EQ(original.exit_code, 0) << original.err;

    const struct {
        const char *name;
        std::vector<std::string> flags;
    } modes[] = {{"cflags", {"--cflags", kFlags}}, {"database", {"-p", tree + "/build"}}};
    std::vector<std::string> listings;
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.name);
        std::vector<std::string> list{"annotate", "--list", "--src", tree};
        list.insert(list.end(), mode.flags.begin(), mode.flags.end());
        const auto listed = covrun(dir.path(), list);
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        listings.push_back(listed.out);

        // The first named with a trailing slash; the second replaces it whole.
        const std::string out = dir / "copy";
        std::vector<std::string> write{"annotate", "--src", tree, "-o", listings.size() == 1 ? out + "/" : out};
        write.insert(write.end(), mode.flags.begin(), mode.flags.end());
        const auto written = covrun(dir.path(), write);
        ASSERT_EQ(written.exit_code, 0) << written.err;
        EXPECT_EQ(read_file(out + "/Makefile"), read_file(tree + "/Makefile"));
        EXPECT_EQ(read_file(out + "/data/input.txt"), "42\n");
        EXPECT_TRUE(fs::is_symlink(out + "/input"));
        EXPECT_EQ(fs::read_symlink(out + "/input"), "data/input.txt");
        EXPECT_FALSE(fs::exists(out + "/build")) << "the build directory is not part of the copy";
        EXPECT_TRUE(fs::is_regular_file(out + "/covtune-scopes.json"));
        EXPECT_NE(read_file(out + "/model.h").find("COVTUNE_T(amount, double) amount;"), std::string::npos);
        EXPECT_NE(read_file(out + "/model.c").find("COVTUNE_T(step__dt, double) dt"), std::string::npos);

        const auto copy = make_and_run(dir, out, dir / (std::string("build-") + mode.name));
        EXPECT_EQ(copy.exit_code, 0) << copy.err;
        EXPECT_EQ(copy.out, original.out);
    }
    EXPECT_EQ(listings[0], listings[1]);
    for (const auto &name : dir.entries()) EXPECT_EQ(name.find("copy."), std::string::npos) << name << " left beside the copy";
    EXPECT_NE(listings[0].find("state::amount"), std::string::npos) << listings[0];
    EXPECT_NE(listings[0].find("main::samples"), std::string::npos) << listings[0];
}

// --fixed by a quantity's name and by a declaration's label: fixed with the
// reason, and the other quantities keep their names.
TEST(AnnotateProject, FixedKeepsAQuantityAtItsType) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-project");
    const std::string tree = make_project(dir);
    const auto plain = covrun(dir.path(), {"annotate", "--list", "--src", tree, "--cflags", kFlags});
    const auto kept = covrun(dir.path(), {"annotate", "--list", "--src", tree, "--cflags", kFlags, "--fixed", "amount",
                                          "--fixed", "step::dt"});
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    for (const char *reason : {"  why: kept at its type by --fixed amount\n  state::amount ",
                               "  why: kept at its type by --fixed step::dt\n  step::dt "})
        EXPECT_NE(kept.out.find(reason), std::string::npos) << kept.out;
    EXPECT_EQ(kept.out.find("quantity step__dt"), std::string::npos) << kept.out;
    for (const char *other : {"quantity loss double", "quantity main__dt double", "quantity samples double"}) {
        EXPECT_NE(plain.out.find(other), std::string::npos) << plain.out;
        EXPECT_NE(kept.out.find(other), std::string::npos) << kept.out;
    }
}

TEST(AnnotateProject, RefusesAndWritesNothing) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-project");
    const std::string tree = make_project(dir);
    fs::create_directories(dir / "stale");
    fs::create_directories(dir / "taken");
    covtest::write_file(dir / "stale/compile_commands.json",
                        nlohmann::json::array({{{"directory", tree}, {"file", "gone.c"}, {"command", "cc -c gone.c"}}})
                            .dump());
    covtest::write_file(dir / "taken/notes.txt", "mine\n");
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {"a database naming missing files", {"-o", dir / "out", "-p", dir / "stale"}, "gone.c"},
        {"a --fixed name that names nothing", {"-o", dir / "out", "--cflags", kFlags, "--fixed", "nosuch"}, "'nosuch'"},
        {"-o inside --src", {"-o", tree + "/copy", "--cflags", kFlags}, "inside the tree"},
        {"--src inside -o", {"-o", dir.path(), "--cflags", kFlags}, "inside -o"},
        {"-o a directory of other files", {"-o", dir / "taken", "--cflags", kFlags}, "no annotated copy"},
    };
    const auto before = everything_under(dir.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"annotate", "--src", tree};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = covrun(dir.path(), args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(everything_under(dir.path()), before);
    }
    EXPECT_EQ(read_file(dir / "taken/notes.txt"), "mine\n");
}

// A flag that looks like an option is --cflags' value, and the file after
// it stays a file: each of these compiles only with its flag.
TEST(AnnotateProject, CflagsTakeOneValueEach) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-project");
    covtest::write_file(dir / "needs.c", "#if defined(__STRICT_ANSI__) && !defined(X)\n#error \"needs -DX or gnu11\"\n"
                                         "#endif\ndouble twice(double a) { return 2 * a; }\n");
    const std::vector<std::vector<std::string>> cases{
        {"--cflags", "-std=gnu11", dir / "needs.c"},
        {"--cflags", "-DX", dir / "needs.c"},
        {"--cflags=-DX", dir / "needs.c"},
        {dir / "needs.c", "--cflags", "-DX"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string out = dir / ("out" + std::to_string(i));
        std::vector<std::string> args{"annotate", "-o", out};
        args.insert(args.end(), cases[i].begin(), cases[i].end());
        const auto r = covrun(dir.path(), args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(read_file(out + "/needs.c").find("COVTUNE_T(a, double)"), std::string::npos);
    }
}

// tune --annotate on the project's own build and on its sources together:
// the search runs on the copy in the build cache and reaches a result;
// with -q the annotation says nothing, without it names the kept copy.
TEST(AnnotateProject, TuneAnnotatesAProject) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-project");
    const std::string tree = make_project(dir);
    const std::string flags = ANNOTATE_TEST_FLAGS;
    const struct {
        const char *name;
        std::vector<std::string> subject;
        bool quiet;
    } cases[] = {
        {"build", {"--build", "make -s -C {src} BUILD={build}", "--program", "prog", "--src", tree}, false},
        // A path into the tree in --cflags names the copy's header, whose
        // quantities are the ones listed and built.
        {"path into the tree",
         {"--build", "make -s -C {src} BUILD={build}", "--program", "prog", "--src", tree, "--cflags",
          "-include " + tree + "/model.h"},
         true},
        {"sources", {"--source", tree + "/main.c", "--source", tree + "/model.c"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = dir / (std::string(c.name) + ".json");
        std::vector<std::string> args{"tune",        "--annotate",    "--cflags",   kFlags,   "--values",
                                      "stdout",      "--threshold",   "1e-4",       "--lib-dir", COVRUN_LIB_DIR,
                                      "--jobs",      "4",             "--runs",     "1",      "--warmup",
                                      "0",           "--candidates",  "1",          "--json", json,
                                      "--cache-dir", dir / "cache",   "--work-dir", dir.path()};
        args.insert(args.end(), c.subject.begin(), c.subject.end());
        if (c.quiet) args.push_back("-q");
        // covrun compiles the sources itself, with the build's sanitizers.
        if (!flags.empty() && c.subject.front() == "--source") args.insert(args.end(), {"--cflags", flags, "--ldflags", flags});
        const auto tuned = covrun(dir.path(), args);
        ASSERT_EQ(tuned.exit_code, 0) << tuned.err << tuned.out;
        const auto doc = nlohmann::json::parse(read_file(json));
        ASSERT_TRUE(doc.contains("minimal") && doc["minimal"].is_object()) << doc.dump();
        EXPECT_TRUE(doc["minimal"]["pass"].get<bool>());
        // result too: the printf that prints it fixes nothing.
        EXPECT_EQ(doc["quantities"].size(), 9u) << doc["quantities"].dump();
        // The user's own tree or first file; the copy searched beside it.
        EXPECT_EQ(doc["source"], c.subject.front() == "--source" ? fs::path(tree + "/main.c").lexically_normal().string()
                                                                 : fs::weakly_canonical(tree).string());
        const std::string annotated = doc["annotated"];
        EXPECT_NE(annotated.find(dir / "cache/annotated/"), std::string::npos) << annotated;
        if (c.quiet) {
            EXPECT_EQ(tuned.err.find("annotat"), std::string::npos) << tuned.err;
        } else {
            EXPECT_NE(tuned.err.find("annotated copy in " + (dir / "cache/annotated/")), std::string::npos)
                << tuned.err;
        }
    }
}

}  // namespace
