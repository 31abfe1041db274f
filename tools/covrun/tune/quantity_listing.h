// What the preprocessor tells about a tunable source: compiled with
// COVTUNE_LIST, every use of a quantity reads __covtune_quantity__(name,
// default) in its output, and the line markers name every file it included.
#ifndef COVRUN_TUNE_QUANTITY_LISTING_H
#define COVRUN_TUNE_QUANTITY_LISTING_H

#include "base/outcome.h"
#include "tune/assignment.h"
#include "tune/code_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

struct Listing {
    std::vector<Quantity> quantities;         // in order of first use
    std::vector<std::string> included_files;  // as the line markers give them, each once, the source first
    // Some C or C++ source uses a quantity: its objects carry covtune.h's
    // configuration mark.
    bool c_family_quantities = false;
};

// An Error for a program without quantities, a quantity used with two
// defaults, or a default that is no precision (C "float", "double", "long
// double", or the name of a typedef of one that the text declares; Fortran
// kinds 4, 8, 10). Only uses in code count: a marker in a
// comment or a literal of the source's form is none.
Outcome<Listing> parse_listing(std::string_view text, SourceForm form = SourceForm::c_family);

// The preprocessed text of each of a program's sources, read in its own
// form (C next to Fortran), and listed as one program.
struct ListingPiece {
    std::string_view text;
    SourceForm form = SourceForm::c_family;
};
Outcome<Listing> parse_listing(const std::vector<ListingPiece> &pieces);

// A use of COVTUNE_K or COVTUNE_T that the preprocessor left as it stands,
// because the source does not include the header that defines it: what to
// include, else nothing.
std::optional<std::string> missing_covtune_header(const ListingPiece &piece);

}  // namespace covrun

#endif
