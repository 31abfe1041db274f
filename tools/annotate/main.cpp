// covrun-annotate: writes a tunable copy of C and C++ sources, or lists the
// quantities it would make. covrun annotate runs it; it can run alone:
//
//   covrun-annotate [--list] [--by-typedef] [-o DIR] FILE... [-- COMPILER-FLAG...]
//
// Exit status 0; 2 for bad arguments, a file that does not compile, or an
// output that cannot be written (nothing is written then).
#include "annotated_output.h"
#include "annotation_listing.h"
#include "annotation_manifest.h"
#include "declaration_scan.h"
#include "quantity_model.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int usage(const std::string &message) {
    std::cerr << "covrun-annotate: " << message << "\n"
              << "usage: covrun-annotate [--list] [--by-typedef] [-o DIR] FILE... [-- COMPILER-FLAG...]\n";
    return 2;
}

bool known_extension(const std::string &path) {
    static const char *const kinds[] = {".c", ".h", ".cc", ".cpp", ".cxx", ".C", ".hpp", ".hh", ".hxx", ".H"};
    const std::string ext = fs::path(path).extension().string();
    for (const char *k : kinds)
        if (ext == k) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    bool list = false;
    annotate::ScanOptions options;
    std::string out_dir;
    std::vector<std::string> files, flags;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            flags.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a == "--list") list = true;
        else if (a == "--by-typedef") options.by_typedef = true;
        else if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) return usage(a + " needs a directory");
            out_dir = argv[++i];
        } else if (a == "-h" || a == "--help") {
            std::cout << "usage: covrun-annotate [--list] [--by-typedef] [-o DIR] FILE... [-- COMPILER-FLAG...]\n"
                         "Writes a copy of each C or C++ FILE into DIR in which every float, double and long double\n"
                         "declaration is a COVTUNE_T quantity (--list: prints them and writes nothing).\n";
            return 0;
        } else if (!a.empty() && a[0] == '-') return usage("unknown option '" + a + "'");
        else files.push_back(a);
    }
    if (files.empty()) return usage("no files given");
    if (!list && out_dir.empty()) return usage("give -o DIR for the annotated copies, or --list");

    annotate::SourceSet sources;
    for (const auto &f : files) {
        std::error_code ec;
        if (!fs::is_regular_file(f, ec)) return usage("'" + f + "' is not a file");
        if (!known_extension(f)) return usage("'" + f + "' is neither C nor C++ (.c, .h, .cpp, .cc, .cxx, .hpp, ...)");
        const std::string canonical = fs::canonical(f, ec).string();
        if (ec) return usage("'" + f + "': " + ec.message());
        if (sources.index_of(canonical) < 0) sources.files.push_back(canonical);
    }
    bool any_unit = false;
    for (const auto &f : sources.files) any_unit |= annotate::is_translation_unit(f);
    if (!any_unit) return usage("no source file among the files (headers are annotated through the sources that include them)");

    annotate::QuantityModel model;
    if (!annotate::scan_sources(sources, flags, options, model)) {
        std::cerr << "covrun-annotate: the sources do not compile (see above); nothing written\n";
        return 2;
    }
    const auto groups = model.groups();
    if (const auto warning = annotate::no_quantity_warning(sources, groups))
        std::cerr << "covrun-annotate: warning: " << *warning << "\n";
    if (list) {
        std::cout << annotate::listing(sources, groups);
        std::cout.flush();
        return std::cout ? 0 : 2;
    }
    const auto texts = annotate::annotated_texts(sources, model, groups);
    if (const auto fault = annotate::write_annotated(sources, texts, out_dir)) {
        std::cerr << "covrun-annotate: " << *fault << "\n";
        return 2;
    }
    if (const auto fault = annotate::write_manifest(sources, annotate::common_directory(sources), groups, out_dir)) {
        std::cerr << "covrun-annotate: " << *fault << "\n";
        return 2;
    }
    std::cerr << "covrun-annotate: " << sources.files.size() << (sources.files.size() == 1 ? " file" : " files")
              << " written to " << out_dir << ": " << annotate::summary(groups) << "\n";
    return 0;
}
