// covrun annotate on Fortran: for each fixture (one construct each), the
// groups of its listing, the texts its copy must hold (a fixed-form copy
// within 72 columns), and the copy built with gfortran -cpp at the defaults
// (printing what the original prints) and under all float, all double and
// all extended configuration headers; a project annotated whole, built by
// its Makefile and tuned.
#include "child_process.h"
#include "test_files.h"

#include "base/paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using covtest::read_file;
using covtest::TempDir;

std::string fixture(const std::string &name) { return std::string(ANNOTATE_FIXTURE_DIR) + "/fortran/" + name; }

// The argument list is taken by value, so putting the executable in front leaves the caller's list
// unchanged.
covtest::ChildResult covrun(const std::string &dir, std::vector<std::string> args) {
    args.insert(args.begin(), COVRUN_EXE);
    return covtest::run_program(dir, args, {}, 120);
}

// Sets make the comparison with a fixture's expected groups independent of the order in which the
// listing prints groups and members. The members are kept apart from the quantity names, so a
// changed name alone does not alter `quantities`; `kinds` holds the names for config_for.
struct Listed {
    std::map<std::string, int> kinds;              // each quantity's default kind
    std::set<std::set<std::string>> quantities;    // each quantity's members' labels
    std::set<std::string> fixed;                   // labels of the members of fixed groups
    std::vector<std::string> reasons;              // the fixed groups' whys
};

// Reads the listing line by line, with `at` telling which section the indented lines belong to. An
// unindented line ends the section before it, whether it opens another group or is something else.
// The "why" and "tied" lines have to be tested before the general two-space case, or their first
// word would be taken as a member's label.
Listed parse(const std::string &text) {
    Listed l;
    std::istringstream in(text);
    std::set<std::string> current;
    enum { none, quantity, fixed } at = none;
    // Stores the labels gathered for a quantity. Members of fixed groups go straight into
    // `l.fixed`, so the borders between fixed groups are not kept and there is nothing to store
    // for them here.
    auto close = [&] {
        if (at == quantity) l.quantities.insert(current);
        current.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("quantity ", 0) == 0) {
            close();
            at = quantity;
            std::istringstream words(line.substr(9));
            std::string name, type;
            words >> name >> type;
            // For "quantity total real(8)" the name is "total" and the type "real(8)"; dropping
            // the five characters "real(" leaves "8)", and stoi stops at the parenthesis and gives
            // 8.
            l.kinds[name] = std::stoi(type.substr(5));  // real(8)
        } else if (line.rfind("fixed ", 0) == 0) {
            close();
            at = fixed;
        } else if (line.rfind("  why: ", 0) == 0) {
            l.reasons.push_back(line.substr(7));
        } else if (line.rfind("  tied:", 0) == 0) {
        } else if (line.rfind("  ", 0) == 0) {
            // The label runs from column 2 to the next space: in "  add::v ..." that space is at
            // 8, so 8 - 2 = 6 characters give "add::v". With no further space the count is huge
            // and substr stops at the end of the line.
            const std::string label = line.substr(2, line.find(' ', 2) - 2);
            (at == quantity ? current : l.fixed).insert(label);
        } else {
            close();
            at = none;
        }
    }
    // No header follows the last group, so without this call a listing that ends in a quantity
    // would lose it.
    close();
    return l;
}

// The two sets must equal what the listing gives, so an extra group or member fails the test as
// much as a missing one. The entries of `in_copy` are samples, and the rest of the copy is not
// compared as text.
struct Construct {
    const char *file;
    std::set<std::set<std::string>> quantities;
    std::set<std::string> fixed;
    std::vector<std::string> in_copy;  // texts the copy holds; a reason of the listing for "why: ..."
    bool builds = true;                // false where it calls what the files do not define
};

// Line breaks and leading blanks in these texts count, as they are searched for as they stand;
// they pin down that a declaration is split into one line per variable. In common_block.f, "twice"
// is the function's own result and "main::twice" its declaration in the caller, which must share
// one kind.
const std::vector<Construct> constructs{
    {"module_variable.f90",
     {{"state::total"}, {"state::calls"}, {"add::v", "main::step", "main::extra"}},
     {},
     {"integer, parameter, private :: covtune_k_total = COVTUNE_K(total, 8)",
      "  real(covtune_k_total) :: total = 0.0e0_covtune_k_total\n  real(covtune_k_calls) :: calls = 0.0e0_covtune_k_calls\n",
      "  real(covtune_k_v) :: step\n  real(covtune_k_v) :: extra\n", "write (*, '(2es24.16)') total"}},
    {"explicit_interface.f90",
     {{"scale::x", "main::v"}, {"scale::factor"}},
     {},
     {"call scale(v, 1.1e0_covtune_k_factor)", "      real(covtune_k_x), intent(inout) :: x(3)"}},
    {"derived_component.f90",
     {{"particle::mass", "report::m"}, {"particle::speed"}, {"shapes::e"}},
     {},
     {"max(p%speed, 0.1e0_covtune_k_speed)", "p%speed = 3.3e0_covtune_k_speed"}},
    {"conversions.f90",
     {{"main::h"}, {"main::s"}, {"main::r"}, {"main::y"}},
     {},
     {"h = 1.0e0_covtune_k_h / real(n, kind=covtune_k_h)", "s = s + sqrt(real(i, covtune_k_h) * h)",
      "r = abs(-s) * real(n, kind=covtune_k_s)", "y = real(n, kind=covtune_k_y) / 3"}},
    {"common_block.f",
     {{"main::a", "fill::p"}, {"main::b", "fill::q"}, {"main::c", "twice::x"}, {"twice", "main::twice", "show::x"}},
     {"main::w", "fill::u", "fill::v"},
     {"      real(covtune_k_a) a\n      real(covtune_k_b) b\n", "      function twice(x)",
      "      real(covtune_k_twice) twice\n", "why: common /odd/ is laid out differently in main and fill"}},
    {"outside.f90",
     {},
     {"main::mine", "main::sent", "main::got"},
     {"why: passed to accumulate, outside the given files, at outside.f90:7:3",
      "why: an MPI buffer, passed to mpi_allreduce at outside.f90:8:3"},
     false},
};

std::string gfortran() {
    // The bare name is the fallback, so a missing compiler shows up as a failed build in the test
    // that needs it.
    const auto found = covrun::find_on_path("gfortran");
    return found ? *found : "gfortran";
}

// Builds original and copy with the same options so that their output can be compared. -cpp is
// given because gfortran does not preprocess .f and .f90 files by default, and the copy relies on
// macros. Contraction is off because fused operations round differently and could change printed
// digits. -Werror makes a warning about the copy fail the test.
covtest::ChildResult build(const std::string &dir, const std::string &source, const std::string &exe,
                           const std::vector<std::string> &extra) {
    // Fixed form at its own 72 columns: a copy's longer lines are continued.
    std::vector<std::string> args{gfortran(), "-cpp", "-ffree-line-length-none", "-ffp-contract=off", "-Werror",
                                  "-I" ANNOTATE_INCLUDE_DIR};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {source, "-o", exe});
    return covtest::run_program(dir, args, {}, 120);
}

// A configuration header giving every quantity `kind`.
std::string config_for(const std::map<std::string, int> &kinds, int kind) {
    std::string text = "#define COVTUNE_ASSIGNED 1\n";
    // For a quantity `total` of default kind 8 and `kind` 4 this gives COVTUNE_Q_total 4 and
    // COVTUNE_D_total 8. The names come from the listing, so they must be the ones the copy uses.
    for (const auto &[name, default_kind] : kinds)
        text += "#define COVTUNE_Q_" + name + " " + std::to_string(kind) + "\n#define COVTUNE_D_" + name + " " +
                std::to_string(default_kind) + "\n";
    return text;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Construct. Without it, messages would show the parameter as raw bytes.
void PrintTo(const Construct &c, std::ostream *os) { *os << c.file; }

class AnnotateFortran : public ::testing::TestWithParam<Construct> {};

// Checks the listing first, then the copy's text, then its behaviour. The listing's output is used
// again later: its reasons answer the "why: " entries, and its kinds supply the configuration
// headers.
TEST_P(AnnotateFortran, GroupsAndBuilds) {
    if (!ANNOTATE_FORTRAN_BUILT) GTEST_SKIP() << "covrun-annotate-fortran not built (no flang)";
    const Construct &c = GetParam();
    TempDir dir("annotate-fortran-test");
    const auto listed = covrun(dir.path(), {"annotate", "--list", fixture(c.file)});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const Listed groups = parse(listed.out);
    EXPECT_EQ(groups.quantities, c.quantities) << listed.out;
    EXPECT_EQ(groups.fixed, c.fixed) << listed.out;

    const auto written = covrun(dir.path(), {"annotate", "-o", dir / "copy", fixture(c.file)});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    const std::string copy = dir / ("copy/" + std::string(c.file));
    const std::string text = read_file(copy);
    for (const auto &part : c.in_copy) {
        // A reason must equal the whole text after the five characters "why: ", while the other
        // entries may occur anywhere in the copy.
        if (part.rfind("why: ", 0) == 0)
            EXPECT_NE(std::find(groups.reasons.begin(), groups.reasons.end(), part.substr(5)), groups.reasons.end())
                << part << "\n" << listed.out;
        else
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_TRUE(fs::exists(dir / "copy/covtune-scopes.json"));
    // The last letter tells the forms apart: common_block.f ends in 'f', the .f90 names in '0'.
    // Comment lines and preprocessor directives are left out of the length check below.
    if (std::string(c.file).back() == 'f') {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("c", 0) != 0 && line.rfind("#", 0) != 0) {
                EXPECT_LE(line.size(), 72u) << line;
            }
    }
    if (!c.builds) return;

        // At the defaults the copy is the original program.
    const auto original = build(dir.path(), fixture(c.file), dir / "original", {});
    ASSERT_EQ(original.exit_code, 0) << original.err;
    const auto annotated = build(dir.path(), copy, dir / "annotated", {});
    ASSERT_EQ(annotated.exit_code, 0) << annotated.err << text;
    const auto want = covtest::run_program(dir.path(), {dir / "original"}, {}, 60);
    const auto got = covtest::run_program(dir.path(), {dir / "annotated"}, {}, 60);
    ASSERT_EQ(want.exit_code, 0);
    EXPECT_EQ(got.out, want.out);

    // gfortran's single, double and, on x86, extended precision. Kinds 4 and 10 only have to
    // compile and run, since other rounding may change the printed digits; kind 8 must reproduce
    // the original output.
    for (const int kind : {4, 8, 10}) {
        SCOPED_TRACE("every quantity of kind " + std::to_string(kind));
        const std::string header = dir / ("kind" + std::to_string(kind) + ".h");
        covtest::write_file(header, config_for(groups.kinds, kind));
        const std::string exe = dir / ("kind" + std::to_string(kind));
        // The escaped quotes are part of the macro's value, so it expands to a quoted file name.
        // The copy itself is the same for each kind; the header alone differs.
        const auto configured = build(dir.path(), copy, exe, {"-DCOVTUNE_CONFIG=\"" + header + "\""});
        ASSERT_EQ(configured.exit_code, 0) << configured.err << text;
        const auto run = covtest::run_program(dir.path(), {exe}, {}, 60);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        if (kind == 8) {
            EXPECT_EQ(run.out, want.out);
        }
    }
}

// Test names may not contain a dot, so the extension is dropped: common_block.f becomes
// common_block. Two fixtures that differ only in extension would therefore clash.
INSTANTIATE_TEST_SUITE_P(Fixtures, AnnotateFortran, ::testing::ValuesIn(constructs),
                         [](const auto &info) { return fs::path(info.param.file).stem().string(); });

// Several files at once: a module in one, its use in another, given in
// either order; a file that does not compile is flang's message, nothing written.
TEST(AnnotateFortranFiles, AcrossFilesAndFaults) {
    if (!ANNOTATE_FORTRAN_BUILT) GTEST_SKIP() << "covrun-annotate-fortran not built (no flang)";
    TempDir dir("annotate-fortran-test");
    covtest::write_file(dir / "use.f90", "program main\n  use kinds_mod\n  real(8) :: y\n  y = 2.0d0\n  call twice(y)\n"
                                         "  print *, y\nend program main\n");
    covtest::write_file(dir / "kinds_mod.f90", "module kinds_mod\ncontains\n  subroutine twice(x)\n    real(8) :: x\n"
                                               "    x = 2 * x\n  end subroutine twice\nend module kinds_mod\n");
    // use.f90 is given first although it needs the module in kinds_mod.f90, so the files cannot
    // simply be handled in the order given.
    const auto listed = covrun(dir.path(), {"annotate", "--list", dir / "use.f90", dir / "kinds_mod.f90"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // The call ties the actual argument to the dummy across the two files. The outer parentheses
    // keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(parse(listed.out).quantities, (std::set<std::set<std::string>>{{"main::y", "twice::x"}})) << listed.out;

    covtest::write_file(dir / "broken.f90", "program main\n  real(8) :: x\n  x = undeclared_thing(\nend program main\n");
    const auto broken = covrun(dir.path(), {"annotate", "-o", dir / "out", dir / "broken.f90"});
    EXPECT_EQ(broken.exit_code, 2);
    EXPECT_NE(broken.err.find("do not compile"), std::string::npos) << broken.err;
    EXPECT_FALSE(fs::exists(dir / "out/broken.f90"));

    const auto mixed = covrun(dir.path(), {"annotate", "-o", dir / "out", dir / "use.f90", fixture("../pointer_pair.c")});
    EXPECT_NE(mixed.exit_code, 0);
    EXPECT_NE(mixed.err.find("annotated apart"), std::string::npos) << mixed.err;
}

// A project with its own Makefile, fixed and free form sharing a common
// block: annotated whole (--src), built by that Makefile at the defaults
// printing what the original prints, and tuned through its build and
// through its two sources. A tree that holds C too is refused until one
// language is excluded.
TEST(AnnotateFortranProject, TreeBuildsAndTunes) {
    if (!ANNOTATE_FORTRAN_BUILT) GTEST_SKIP() << "covrun-annotate-fortran not built (no flang)";
    TempDir dir("annotate-fortran-project");
    const std::string tree = dir / "project";
    // Without the recursive option this copies the files directly in the fixture directory, not
    // those in subdirectories.
    fs::copy(fixture("project"), tree);
    // Given on make's command line, this replaces the FFLAGS the Makefile sets, so it must carry
    // everything the copy needs: preprocessing and the include directory.
    const std::string fflags = "FFLAGS=-O2 -cpp -I" ANNOTATE_INCLUDE_DIR;
    // Each build has its own output directory, so the original and the copy do not share objects.
    // A failed make is reported with EXPECT, because ASSERT returns without a value and cannot be
    // used in a lambda that returns a result.
    auto build_and_run = [&](const std::string &src, const std::string &name) {
        const std::string out = dir / name;
        fs::create_directories(out);
        const auto make = covrun::find_on_path("make");
        const auto made = covtest::run_program(dir.path(), {make ? *make : "make", "-s", "-C", src, "BUILD=" + out, fflags}, {}, 120);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return covtest::run_program(dir.path(), {out + "/prog"}, {}, 60);
    };
    const auto want = build_and_run(tree, "original");
    ASSERT_EQ(want.exit_code, 0) << want.err;
    // Added after the original was built and run, so `want` comes from the Fortran sources alone.
    // It stays in the tree, which is why later commands on the whole tree exclude "*.c".
    covtest::write_file(tree + "/helper.c", "double helper(double x) { return x; }\n");
    const auto mixed = covrun(dir.path(), {"annotate", "--src", tree, "-o", dir / "copy"});
    EXPECT_NE(mixed.exit_code, 0);
    EXPECT_NE(mixed.err.find("annotated apart"), std::string::npos) << mixed.err;
    EXPECT_FALSE(fs::exists(dir / "copy"));

    const auto annotated = covrun(dir.path(), {"annotate", "--src", tree, "--exclude", "*.c", "-o", dir / "copy"});
    ASSERT_EQ(annotated.exit_code, 0) << annotated.err;
    // Excluding a file keeps it from being annotated but not from being copied: it arrives
    // unchanged.
    EXPECT_EQ(read_file(dir / "copy/helper.c"), read_file(tree + "/helper.c"));
    EXPECT_NE(read_file(dir / "copy/series.f").find("      real(covtune_k_total) total\n      real(covtune_k_last) last\n"),
              std::string::npos)
        << read_file(dir / "copy/series.f");
    const auto got = build_and_run(dir / "copy", "annotated");
    EXPECT_EQ(got.out, want.out);

    const struct {
        const char *name;
        // The arguments that say what to tune, appended to the common ones below. {src} and
        // {build} are passed on literally for covrun to fill in, and the single quotes keep the
        // FFLAGS setting, which contains spaces, one word for make. The second case names its
        // files, so helper.c needs no exclusion.
        std::vector<std::string> subject;
    } cases[] = {
        {"build",
         {"--build", "make -s -C {src} BUILD={build} '" + fflags + "'", "--program", "prog", "--src", tree, "--exclude", "*.c"}},
        {"sources", {"--source", tree + "/main.f90", "--source", tree + "/series.f"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = dir / (std::string(c.name) + ".json");
        std::vector<std::string> args{"tune",      "--annotate",     "--values",   "stdout", "--threshold",
                                      "1e-4",      "--lib-dir",      COVRUN_LIB_DIR, "--jobs", "4",
                                      "--runs",    "1",              "--warmup",   "0",      "--candidates",
                                      "1",         "--json",         json,         "--cache-dir", dir / "cache",
                                      "--work-dir", dir.path(),      "-q"};
        args.insert(args.end(), c.subject.begin(), c.subject.end());
        const auto tuned = covrun(dir.path(), args);
        ASSERT_EQ(tuned.exit_code, 0) << tuned.err << tuned.out;
        const auto doc = nlohmann::json::parse(read_file(json));
        // `doc` is const, and nlohmann's const operator[] must not be given a missing key, so
        // contains() has to come first.
        ASSERT_TRUE(doc.contains("minimal") && doc["minimal"].is_object()) << doc.dump();
        EXPECT_TRUE(doc["minimal"]["pass"].get<bool>());
        // Both ways of naming the project must find the same number of quantities.
        EXPECT_EQ(doc["quantities"].size(), 3u) << doc["quantities"].dump();
    }
}

}  // namespace
