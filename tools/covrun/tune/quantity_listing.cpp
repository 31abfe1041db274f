/*
 * Reads the tunable quantities and the included files out of preprocessed text. Each piece is
 * scanned twice: raw for its line markers, whose quoted file names would not survive the blanking
 * of literals, then with comments and literals blanked for the quantity markers. The blanked
 * pieces are joined into one text, so a quantity that several sources use must have the same
 * default precision in each. A separate check looks for a macro that is still unexpanded, which
 * explains why a source showed no markers.
 */
#include "tune/quantity_listing.h"

#include "tune/floating_typedefs.h"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <optional>

namespace covrun {

namespace {

constexpr std::string_view kMarker = "__covtune_quantity__";

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// gfortran writes "(x,  8)": runs of white space count as one.
std::string collapsed(std::string_view s) {
    std::string r;
    for (char c : s) {
        const bool space = std::isspace(static_cast<unsigned char>(c));
        // Drops white space at the start and after a space already written, so "  long \n double"
        // becomes "long double" and compares equal to the plain spelling.
        if (space && (r.empty() || r.back() == ' ')) continue;
        r += space ? ' ' : c;
    }
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

// Expects text that has been through collapsed(), or the type a typedef resolved to. C spellings
// and Fortran kinds share one table, so a C double and a Fortran kind 8 are the same default.
std::optional<Precision> default_named(const std::string &spelled) {
    if (spelled == "float" || spelled == "4") return Precision::float_;
    if (spelled == "double" || spelled == "8") return Precision::double_;
    if (spelled == "long double" || spelled == "10") return Precision::extended;
    return std::nullopt;
}

// A line marker, `# 12 "file" 1 3`: the file, or nothing for another line.
std::optional<std::string> marked_file(std::string_view line) {
    std::size_t p = 0;
    if (p >= line.size() || line[p] != '#') return std::nullopt;
    ++p;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size() || !std::isdigit(static_cast<unsigned char>(line[p]))) return std::nullopt;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) ++p;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size() || line[p] != '"') return std::nullopt;
    const std::size_t close = line.find('"', p + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string file(line.substr(p + 1, close - p - 1));
    if (file.empty() || file.front() == '<') return std::nullopt;  // <built-in>, <command-line>
    return file;
}

// A use of `macro`, a call at a name's start, in code (not in a comment or
// a literal).
bool uses_macro(std::string_view code, std::string_view macro) {
    for (std::size_t at = code.find(macro); at != std::string_view::npos; at = code.find(macro, at + 1)) {
        // Skips a longer name that merely ends in the macro's, such as MY_COVTUNE_K. A longer name
        // that begins with it, such as COVTUNE_KIND(, fails the test for the parenthesis below.
        if (at > 0 && identifier_char(code[at - 1])) continue;
        std::size_t p = at + macro.size();
        while (p < code.size() && (code[p] == ' ' || code[p] == '\t')) ++p;
        if (p < code.size() && code[p] == '(') return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> missing_covtune_header(const ListingPiece &piece) {
    const std::string code = code_only(piece.text, piece.form);
    if (piece.form != SourceForm::c_family && uses_macro(code, "COVTUNE_K"))
        return std::string("it uses COVTUNE_K but does not include covtune.fh: put #include \"covtune.fh\" before "
                           "its first use");
    if (piece.form == SourceForm::c_family && uses_macro(code, "COVTUNE_T"))
        return std::string("it uses COVTUNE_T but does not include covtune.h: put #include \"covtune.h\" before its "
                           "first use");
    return std::nullopt;
}

Outcome<Listing> parse_listing(std::string_view text, SourceForm form) { return parse_listing({{text, form}}); }

Outcome<Listing> parse_listing(const std::vector<ListingPiece> &pieces) {
    Listing listing;
    std::vector<std::string> spelled;  // each quantity's default as first written
    std::string code_text;             // every piece with its comments and literals blanked
    for (const ListingPiece &piece : pieces) {
        const std::string_view text = piece.text;
        for (std::size_t p = 0; p < text.size();) {
            std::size_t nl = text.find('\n', p);
            if (nl == std::string_view::npos) nl = text.size();
            if (auto file = marked_file(text.substr(p, nl - p))) {
                bool seen = false;
                // The linear search keeps the files in order of first appearance, which the
                // Listing promises.
                for (const auto &f : listing.included_files) seen |= f == *file;
                if (!seen) listing.included_files.push_back(std::move(*file));
            }
            p = nl + 1;
        }
        code_text += code_only(text, piece.form);
        // Without the newline, the last word of one piece and the first of the next could run
        // together into one identifier.
        code_text += '\n';
    }
    const std::string_view code = code_text;
    std::map<std::string, TypedefDefault> typedefs;  // defaults written with a typedef's name
    for (std::size_t at = code.find(kMarker); at != std::string_view::npos; at = code.find(kMarker, at + 1)) {
        if (at > 0 && identifier_char(code[at - 1])) continue;
        std::size_t p = at + kMarker.size();
        while (p < code.size() && std::isspace(static_cast<unsigned char>(code[p]))) ++p;
        if (p >= code.size() || code[p] != '(') continue;
        const std::size_t close = code.find(')', p);
        const std::size_t comma = code.find(',', p);
        // The comma has to come before the first closing parenthesis; otherwise it belongs to some
        // later call, and this is no use with two arguments.
        if (close == std::string_view::npos || comma == std::string_view::npos || comma > close) continue;
        const std::string name = collapsed(code.substr(p + 1, comma - p - 1));
        const std::string given = collapsed(code.substr(comma + 1, close - comma - 1));
        bool valid = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
        for (char c : name) valid &= identifier_char(c);
        if (!valid) return Error(fmt::format("'{}' is not a name for a quantity", name));
        // The built-in spellings are tried first, so only a name that is none of them is looked up
        // as a typedef. "long double" could not pass as one anyway, because of its space.
        auto precision = default_named(given);
        bool typedef_name = !given.empty() && !std::isdigit(static_cast<unsigned char>(given[0]));
        for (char c : given) typedef_name &= identifier_char(c);
        if (!precision && typedef_name) {
            // A default written with a typedef's name stands for the type the
            // typedef has in this build.
            auto it = typedefs.find(given);
            // Each typedef is resolved once, however many quantities name it; the search covers
            // the joined code of all pieces.
            if (it == typedefs.end()) it = typedefs.emplace(given, floating_typedef(code, given)).first;
            if (!it->second.type)
                return Error(fmt::format("quantity '{}' has the default type '{}': {}", name, given, it->second.problem));
            precision = default_named(*it->second.type);
        }
        if (!precision)
            return Error(fmt::format("quantity '{}' has the default type '{}'; it must be float, double or long "
                                     "double (Fortran: the kind 4, 8 or 10), or a typedef of one",
                                     name, given));
        std::size_t i = 0;
        while (i < listing.quantities.size() && listing.quantities[i].name != name) ++i;
        if (i == listing.quantities.size()) {
            listing.quantities.push_back({name, *precision});
            // Kept in step with listing.quantities, index for index, so that the error below can
            // quote the first spelling.
            spelled.push_back(given);
        } else if (listing.quantities[i].default_precision != *precision) {
            // Precisions are compared, not spellings: "double" and a typedef of double agree,
            // while "float" after "double" is an error.
            return Error(fmt::format("quantity '{}' is named twice with different default types: {}, then {}", name,
                                     spelled[i], given));
        }
    }
    if (listing.quantities.empty())
        return Error("the program names no tunable quantity: declare them with COVTUNE_T(name, type) (covtune.h) or "
                     "real(COVTUNE_K(name, kind)) (covtune.fh), or let covrun do it for C and C++: give --annotate, "
                     "or write a tunable copy with covrun annotate");
    return listing;
}

}  // namespace covrun
