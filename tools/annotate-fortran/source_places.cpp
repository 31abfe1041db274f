/*
 * Traces characters of flang's cooked stream back to the given files, so that an edit can be aimed
 * at the bytes the parser read. place_of does the mapping for one character; range_of calls it for
 * both ends of a range and then compares the text between them, and line_after starts from it and
 * steps down a line. A file's index from the source set also picks its entry in the texts, so both
 * lists must be in the same order. A character that can't be mapped gives nullopt, which the two
 * callers pass on.
 */
#include "source_places.h"

#include "fortran_program.h"

#include <flang/Parser/source.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace annotate {

namespace fs = std::filesystem;

SourceText read_source_text(const std::string &path) {
    SourceText t;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    t.text = buffer.str();
    // A line starts at 0 and after each newline, so "a\nb\n" gives 0, 2 and 4: the last start may
    // equal the size of the text.
    t.line_starts.push_back(0);
    for (std::size_t i = 0; i < t.text.size(); ++i)
        if (t.text[i] == '\n') t.line_starts.push_back(unsigned(i + 1));
    return t;
}

std::optional<Place> SourcePlaces::place_of(const char *cooked) const {
    const auto range = cooked_.GetProvenanceRange(Fortran::parser::CharBlock(cooked, 1));
    if (!range) return std::nullopt;
    const auto &all = cooked_.allSources();
    // A character that a macro's expansion made is nowhere in the file.
    if (all.GetReplacedProvenance(range->start()) != range->start()) return std::nullopt;
    const auto position = all.GetSourcePosition(range->start());
    if (!position) return std::nullopt;
    std::error_code ec;
    // index_of compares whole strings with canonical paths, so flang's path must be made canonical
    // first.
    const int file = sources_.index_of(fs::weakly_canonical(position->sourceFile->path(), ec).string());
    if (file < 0) return std::nullopt;
    const SourceText &t = texts_[std::size_t(file)];
    if (position->line < 1 || std::size_t(position->line) > t.line_starts.size()) return std::nullopt;
    Place p;
    p.file = file;
    p.line = unsigned(position->line);
    p.column = unsigned(position->column);
    // Line and column count from 1, offsets from 0: column 5 of a line that starts at 20 is offset
    // 24.
    p.offset = t.line_starts[p.line - 1] + p.column - 1;
    if (p.offset >= t.text.size()) return std::nullopt;
    return p;
}

std::optional<std::pair<Place, unsigned>> SourcePlaces::range_of(Fortran::parser::CharBlock range) const {
    if (range.empty()) return std::nullopt;
    const auto first = place_of(range.begin());
    const auto last = place_of(range.end() - 1);
    // Both ends on one line rules out a range joined across a continuation, whose bytes in the
    // file hold more than its cooked text.
    if (!first || !last || first->file != last->file || first->line != last->line || last->offset < first->offset)
        return std::nullopt;
    const unsigned length = last->offset - first->offset + 1;
    const std::string &text = texts_[std::size_t(first->file)].text;
    // Blanks apart (the prescanner drops some), the file reads as cooked.
    std::string original, read;
    // Both sides lose blanks and case before they are compared, so "REAL * 8" in the file matches
    // a cooked "real*8".
    for (unsigned i = 0; i < length; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[first->offset + i])))
            original += char(std::tolower(static_cast<unsigned char>(text[first->offset + i])));
    for (const char c : range)
        if (!std::isspace(static_cast<unsigned char>(c))) read += char(std::tolower(static_cast<unsigned char>(c)));
    if (original != read) return std::nullopt;
    return std::make_pair(*first, length);
}

bool SourcePlaces::fixed_form(int file) const { return is_fixed_form(sources_.files.at(std::size_t(file))); }

std::vector<std::string> SourcePlaces::file_names() const {
    std::vector<std::string> names;
    for (const auto &f : sources_.files) names.push_back(fs::path(f).filename().string());
    return names;
}

std::optional<Place> SourcePlaces::line_after(const char *cooked) const {
    auto p = place_of(cooked);
    if (!p) return std::nullopt;
    const SourceText &t = texts_[std::size_t(p->file)];
    // The 1-based line number, used as a 0-based index, names the line that follows; after the
    // last line the place is the end of the text.
    if (p->line < t.line_starts.size()) {
        p->offset = t.line_starts[p->line];
    } else {
        p->offset = unsigned(t.text.size());
    }
    p->line += 1;
    p->column = 1;
    return p;
}

}  // namespace annotate
