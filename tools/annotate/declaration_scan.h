// Reads the given C and C++ files with clang's parser and feeds the quantity
// model: every spelling of float, double and long double in a declaration,
// the ties that keep the program well-formed when the types change (pointer
// and pointee, arguments by address and their parameters, assignments and
// initialisations of pointers and references, redeclarations, overrides,
// deductions of one template parameter, byte copies), what must stay fixed
// and why (formats that are not literals, variadic arguments, addresses that
// become void *, parameters that tell overloads apart, unions, inline
// assembly, library declarations), literals that meet a quantity, and the
// casts and temporaries that keep math calls, overloads and format strings
// as the original called them.
#ifndef ANNOTATE_DECLARATION_SCAN_H
#define ANNOTATE_DECLARATION_SCAN_H

#include "quantity_model.h"

#include <string>
#include <vector>

namespace clang::tooling {
class CompilationDatabase;
}

namespace annotate {

struct SourceSet {
    std::vector<std::string> files;  // canonical paths, in the order given, each once
    int index_of(const std::string &canonical_path) const;
};

// True for the files that are compiled on their own (not headers).
bool is_translation_unit(const std::string &path);

// How the scan reads the sources, beyond the compiler's flags.
struct ScanOptions {
    // One quantity per floating-point typedef, for every declaration spelled
    // with it, instead of one per declaration.
    bool by_typedef = false;
};

// Parses each of `units` (translation units of `sources`) with its command
// in `db` (the compiler's own flags, -I, -D, -std, ...), clang's resource
// directory and the language's standard unless the command names one. False
// when one does not compile or has no command; clang has said why.
bool scan_sources(const SourceSet &sources, const std::vector<std::string> &units,
                  const clang::tooling::CompilationDatabase &db, const ScanOptions &options, QuantityModel &model);

}  // namespace annotate

#endif
