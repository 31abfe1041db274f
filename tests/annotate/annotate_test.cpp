// covrun annotate: for each fixture (one construct each), the groups of its
// listing, and its annotated copy built at the defaults (printing what the
// original prints), all float and all extended; the faults it refuses; and
// a plain source annotated and tuned end to end.
#include "child_process.h"
#include "test_files.h"

#include "base/paths.h"
#include "tune_build_tree.h"
#include "tune/assignment.h"
#include "tune/quantity_listing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using covtest::read_file;
using covtest::TempDir;

// GTEST_SKIP returns only from the function it is expanded in, so this belongs in the test body
// itself; inside a helper it would leave the helper and the test would go on. The do/while makes
// it one statement that takes its own semicolon.
#define SKIP_WITHOUT_ANNOTATOR()                                                         \
    do {                                                                                 \
        if (!ANNOTATE_BUILT) GTEST_SKIP() << "covrun-annotate not built (no LibTooling)"; \
    } while (0)

std::string fixture(const std::string &name) { return std::string(ANNOTATE_FIXTURE_DIR) + "/" + name; }

// The argument list is taken by value, so putting the executable in front changes only this copy
// and callers pass just the subcommand and its options.
covtest::ChildResult covrun(const std::string &dir, std::vector<std::string> args) {
    args.insert(args.begin(), COVRUN_EXE);
    return covtest::run_program(dir, args, {}, 120);
}

// What parse() keeps of a listing, in the same types as the expectations in Construct, so the two
// compare with a plain ==. Being sets, they ignore the order in which the listing gives groups and
// members.
struct Listed {
    // Each quantity's members' labels; two overloads' results share theirs.
    std::multiset<std::set<std::string>> quantities;
    // All fixed groups run together into one set, so a test sees which labels are fixed but not
    // how they were grouped.
    std::set<std::string> fixed;  // labels of the members of fixed groups
};

// Reads the listing line by line with one piece of state, the kind of group it is in. An
// unindented line ends the open group and may start another; an indented line adds a member to the
// open one. A "quantity" header followed by member lines for main::x and main::p thus becomes the
// set {main::x, main::p}.
Listed parse(const std::string &text) {
    Listed l;
    std::set<std::string> current;
    enum { none, quantity, fixed } in = none;
    // Stores the open group if it is a quantity. It reads `in`, so it has to run before `in` is
    // changed for the next group. Members of fixed groups went straight into l.fixed and need no
    // storing. A quantity header without members is stored as an empty set, which then shows up as
    // a mismatch.
    auto close = [&] {
        if (in == quantity) l.quantities.insert(current);
        current.clear();
    };
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t end = text.find('\n', p);
        // A last line without a newline runs to the end of the text; p then becomes size + 1 and
        // the loop ends.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(p, end - p);
        p = end + 1;
        if (line.rfind("quantity ", 0) == 0) {
            close();
            in = quantity;
        } else if (line.rfind("fixed ", 0) == 0) {
            close();
            in = fixed;
        } else if (line.rfind("  why:", 0) == 0 || line.rfind("  tied:", 0) == 0) {
            // These lines are indented like members, so they must be caught before the general
            // two-space test, or "why:" would be taken for a label. Skipping is safe here because
            // p already points at the next line.
            continue;
        } else if (line.rfind("  ", 0) == 0) {
            // The label runs from column 2 to the next space: in "  main::x ..." the space is at
            // 9, so 9 - 2 = 7 characters are taken, "main::x". With no further space the count is
            // huge and substr stops at the end of the line.
            const std::string label = line.substr(2, line.find(' ', 2) - 2);
            if (in == quantity) current.insert(label);
            else if (in == fixed) l.fixed.insert(label);
        } else {
            // Any other unindented line, an empty one included, ends the group, and indented lines
            // after it are ignored until the next header.
            close();
            in = none;
        }
    }
    // The last group has no header after it to close it; without this call a quantity that ends
    // the listing would be lost.
    close();
    return l;
}

// One row of the table and the parameter of one test. Members left out at the end of a row take
// their defaults, so a field that most rows don't need belongs last.
struct Construct {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char *name;
    // The directory of the first file is the root under which the copies are looked up. Headers
    // are handed to the annotator but never compiled by themselves.
    std::vector<std::string> files;  // the first is the program's main file
    // The number of sets counts as well: it must equal the number of distinct quantity names found
    // in the preprocessed copies.
    std::multiset<std::set<std::string>> quantities;
    std::set<std::string> fixed;
    // Searched for in the text of all the copies joined together, so spacing must match exactly,
    // but a row cannot say which file holds the text.
    std::vector<std::string> in_copy;  // texts the annotated copy must hold
    // Given to both the listing run and the writing run, so that the groups checked are those of
    // the copy.
    std::vector<std::string> options = {};  // of covrun annotate
};

// Each inner set of a row is one quantity: pointer_pair expects three, with main::x and main::p
// sharing one. The rows typedef and by_typedef use the same source and differ in the option: the
// first expects half(), half::v, main::a and main::b as four separate quantities, the second has
// them in one together with the typedef real.
const std::vector<Construct> &constructs() {
    static const std::vector<Construct> table{
        {"pointer_pair", {"pointer_pair.c"}, {{"main::x", "main::p"}, {"main::copy"}, {"main::result"}}, {}, {}},
        {"array_parameter",
         {"array_parameter.c"},
         {{"total::a", "main::v", "main::w"}, {"total()"}, {"total::s"}, {"main::t"}, {"main::result"}},
         {},
         {}},
        {"field_pointer",
         {"field_pointer.c"},
         {{"Particle::mass", "grow::m"}, {"Particle::vel"}, {"push::dt"}, {"main::result"}},
         {},
         {}},
        {"format_print",
         {"format_print.c"},
         {{"main::f"}, {"main::d"}, {"main::wide"}, {"main::width"}},
         {"main::kept"},
         {"(double)(f * 2), (double)(d), 8, 3, (double)(d + f), (long double)(wide), (double)(width), count",
          "printf(format, kept)"}},
        {"format_scan",
         {"format_scan.c"},
         {{"main::f"}, {"main::d"}, {"main::missing"}, {"main::wide"}, {"main::arr"}, {"main::result"}},
         {"main::kept"},
         {"if (covtune_read_ > 2) *covtune_to1_ = covtune_in1_;", "sscanf(\"0.75\", format, &kept)"}},
        {"format_strings", {"format_strings.cpp"}, {{"Point::x"}, {"Point::y"}, {"main::sum"}}, {}, {}},
        {"sizeof_alloc",
         {"sizeof_alloc.c"},
         {{"main::buf"}, {"main::raw"}, {"main::result"}},
         {},
         {"COVTUNE_T(buf, double) *buf = malloc(n * sizeof(COVTUNE_T(buf, double)))",
          "COVTUNE_T(raw, double) *raw = malloc(n * sizeof(COVTUNE_T(raw, double)))",
          "memset(raw, 0, n * sizeof(COVTUNE_T(raw, double)))"}},
        {"typedef_alloc",
         {"typedef_alloc.c"},
         {{"main::temp", "main::cast"}, {"main::result"}},
         {},
         {"(COVTUNE_T(temp, FLOAT) *)calloc(n, sizeof(COVTUNE_T(temp, FLOAT)))"}},
        {"byte_copy",
         {"byte_copy.c"},
         {{"main::u"}, {"main::a", "main::b"}, {"main::result"}},
         {"main::v"},
         {"memcpy(a + 1, a + 2, sizeof(COVTUNE_T(a, double)))"}},
        {"alloc_wrapper",
         {"alloc_wrapper.c"},
         {{"main::u"}, {"main::result"}},
         {"main::w"},
         {"COVTUNE_T(u, double) *u = xmalloc(n * sizeof(COVTUNE_T(u, double)))",
          "u = xrealloc(u, 2 * n * sizeof(COVTUNE_T(u, double)))", "double *w = xmalloc(n * sizeof(double))"}},
        {"literal",
         {"literal.c"},
         {{"main::d"}, {"main::f"}, {"main::mixed"}, {"main::result"}},
         {},
         {"d * ((COVTUNE_T(d, double))0.1)", "f + ((COVTUNE_T(f, float))0.25f)", "f * 0.5;"}},
        {"cast_literal",
         {"cast_literal.cpp"},
         {{"main::x"}, {"main::y"}, {"main::result"}},
         {},
         {"((COVTUNE_T(x, double))Real_t(4.0)) * x - x * ((COVTUNE_T(x, double))Real_t(-0.5))"}},
        {"typedef",
         {"typedef.c"},
         {{"half()"}, {"half::v"}, {"main::a"}, {"main::b"}, {"main::result"}},
         {"main::c"},
         {"typedef double real;", "static COVTUNE_T(half, real) half(COVTUNE_T(v, real) v)",
          "COVTUNE_T(a, real) a = 3; COVTUNE_T(b, real) b = half(a);", "#include <tgmath.h>"}},
        {"by_typedef",
         {"typedef.c"},
         {{"real", "half()", "half::v", "main::a", "main::b"}, {"main::result"}},
         {"main::c"},
         {"typedef COVTUNE_T(real, double) real;", "real a = 3, b = half(a);"},
         {"--by-typedef"}},
        {"class_member",
         {"class_member.cpp"},
         {{"Body::mass_", "mass_ref()", "main::alias"}, {"mass()"}, {"Body::m"}, {"main::result"}},
         {},
         {}},
        {"template",
         {"template.cpp"},
         {{"main::x"}, {"main::lo", "main::hi"}, {"main::s"}, {"main::top"}, {"main::result"}},
         {},
         {"T square(T v)"}},
        {"new_array",
         {"new_array.cpp"},
         {{"main::b", "main::new"}, {"main::result"}},
         {},
         {"new COVTUNE_T(b, double)[n]"}},
        {"domain_vector",
         {"domain_vector.cpp"},
         {{"Domain::m_x", "x()"}, {"Domain::m_e", "e()"}, {"main::dt"}, {"main::x1"}, {"main::result"}},
         {},
         {"typedef double Real_t;", "std::vector<COVTUNE_T(m_x, Real_t)> m_x;", "COVTUNE_T(m_x, Real_t) &x(Index_t i)"}},
        {"template_call",
         {"template_call.cpp"},
         {{"solve::times", "run::times"}, {"run()"}, {"main::result"}},
         {"solve::out"},
         {}},
        {"template_allocate",
         {"template_allocate.cpp"},
         {{"main::v"}, {"main::sum"}, {"main::result"}},
         {},
         {"COVTUNE_T(v, Real_t) *v = Allocate<COVTUNE_T(v, Real_t)>(4);", "T *Allocate(std::size_t n)"}},
        {"macro_scalar",
         {"macro_scalar.cpp"},
         {{"scalar", "run::v", "run::c", "main::scale"}, {"main::h"}, {"main::result"}},
         {},
         {"struct Fill<Vec<COVTUNE_T(scalar, SCALAR)>>", "dot<COVTUNE_T(scalar, SCALAR)>(8)",
          "typedef SCALAR real_t;", "COVTUNE_T(h, real_t) h"}},
        {"shared_specifier",
         {"shared_specifier.c"},
         {{"scale"}, {"shift"}, {"main::img", "main::I", "main::J"}, {"main::q0sqr"}, {"main::sum"}, {"main::sum2"},
          {"main::acc"}, {"main::a", "main::b"}, {"main::result"}},
         {},
         {"static const COVTUNE_T(scale, double) scale = 0.5; static const COVTUNE_T(shift, double) shift = 0.25;",
          "COVTUNE_T(img, float) *J = img + 2; COVTUNE_T(q0sqr, float) q0sqr = 0.5f;",
          "for (COVTUNE_T(a, double) a = 0, b = 1;"}},
        {"range_for",
         {"range_for.cpp"},
         {{"relax::u", "main::u", "main::next", "main::v", "main::top"}, {"relax::f", "main::f"}, {"main::total"},
          {"main::v"}, {"main::result"}},
         {},
         {"std::vector<COVTUNE_T(u, double)> u(6, 0.0); std::vector<COVTUNE_T(u, double)> next(6, 0.0);",
          "for (COVTUNE_T(u, double) &v : next)"}},
        {"keep_comment",
         {"keep_comment.c"},
         {{"main::x"}, {"main::result"}},
         {"main::eps", "main::h"},
         {"double eps = 1e-3;", "double h = 0.125;"}},
        {"overloads",
         {"overloads.cpp"},
         {{"SQRT()"}, {"SQRT()"}, {"main::f"}, {"main::d"}, {"main::rf"}, {"main::rd"}, {"main::result"}},
         {"SQRT::x"},
         {"SQRT((float)(f))", "SQRT((double)(d))"}},
        {"overload_typedefs",
         {"overload_typedefs.cpp"},
         {{"SQRT()"}, {"SQRT()"}, {"main::a"}, {"main::b"}, {"main::sum"}, {"main::result"}},
         {"SQRT::x"},
         {}},
        {"overload_integer",
         {"overload_integer.cpp"},
         {{"Report::total"}, {"main::t"}, {"main::result"}},
         {"add::value", "main::kept"},
         {"r.add(\"time\", (double)(t));"}},
        {"overload_family",
         {"overload_family.cpp"},
         {{"SQRT()"}, {"SQRT()"}, {"SQRT()"}, {"main::d"}, {"main::r"}, {"main::result"}},
         {"SQRT::x"},
         {"COVTUNE_T(r, real8) r = SQRT(d);"}},
        {"across_files",
         {"multi/main.c", "multi/kernel.c", "multi/kernel.h"},
         {{"axpy::a"},
          {"axpy::x", "main::xs"},
          {"axpy::y", "dot::x", "dot::y", "main::ys"},
          {"dot()"},
          {"dot::s"},
          {"main::result"}},
         {},
         {}},
    };
    return table;
}

// Everything but ".cpp" counts as C, which selects both the compiler driver and the language
// standard.
bool is_cxx(const std::string &file) { return fs::path(file).extension() == ".cpp"; }

// Gives the full path when the program is found on the search path and the bare name otherwise, so
// a caller always has something to launch.
std::string tool(const std::string &name) {
    const auto found = covrun::find_on_path(name);
    return found ? *found : name;
}

// Compiles the sources into `exe` with warnings as errors, the configuration
// header `config` when given.
covtest::ChildResult build(const std::string &dir, const std::vector<std::string> &sources, const std::string &exe,
                           const std::string &config) {
    // The first source decides the language for the whole command, so the sources of one program
    // must all be C or all be C++.
    const bool cxx = is_cxx(sources.front());
    // Contraction is off so that the compiler does not fuse a multiplication and an addition into
    // one rounding, which could make the original and its copy print different digits. The include
    // directory is joined to "-I" as adjacent string literals, so that macro must be a string
    // literal.
    std::vector<std::string> args{tool(cxx ? "c++" : "cc"), cxx ? "-std=c++20" : "-std=c11", "-Wall", "-Wextra",
                                  "-Werror", "-ffp-contract=off", "-I" ANNOTATE_INCLUDE_DIR};
    // -include puts the configuration ahead of the source's first line, so its settings are in
    // place before the source includes anything or uses an annotation.
    if (!config.empty()) args.insert(args.end(), {"-include", config});
    args.insert(args.end(), sources.begin(), sources.end());
    // The math library follows the sources because a linker may take from a library only what
    // earlier inputs still need.
    args.insert(args.end(), {"-o", exe, "-lm"});
    return covtest::run_program(dir, args, {}, 120);
}

// The quantities of an annotated copy, as covrun tune reads them.
std::vector<covrun::Quantity> quantities_of(const std::string &dir, const std::vector<std::string> &sources,
                                            const std::vector<std::string> &flags = {}) {
    // Kept in the order first met. That order matters to callers: an assignment holds one
    // precision per position, so entry k belongs to the quantity at k.
    std::vector<covrun::Quantity> all;
    for (const auto &s : sources) {
        // A header's quantities are reached through the sources that include it.
        if (fs::path(s).extension() == ".h") continue;
        const bool cxx = is_cxx(s);
        // Only the preprocessor runs: with COVTUNE_LIST defined its output carries the listing,
        // and -P leaves out line markers. Flags from the caller must include the directories that
        // the source's own includes need.
        std::vector<std::string> args{tool(cxx ? "c++" : "cc"), cxx ? "-std=c++20" : "-std=c11", "-E", "-P",
                                      "-DCOVTUNE_LIST", "-I" ANNOTATE_INCLUDE_DIR};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(s);
        const auto pre = covtest::run_program(dir, args, {}, 120);
        // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning
        // void. The check on `listing` below therefore has to skip the file by itself before
        // anything is read from it.
        EXPECT_EQ(pre.exit_code, 0) << pre.err;
        const auto listing = covrun::parse_listing(pre.out);
        EXPECT_TRUE(listing) << (listing ? "" : listing.error().message());
        if (!listing) continue;
        // A quantity that two sources share, say through a common header, is listed once for each
        // of them; the first is kept. Otherwise across_files would count such a quantity twice and
        // miss its expected total of six.
        for (const auto &q : listing->quantities)
            if (std::none_of(all.begin(), all.end(), [&](const covrun::Quantity &k) { return k.name == q.name; }))
                all.push_back(q);
    }
    return all;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Construct's namespace. It
// makes a failure show the row's name instead of the bytes of the struct.
void PrintTo(const Construct &c, std::ostream *os) { *os << c.name; }

class AnnotateConstruct : public ::testing::TestWithParam<Construct> {};

// Runs one row through the whole path: the listing is compared with the expected groups, the copy
// is written and searched, then built without a configuration and compared with the original's
// output, and finally built and run at each uniform precision. Steps that later ones depend on use
// ASSERT; the others use EXPECT, so that one wrong group does not hide a build error.
TEST_P(AnnotateConstruct, GroupsAndBuilds) {
    SKIP_WITHOUT_ANNOTATOR();
    const Construct &c = GetParam();
    TempDir dir("annotate-test");
    std::vector<std::string> inputs, copies, originals;
    for (const auto &f : c.files) inputs.push_back(fixture(f));
    // Copies are expected at their path relative to this directory: multi/kernel.c is looked for
    // as copy/kernel.c, not copy/multi/kernel.c.
    const std::string common = fs::path(fixture(c.files.front())).parent_path().string();

    std::vector<std::string> list_args{"annotate", "--list"};
    list_args.insert(list_args.end(), c.options.begin(), c.options.end());
    list_args.insert(list_args.end(), inputs.begin(), inputs.end());
    const auto listed = covrun(dir.path(), list_args);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const Listed groups = parse(listed.out);
    EXPECT_EQ(groups.quantities, c.quantities) << listed.out;
    EXPECT_EQ(groups.fixed, c.fixed) << listed.out;

    std::vector<std::string> write_args{"annotate", "-o", dir / "copy"};
    write_args.insert(write_args.end(), c.options.begin(), c.options.end());
    write_args.insert(write_args.end(), inputs.begin(), inputs.end());
    const auto written = covrun(dir.path(), write_args);
    ASSERT_EQ(written.exit_code, 0) << written.err;
    // With -o the result goes to files only, so standard output has to stay empty.
    EXPECT_TRUE(written.out.empty()) << written.out;
    std::string text;
    for (const auto &f : c.files) {
        const std::string copy = dir / ("copy/" + fs::path(fixture(f)).lexically_relative(common).string());
        text += read_file(copy);
        // Headers add to the searched text but are left out of the compiler's sources.
        if (fs::path(f).extension() != ".h") {
            copies.push_back(copy);
            originals.push_back(fixture(f));
        }
    }
    for (const auto &part : c.in_copy) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

    // At the defaults the copy is the original program.
    const auto original = build(dir.path(), originals, dir / "original", "");
    ASSERT_EQ(original.exit_code, 0) << original.err;
    const auto at_defaults = build(dir.path(), copies, dir / "defaults", "");
    ASSERT_EQ(at_defaults.exit_code, 0) << at_defaults.err << text;
    const auto want = covtest::run_program(dir.path(), {dir / "original"}, {}, 60);
    const auto got = covtest::run_program(dir.path(), {dir / "defaults"}, {}, 60);
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.out, want.out);

    // Taken from the copies rather than from the --list output, so this also checks that the
    // written annotations yield as many quantities as the listing promised.
    const auto quantities = quantities_of(dir.path(), copies);
    EXPECT_EQ(quantities.size(), c.quantities.size());
    for (const auto precision : {covrun::Precision::float_, covrun::Precision::double_, covrun::Precision::extended}) {
        // Parentheses are needed here: they make one entry per quantity, all of the same
        // precision.
        const covrun::Assignment all(quantities.size(), precision);
        const std::string header = dir / (std::string("all_") + covrun::name_of(precision) + ".h");
        covtest::write_file(header, covrun::configuration_header(quantities, all, "every quantity the same"));
        const std::string exe = dir / (std::string("all_") + covrun::name_of(precision));
        // Warnings being errors matters most here: a quantity passed to printf without its cast
        // would no longer fit its conversion once its type changes, and -Wall turns that into a
        // failed build.
        const auto built = build(dir.path(), copies, exe, header);
        EXPECT_EQ(built.exit_code, 0) << covrun::name_of(precision) << ": " << built.err << text;
        if (built.exit_code == 0) {
            // Only the exit status is checked, since digits printed at another precision may
            // rightly differ from the original's.
            EXPECT_EQ(covtest::run_program(dir.path(), {exe}, {}, 60).exit_code, 0);
        }
    }
}

// The lambda names each test after its row, as in
// Constructs/AnnotateConstruct.GroupsAndBuilds/pointer_pair, so a single construct can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Constructs, AnnotateConstruct, ::testing::ValuesIn(constructs()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Annotate, RefusesWhatItCannotDo) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-test");
    covtest::write_file(dir / "broken.c", "double f(void) { return undeclared; }\n");
    // Kept in memory so that own.c can be compared with it after the refused run.
    const std::string source = read_file(fixture("pointer_pair.c"));
    covtest::write_file(dir / "own.c", source);

    // A source that does not compile must give exit code 2 and leave no copy behind, not even a
    // partial one.
    const auto broken = covrun(dir.path(), {"annotate", "-o", dir / "out", dir / "broken.c"});
    EXPECT_EQ(broken.exit_code, 2);
    EXPECT_NE(broken.err.find("do not compile"), std::string::npos) << broken.err;
    EXPECT_FALSE(fs::exists(dir / "out/broken.c"));

    // Its own directory as the output: refused, the input untouched.
    const auto onto_itself = covrun(dir.path(), {"annotate", "-o", dir.path(), dir / "own.c"});
    EXPECT_EQ(onto_itself.exit_code, 2);
    EXPECT_NE(onto_itself.err.find("itself"), std::string::npos) << onto_itself.err;
    EXPECT_EQ(read_file(dir / "own.c"), source);

    // With neither --list nor -o there is nothing to produce, and the message has to point to
    // --list.
    const auto neither = covrun(dir.path(), {"annotate", dir / "own.c"});
    EXPECT_EQ(neither.exit_code, 2);
    EXPECT_NE(neither.err.find("--list"), std::string::npos) << neither.err;

    const auto missing = covrun(dir.path(), {"annotate", "--list", dir / "missing.c"});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_TRUE(missing.out.empty());
}

// The same source twice gives the same copy, names and all.
TEST(Annotate, Deterministic) {
    // Compares the raw text of two separate runs over several files, so the order of groups and
    // members counts here, which the sets made by parse() would hide.
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-test");
    const auto a = covrun(dir.path(), {"annotate", "--list", fixture("multi/main.c"), fixture("multi/kernel.c"),
                                       fixture("multi/kernel.h")});
    const auto b = covrun(dir.path(), {"annotate", "--list", fixture("multi/main.c"), fixture("multi/kernel.c"),
                                       fixture("multi/kernel.h")});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
}

// The two families' kernels with their annotations taken out, annotated
// again: at the defaults the copy logs the tokens of the hand-annotated
// source, and it compiles under all float, all double, all extended and 20
// random assignments.
TEST(Annotate, FamiliesWrittenPlainly) {
    SKIP_WITHOUT_ANNOTATOR();
    std::vector<std::string> includes;
    // The two macros join into one list separated by semicolons, with the tune directory last;
    // each entry becomes its own -I flag. The same flags are also joined with spaces into a single
    // string, since --cflags takes one argument.
    std::stringstream dirs(COVRUN_TREE_FAMILY_INCLUDE_DIRS ";" COVRUN_TREE_TUNE_DIR);
    for (std::string d; std::getline(dirs, d, ';');) includes.push_back("-I" + d);
    std::string cflags;
    for (const auto &i : includes) cflags += (cflags.empty() ? "" : " ") + i;
    const std::string flags = ANNOTATE_TEST_FLAGS;
    // The fixed seed repeats the same draws on every run, so a failing assignment can be met
    // again. It stands outside the loop, so the second family continues the sequence instead of
    // repeating the first one's draws.
    std::mt19937 rng(2026);
    for (const char *family : {"curvelen", "sinquad"}) {
        SCOPED_TRACE(family);
        TempDir dir("annotate-test");
        const std::string annotated = read_file(std::string(COVRUN_TREE_TUNE_DIR) + "/" + family + ".cpp");
        // Replaces each annotation by its type alone: "COVTUNE_T(h, double)" becomes "double", and
        // "long double" is kept whole. Only the built-in types are matched, so the check below
        // stops the test if an annotation around any other type name remains.
        const std::string plain =
            std::regex_replace(annotated, std::regex(R"(COVTUNE_T\(\s*\w+\s*,\s*((long )?(float|double))\s*\))"), "$1");
        ASSERT_EQ(plain.find("COVTUNE_T("), std::string::npos);
        fs::create_directories(dir / "plain");
        covtest::write_file(dir / ("plain/" + std::string(family) + ".cpp"), plain);
        const auto written = covrun(dir.path(), {"annotate", "-o", dir / "copy", dir / ("plain/" + std::string(family) + ".cpp"),
                                                 "--cflags", cflags});
        ASSERT_EQ(written.exit_code, 0) << written.err;
        const std::string copy = dir / ("copy/" + std::string(family) + ".cpp");

        // Without `link` only the syntax and types are checked, which is enough for the many
        // assignments and needs no `exe`. The SSE flags keep float and double arithmetic out of
        // the x87 registers, whose extra precision could change the logged tokens from one build
        // to the next.
        auto build_family = [&](const std::string &source, const std::string &exe, const std::string &config,
                                bool link) {
            std::vector<std::string> args{tool("c++"), "-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math",
                                          "-mfpmath=sse", "-msse2", "-Wall", "-Wextra", "-Werror", "-DCOVTUNE_REPS=1"};
            args.insert(args.end(), includes.begin(), includes.end());
            if (!config.empty()) args.insert(args.end(), {"-include", config});
            if (link) {
                // The rpath lets the program find a shared library in that directory when it runs,
                // without any setting in the environment.
                args.insert(args.end(), {source, "-o", exe, "-L" COVRUN_LIB_DIR, "-Wl,-rpath," COVRUN_LIB_DIR, "-llog", "-lm"});
                std::stringstream extra(flags);
                for (std::string f; extra >> f;) args.push_back(f);
            } else {
                args.insert(args.end(), {"-fsyntax-only", source});
            }
            return covtest::run_program(dir.path(), args, {}, 300);
        };
        auto logged = [&](const std::string &exe) {
            // The log has the same name in every run, so each program gets a directory of its own,
            // such as original-run; in a shared one the second log could mix with or replace the
            // first. The empty spec.cov has to exist before the program starts.
            const std::string run_dir = dir / (fs::path(exe).filename().string() + "-run");
            fs::create_directories(run_dir);
            covtest::write_file(run_dir + "/spec.cov", "");
            const auto r = covtest::run_program(run_dir, {exe}, {}, 120);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            return read_file(run_dir + "/log.cov");
        };
        const auto original = build_family(std::string(COVRUN_TREE_TUNE_DIR) + "/" + family + ".cpp", dir / "original", "", true);
        ASSERT_EQ(original.exit_code, 0) << original.err;
        const auto again = build_family(copy, dir / "copy_defaults", "", true);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        const std::string want = logged(dir / "original");
        // Two empty logs would compare equal, so the comparison below proves something only if
        // this holds.
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(logged(dir / "copy_defaults"), want);

        const auto quantities = quantities_of(dir.path(), {copy}, includes);
        // Guards against an annotator that finds almost nothing: with few quantities the
        // assignments below would all build and show little.
        ASSERT_GE(quantities.size(), 10u);
        std::vector<covrun::Assignment> tried;
        for (const auto p : {covrun::Precision::float_, covrun::Precision::double_, covrun::Precision::extended})
            tried.emplace_back(quantities.size(), p);
        // Each quantity gets its own draw, so these mix precisions within a kernel, which the
        // three uniform assignments before them never do.
        for (int i = 0; i < 20; ++i) {
            covrun::Assignment a;
            for (std::size_t k = 0; k < quantities.size(); ++k)
                a.push_back(covrun::Precision(std::uniform_int_distribution<int>(0, 2)(rng)));
            tried.push_back(a);
        }
        // Tries 3 + 20 = 23 assignments per family, with headers assignment0.h to assignment22.h.
        // A failure prints the compact form of the assignment, enough to name the combination that
        // does not compile.
        for (std::size_t i = 0; i < tried.size(); ++i) {
            const std::string header = dir / ("assignment" + std::to_string(i) + ".h");
            covtest::write_file(header, covrun::configuration_header(quantities, tried[i], "tried"));
            const auto built = build_family(copy, "", header, false);
            EXPECT_EQ(built.exit_code, 0) << covrun::compact(quantities, tried[i]) << ": " << built.err;
        }
    }
}

// A plain source, annotated, tuned: the search reaches a 1-minimal
// assignment that lowers something.
TEST(Annotate, PlainSourceToTunedAssignment) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-test");
    const auto written = covrun(dir.path(), {"annotate", "-o", dir / "copy", fixture("plain_trapezoid.c")});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    // One run, no warmup and one candidate keep the search short. The cache lies in the temporary
    // directory, so results of earlier test runs cannot be picked up.
    std::vector<std::string> args{"tune",   "--source",      dir / "copy/plain_trapezoid.c",
                                  "--lib-dir", COVRUN_LIB_DIR, "--jobs",
                                  "4",      "--runs",        "1",
                                  "--warmup", "0",           "--candidates",
                                  "1",      "--json",        dir / "tune.json",
                                  "--cache-dir", dir / "cache", "--work-dir",
                                  dir.path(), "-q"};
    // The extra flags go to both compiling and linking; when there are none, both options are left
    // out rather than given an empty value.
    const std::string flags = ANNOTATE_TEST_FLAGS;
    if (!flags.empty()) args.insert(args.end(), {"--cflags", flags, "--ldflags", flags});
    const auto tuned = covrun(dir.path(), args);
    ASSERT_EQ(tuned.exit_code, 0) << tuned.err << tuned.out;
    const auto doc = nlohmann::json::parse(read_file(dir / "tune.json"));
    // The key is tested first because `doc` is const, and reading a missing key of a const JSON
    // object with [] is undefined.
    ASSERT_TRUE(doc.contains("minimal") && doc["minimal"].is_object()) << doc.dump();
    const auto &minimal = doc["minimal"];
    EXPECT_TRUE(minimal["pass"].get<bool>());
    int lowered = 0;
    // The comparison yields 0 or 1, so this counts the quantities left at float; one float among
    // otherwise double entries gives 1, enough to pass.
    for (const auto &[name, precision] : minimal["assignment"].items()) lowered += precision == "float";
    EXPECT_GT(lowered, 0) << minimal.dump();
    EXPECT_GE(doc["quantities"].size(), 4u);
}

// tune --annotate: the same search from the plain source, the copy kept in
// the build cache; a second search from it compiles nothing.
TEST(Annotate, TuneAnnotatesOnTheFly) {
    SKIP_WITHOUT_ANNOTATOR();
    TempDir dir("annotate-test");
    // Both calls use the same cache directory, which is what the second search relies on, and the
    // same tune.json, so each result is parsed and returned before the next call overwrites it.
    auto tune = [&] {
        std::vector<std::string> args{"tune",        "--annotate",   "--source",   fixture("plain_trapezoid.c"),
                                      "--lib-dir",   COVRUN_LIB_DIR, "--jobs",     "4",
                                      "--runs",      "1",            "--warmup",   "0",
                                      "--candidates", "1",           "--json",     dir / "tune.json",
                                      "--cache-dir", dir / "cache",  "--work-dir", dir.path(),
                                      "-q"};
        const std::string flags = ANNOTATE_TEST_FLAGS;
        if (!flags.empty()) args.insert(args.end(), {"--cflags", flags, "--ldflags", flags});
        const auto tuned = covrun(dir.path(), args);
        EXPECT_EQ(tuned.exit_code, 0) << tuned.err << tuned.out;
        return nlohmann::json::parse(read_file(dir / "tune.json"));
    };
    const auto first = tune();
    ASSERT_TRUE(first.contains("minimal") && first["minimal"].is_object()) << first.dump();
    std::vector<std::string> copies;
    // The copy lies somewhere below this directory, so it is searched for by file name. Exactly
    // one match is required before copies[0] is used.
    for (const auto &e : fs::recursive_directory_iterator(dir / "cache/annotated"))
        if (e.path().filename() == "plain_trapezoid.c") copies.push_back(e.path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(read_file(copies[0]).find("COVTUNE_T(h, double)"), std::string::npos);
    // The user's own file, the copy beside it.
    EXPECT_EQ(first["source"], fs::path(fixture("plain_trapezoid.c")).lexically_normal().string());
    EXPECT_EQ(first["annotated"], copies[0]);
    const auto second = tune();
    // Zero compilations means that annotating again gave sources the build cache already knew; a
    // copy that differed in any way that matters to the cache would show up here as new builds.
    EXPECT_EQ(second["counts"]["compilations"], 0);
    EXPECT_EQ(second["minimal"]["assignment"], first["minimal"]["assignment"]);
}

}  // namespace
