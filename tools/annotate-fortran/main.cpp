// covrun-annotate-fortran: writes a tunable copy of Fortran sources, or
// lists the quantities it would make, on flang's parser and semantics.
// covrun annotate runs it for the Fortran files it is given; it can run alone.
//
//   covrun-annotate-fortran [--list] [-o DIR] [--fixed NAME]... [--quiet] FILE... [-- FLAG...]
//   covrun-annotate-fortran [--list] [-o OUT] [--exclude GLOB]... DIR [-- FLAG...]
//
// A directory alone is a whole tree: its Fortran files are annotated as one
// program and, with -o, the whole tree copied with them (the rest as it is),
// so that the copy builds with the project's own build.
// The flags after -- are the compiler's: -I DIR and -D NAME[=VALUE] are
// read (for include files, module files and the preprocessor), the others
// are left to the compiler. Exit status 0; 2 for bad arguments, files that
// do not compile, or an output that cannot be written (nothing is written then).
#include "annotation_listing.h"
#include "annotation_manifest.h"
#include "fortran_output.h"
#include "fortran_program.h"
#include "fortran_scan.h"
#include "kept_fixed.h"
#include "project_copy.h"
#include "project_tree.h"
#include "source_places.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Prints to standard error and hands back 2, the exit status of every failure main reports through
// it, so that a caller can stop with `return fail(...)`.
int fail(const std::string &message) {
    std::cerr << "covrun-annotate-fortran: " << message << "\n";
    return 2;
}

// Walks the flags once and keeps only -I and -D, each with its value joined or as the next
// argument: `-Iinc` and `-I inc` both give "inc". Anything else is passed over without a message,
// as is a bare -I or -D at the very end, which has no value to take.
annotate::FortranFlags read_flags(const std::vector<std::string> &flags) {
    annotate::FortranFlags out;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const std::string &f = flags[i];
        const bool joined = f.size() > 2;
        if (f.rfind("-I", 0) == 0 && (joined || i + 1 < flags.size())) {
            // The ++i consumes the value's argument, so the loop does not read it again as a flag
            // of its own.
            out.include_dirs.push_back(joined ? f.substr(2) : flags[++i]);
        } else if (f.rfind("-D", 0) == 0 && (joined || i + 1 < flags.size())) {
            const std::string d = joined ? f.substr(2) : flags[++i];
            const auto eq = d.find('=');
            // Splits at the first '=' only: `N=64` gives ("N", "64") and `A=B=C` gives ("A",
            // "B=C"). Without one, eq is npos, substr(0, npos) is the whole text, and `N` gives
            // ("N", "").
            out.defines.emplace_back(d.substr(0, eq), eq == std::string::npos ? "" : d.substr(eq + 1));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc), compiler_flags;
    // The compiler's flags are cut off before CLI11 sees the arguments, or it would try to read -I
    // and -D as options of this tool. Only the first "--" divides; a later one stays among the
    // flags.
    if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
        // Copied before the erase, which invalidates the iterator and drops these elements.
        compiler_flags.assign(dashes + 1, args.end());
        args.erase(dashes, args.end());
    }
    CLI::App app{"Writes a copy of Fortran files in which every REAL and DOUBLE PRECISION declaration is a "
                 "quantity of kind COVTUNE_K (--list: prints them and writes nothing)",
                 "covrun-annotate-fortran"};
    std::vector<std::string> files, fixed, excludes;
    std::string out_dir;
    bool list = false, quiet = false;
    app.add_option("files", files, "The Fortran sources (.f90 .F90 .f .F .f95 .F95), or one directory: a whole tree")
        ->required();
    // One value per --exclude: without allow_extra_args(false) a vector option goes on taking
    // arguments, and `--exclude GLOB DIR` would swallow DIR. --fixed needs the same before its
    // files.
    app.add_option("--exclude", excludes,
                   "With a tree: what this glob matches (a path relative to it, or a name) is copied as it is, never "
                   "parsed (repeatable)")
        ->allow_extra_args(false);
    app.add_flag("--list", list, "Print the quantities, their groups and what stays fixed; write nothing");
    app.add_option("-o,--output", out_dir, "Directory for the annotated copies (the originals are never written)");
    app.add_option("--fixed", fixed, "Keep this quantity at its kind: its name, or a declaration's label (repeatable)")
        ->allow_extra_args(false);
    app.add_flag("--quiet", quiet, "No summary on standard error");
    app.footer("After --, the compiler's flags: -I and -D are read.\n"
               "Example: covrun-annotate-fortran -o tunable src/*.f90 -- -Iinclude -DN=64");
    // CLI11's parse of a vector takes the arguments from the back, so they must be in reverse
    // order.
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp &) {
        // CLI11 reports --help by an exception; it is caught ahead of ParseError, its base class,
        // so that help goes to standard output with status 0.
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError &e) {
        return fail(std::string(e.what()) + "\nusage: covrun-annotate-fortran [--list] [-o DIR] FILE... [-- FLAG...]");
    }
    // True when both are given (true == true) or neither is (false == false), so exactly one of
    // the two gets past here.
    if (list == !out_dir.empty()) return fail("give either -o DIR for the annotated copies or --list");

    annotate::SourceSet sources;
    std::error_code ec;
    std::optional<annotate::ProjectTree> tree;
    if (files.size() == 1 && fs::is_directory(files.front(), ec)) {
        // From here on an engaged `tree` also marks the whole-tree mode, which decides below how
        // the copies are written and what the summary says.
        tree.emplace();
        if (const auto fault = annotate::read_tree(files.front(), excludes, *tree, annotate::is_fortran_source))
            return fail(*fault);
        if (tree->sources.empty()) return fail("'" + files.front() + "' holds no Fortran source (.f90, .F90, .f, .F, .f95, .F95)");
        // The target is checked before the sources are parsed, so an unusable -o ends the run
        // early; --list has no target to check.
        if (!list)
            if (const auto fault = annotate::check_copy_target(*tree, out_dir)) return fail(*fault);
        if (!quiet)
            for (const auto &s : tree->skipped)
                std::cerr << "covrun-annotate-fortran: note: '" << s << "' is not copied (not a file)\n";
        sources.files = tree->sources;
    } else {
        if (!excludes.empty()) return fail("--exclude belongs to a whole tree: give its DIR alone");
        for (const auto &f : files) {
            if (fs::is_directory(f, ec)) return fail("'" + f + "' is a directory: give a whole tree alone, as one DIR");
            // Also catches a path that does not exist: with an error_code both tests return false
            // instead of throwing.
            if (!fs::is_regular_file(f, ec)) return fail("'" + f + "' is not a file");
            if (!annotate::is_fortran_source(f)) return fail("'" + f + "' is not Fortran (.f90, .F90, .f, .F, .f95, .F95)");
            const std::string canonical = fs::canonical(f, ec).string();
            // Compared by canonical path, so `a.f90 ./a.f90`, or a file and a symbolic link to it,
            // count as one source and are not given to the program twice.
            if (sources.index_of(canonical) < 0) sources.files.push_back(canonical);
        }
    }
    // Kept in step with sources.files: texts[i] is the text of file i, and both are passed on
    // together.
    std::vector<annotate::SourceText> texts;
    for (const auto &f : sources.files) texts.push_back(annotate::read_source_text(f));

    annotate::FortranProgram program;
    std::string messages;
    if (!program.load(sources, read_flags(compiler_flags), messages)) {
        std::cerr << messages;
        return fail("the sources do not compile (see above); nothing written");
    }
    const annotate::SourcePlaces places(program.cooked(), sources, texts);
    annotate::FortranScan scan;
    annotate::scan_program(program, places, scan);
    // Not const: keep_fixed works on this list, and the listing, the copies and the summary below
    // are all made from it afterwards, so its call has to come first.
    auto groups = scan.model.groups();
    const auto unmatched = annotate::keep_fixed(groups, fixed);
    if (!unmatched.empty()) {
        std::string names;
        // Builds a quoted list: for x and y, "'x" and "'", then ", 'y" and "'", giving 'x', 'y'.
        for (const auto &n : unmatched) names += (names.empty() ? "'" : ", '") + n + "'";
        return fail("--fixed " + names + ": no quantity and no declaration has that name (see --list); nothing written");
    }
    // Only a warning: the run goes on and still lists or copies.
    if (const auto warning = annotate::no_quantity_warning(sources, groups); warning && !quiet)
        std::cerr << "covrun-annotate-fortran: warning: " << *warning << "\n";
    if (list) {
        std::cout << annotate::listing(sources, groups);
        // Flushed before the stream is tested, so that a failed write, on a full disk for
        // instance, shows in the exit status instead of being lost in the buffer.
        std::cout.flush();
        return std::cout ? 0 : 2;
    }
    const auto copies = annotate::fortran_texts(sources, texts, scan, groups);
    if (tree) {
        if (const auto fault = annotate::write_copy(*tree, sources, copies, groups, out_dir)) return fail(*fault);
    } else {
        if (const auto fault = annotate::write_texts(sources, copies, out_dir)) return fail(*fault);
        if (const auto fault = annotate::write_manifest(sources, annotate::common_directory(sources), groups, out_dir))
            return fail(*fault);
    }
    if (!quiet) {
        // A note is printed only if its node has a group (g is not negative) and that group is a
        // quantity; otherwise the change it tells of is not made.
        for (const auto &note : scan.notes)
            if (const int g = scan.model.group_of(groups, note.node); g >= 0 && groups[std::size_t(g)].quantity)
                std::cerr << "covrun-annotate-fortran: note: " << note.text << "\n";
        std::cerr << "covrun-annotate-fortran: ";
        if (tree) std::cerr << "the tree " << files.front() << " copied to " << out_dir << "; ";
        // With two files and `-o out` this reads "2 files written to out: " and then the summary;
        // for a tree the target is named in the part before, so here it says "annotated".
        std::cerr << sources.files.size() << (sources.files.size() == 1 ? " file" : " files")
                  << (tree ? " annotated" : " written to " + out_dir) << ": " << annotate::summary(groups) << "\n";
    }
    return 0;
}
