// Where flang's cooked characters came from: the place in a given file (its
// index, byte offset, line and column) of a character of the cooked stream,
// which is lower-cased, joined across continuation lines and expanded from
// macros. A range maps only when it lies on one line of one given file and
// reads there as it does cooked (but for case), so that replacing it edits
// exactly what the parser read.
#ifndef ANNOTATE_FORTRAN_SOURCE_PLACES_H
#define ANNOTATE_FORTRAN_SOURCE_PLACES_H

#include "declaration_scan.h"
#include "quantity_model.h"

#include <flang/Parser/char-block.h>
#include <flang/Parser/provenance.h>

#include <optional>
#include <string>
#include <vector>

namespace annotate {

// A given file's bytes as read, for its copy.
struct SourceText {
    std::string text;
    std::vector<unsigned> line_starts;  // offset of each line, the first at 0
};
SourceText read_source_text(const std::string &path);

class SourcePlaces {
public:
    SourcePlaces(const Fortran::parser::AllCookedSources &cooked, const SourceSet &sources,
                 const std::vector<SourceText> &texts)
        : cooked_(cooked), sources_(sources), texts_(texts) {}

    // The place of one cooked character, when it comes from a given file.
    std::optional<Place> place_of(const char *cooked) const;
    // The place of `range` and its length in the file, under the rule above.
    std::optional<std::pair<Place, unsigned>> range_of(Fortran::parser::CharBlock range) const;
    // The offset of the line after the one holding the cooked character.
    std::optional<Place> line_after(const char *cooked) const;
    const std::string &text_of(int file) const { return texts_.at(std::size_t(file)).text; }
    bool fixed_form(int file) const;
    // Each given file's name, as a listing writes its places.
    std::vector<std::string> file_names() const;

private:
    const Fortran::parser::AllCookedSources &cooked_;
    const SourceSet &sources_;
    const std::vector<SourceText> &texts_;
};

}  // namespace annotate

#endif
