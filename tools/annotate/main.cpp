// covrun-annotate: writes a tunable copy of C and C++ sources, or of a whole
// project tree, or lists the quantities it would make. covrun annotate runs
// it; it can run alone. Its command line is LibTooling's: each file's flags
// come from -p BUILD_DIR's compile_commands.json, or are the flags after --.
//
//   covrun-annotate [--list] [-o DIR] [--fixed NAME]... FILE... -- COMPILER-FLAG...
//   covrun-annotate [--list] [-o OUT] [--exclude GLOB]... -p BUILD_DIR [--unlisted-arg FLAG]... DIR
//
// Exit status 0; 2 for bad arguments, a file that does not compile, or an
// output that cannot be written (nothing is written then).
#include "annotated_output.h"
#include "annotation_listing.h"
#include "annotation_manifest.h"
#include "declaration_scan.h"
#include "kept_fixed.h"
#include "project_copy.h"
#include "project_tree.h"
#include "quantity_model.h"
#include "unit_commands.h"

#include <clang/Tooling/CommonOptionsParser.h>
#include <llvm/Support/CommandLine.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace cl = llvm::cl;

// Ties the options below to this program: CommonOptionsParser accepts them beside its own -p and
// --, and --help lists what carries the category.
cl::OptionCategory category("covrun-annotate options");
cl::opt<bool> list_option("list", cl::desc("Print the quantities, their groups and what stays fixed; write nothing"),
                          cl::cat(category));
cl::opt<std::string> output_option("o", cl::desc("Directory for the annotated copies (the originals are never written)"),
                                   cl::value_desc("DIR"), cl::cat(category));
cl::alias output_alias("output", cl::desc("The same as -o"), cl::aliasopt(output_option), cl::cat(category));
cl::opt<bool> by_typedef_option("by-typedef",
                                cl::desc("One quantity per floating-point typedef, for every declaration spelled with it"),
                                cl::cat(category));
cl::list<std::string> fixed_option("fixed",
                                   cl::desc("Keep this quantity at its type: its name, or a declaration's label such as "
                                            "step::dt (repeatable)"),
                                   cl::value_desc("NAME"), cl::cat(category));
cl::list<std::string> exclude_option("exclude",
                                     cl::desc("With a DIR: copy what this matches as it is, never parsed (a path "
                                              "relative to DIR or a name; repeatable)"),
                                     cl::value_desc("GLOB"), cl::cat(category));
cl::list<std::string> unlisted_option("unlisted-arg",
                                      cl::desc("A compiler flag for the sources that -p's database does not name "
                                               "(repeatable); without one they are copied as they are"),
                                      cl::value_desc("FLAG"), cl::cat(category));
cl::opt<bool> quiet_option("quiet", cl::desc("No summary and no notes on standard error"), cl::cat(category));
cl::extrahelp common_help(clang::tooling::CommonOptionsParser::HelpMessage);
cl::extrahelp examples("\nExamples:\n"
                       "  covrun-annotate --list heat.c stencil.c stencil.h -- -Iinclude\n"
                       "  covrun-annotate -o tunable src/*.c src/*.h -- -std=c11\n"
                       "  covrun-annotate -o ../app-tunable -p build --exclude 'third_party' .\n");

constexpr const char *kOverview =
    "Writes a copy of C and C++ files, or of the whole tree DIR, in which every float, double and long double\n"
    "declaration is a COVTUNE_T quantity (--list: prints them and writes nothing).\n";

// For a command line that cannot be carried out: the usage line follows the message. It returns
// the exit status, so that main can report and leave in one statement.
int usage(const std::string &message) {
    std::cerr << "covrun-annotate: " << message << "\n"
              << "usage: covrun-annotate [--list] [-o DIR] [options] (FILE... | DIR) [-p BUILD_DIR | -- COMPILER-FLAG...]\n";
    return 2;
}

// The same status as usage(), without the usage line: the arguments were well formed, but the
// sources, the database or the output stopped the run.
int fail(const std::string &message) {
    std::cerr << "covrun-annotate: " << message << "\n";
    return 2;
}

// The count with the noun that suits it: 1 gives "1 file", while 0 and 2 give "0 files" and "2
// files".
std::string plural(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Runs in stages, and a fault in one returns before the next: read the options, collect the files,
// find the units' compile commands, scan the units into one model, form and fix the groups, then
// print or write. Output comes last, so that a fault in the arguments or the sources leaves the
// disk untouched.
int main(int argc, const char **argv) {
    auto parsed = clang::tooling::CommonOptionsParser::create(argc, argv, category, cl::OneOrMore, kOverview);
    if (!parsed) {
        // LLVM's parser names the program itself.
        std::string message = llvm::toString(parsed.takeError());
        // The prefix is 17 characters long, colon and space included. usage() adds it again, so
        // without the erase it would be printed twice.
        if (message.rfind("covrun-annotate: ", 0) == 0) message.erase(0, 17);
        return usage(message);
    }
    const bool list = list_option;
    const std::string out_dir = output_option;
    if (!list && out_dir.empty()) return usage("give -o DIR for the annotated copies, or --list");
    annotate::ScanOptions options;
    options.by_typedef = by_typedef_option;

    // A directory alone is a whole tree; else the files given.
    const std::vector<std::string> &paths = parsed->getSourcePathList();
    std::error_code ec;
    std::optional<annotate::ProjectTree> tree;
    annotate::SourceSet sources;
    if (paths.size() == 1 && fs::is_directory(paths.front(), ec)) {
        // From here on, whether tree holds a value tells the two modes apart, down to the way the
        // output is written.
        tree.emplace();
        if (const auto fault = annotate::read_tree(paths.front(), exclude_option, *tree)) return usage(*fault);
        // Checked now so that a bad target is reported before the long work of parsing. With
        // --list nothing is written, and out_dir may be empty.
        if (!list)
            if (const auto fault = annotate::check_copy_target(*tree, out_dir)) return usage(*fault);
        if (!quiet_option)
            for (const auto &s : tree->skipped) std::cerr << "covrun-annotate: note: '" << s << "' is not copied (not a file)\n";
        sources.files = tree->sources;
    } else {
        if (!exclude_option.empty()) return usage("--exclude belongs to a whole tree: give its DIR alone");
        for (const auto &f : paths) {
            if (fs::is_directory(f, ec)) return usage("'" + f + "' is a directory: give a whole tree alone, as one DIR");
            if (!fs::is_regular_file(f, ec)) return usage("'" + f + "' is not a file");
            if (!annotate::is_c_or_cxx(f))
                return usage("'" + f + "' is neither C nor C++ (.c, .h, .cpp, .cc, .cxx, .hpp, ...)");
            // Canonical paths make one file of two spellings: a.c and ./a.c give the same string,
            // and the second is dropped, so that a file enters the list once.
            const std::string canonical = fs::canonical(f, ec).string();
            if (ec) return usage("'" + f + "': " + ec.message());
            if (sources.index_of(canonical) < 0) sources.files.push_back(canonical);
        }
    }
    // Headers stay in sources.files, to be annotated, but only translation units need a compile
    // command: given a.c and a.h, units holds a.c alone.
    std::vector<std::string> units;
    for (const auto &f : sources.files)
        if (annotate::is_translation_unit(f)) units.push_back(f);
    if (units.empty())
        return usage(tree ? "'" + paths.front() + "' holds no C or C++ source"
                          : "no source file among the files (headers are annotated through the sources that include them)");

    // Each unit's command, checked before anything is parsed. A -p whose
    // database could not be read leaves LibTooling running without flags
    // (it has said why): refused here, as is -p beside --.
    const auto &registered = cl::getRegisteredOptions();
    if (const auto p = registered.find("p"); p != registered.end() && p->second->getNumOccurrences() > 0 &&
                                             parsed->getCompilations().getAllFiles().empty())
        return usage("-p: no compile commands could be read from that build directory (see above), or -- was "
                     "given too; nothing written");
    const auto missing = annotate::missing_files(parsed->getCompilations());
    // All the names go into one message, so that a stale database shows its full extent in one
    // run.
    if (!missing.empty()) {
        std::string names;
        for (const auto &m : missing) names += "\n  " + m;
        return fail("the compilation database names files that do not exist (is it another tree's? build again to "
                    "remake it); nothing written:" + names);
    }
    // A unit that the database does not name, with no --unlisted-arg to stand in, ends up in
    // left_out: it is not parsed, and the run goes on as long as one unit remains.
    const auto commands =
        annotate::unit_commands(parsed->getCompilations(), parsed->getArgumentsAdjuster(), unlisted_option, units);
    if (!quiet_option)
        for (const auto &f : commands.left_out)
            std::cerr << "covrun-annotate: note: the compilation database does not name '" << f
                      << "' and no flags are given for such files: copied as it is\n";
    if (commands.units.empty()) return fail("the compilation database names none of the sources; nothing written");

    annotate::QuantityModel model;
    // The units share one model, so that a declaration in a header seen from two sources is one
    // spelling and not two.
    if (!annotate::scan_sources(sources, commands.units, commands.database, options, model))
        return fail("the sources do not compile (see above); nothing written");
    // groups() names the quantities, so --fixed can only be applied after it. keep_fixed changes
    // this copy and not the model: the steps below must be given this variable, as a fresh
    // model.groups() would lose what was fixed.
    auto groups = model.groups();
    const auto unmatched = annotate::keep_fixed(groups, fixed_option);
    if (!unmatched.empty()) {
        std::string names;
        for (const auto &n : unmatched) names += (names.empty() ? "'" : ", '") + n + "'";
        return fail("--fixed " + names + ": no quantity and no declaration has that name (see --list); nothing written");
    }
    // Printed even with --quiet, which silences the notes and the summary.
    if (const auto warning = annotate::no_quantity_warning(sources, groups))
        std::cerr << "covrun-annotate: warning: " << *warning << "\n";
    if (list) {
        std::cout << annotate::listing(sources, groups);
        // The flush brings a failed write, such as one to a full disk, into the stream's state
        // before the exit status is taken from it.
        std::cout.flush();
        return std::cout ? 0 : 2;
    }
    // Runs parallel to sources.files: texts[i] is the new text of sources.files[i].
    const auto texts = annotate::annotated_texts(sources, model, groups);
    if (tree) {
        // write_copy puts the manifest into the copy itself, before the copy is renamed into
        // place. With single files the manifest is a step of its own, after the texts.
        if (const auto fault = annotate::write_copy(*tree, sources, texts, groups, out_dir)) return fail(*fault);
    } else {
        if (const auto fault = annotate::write_annotated(sources, texts, out_dir)) return fail(*fault);
        if (const auto fault = annotate::write_manifest(sources, annotate::common_directory(sources), groups, out_dir))
            return fail(*fault);
    }
    // Goes to standard error, as the notes do. One source and one header read "1 source parsed, 2
    // files written to DIR", then the summary of the groups; a tree names its copy first and
    // leaves out the file count.
    if (!quiet_option) {
        std::cerr << "covrun-annotate: ";
        if (tree) std::cerr << "the tree " << paths.front() << " copied to " << out_dir << "; ";
        std::cerr << plural(commands.units.size(), "source", "sources") << " parsed";
        if (!tree) std::cerr << ", " << plural(sources.files.size(), "file", "files") << " written to " << out_dir;
        std::cerr << ": " << annotate::summary(groups) << "\n";
    }
    return 0;
}
