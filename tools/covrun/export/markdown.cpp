/*
 * Writes the results as a Markdown table, one row per analysed program, with the notes as
 * paragraphs below it.
 */
#include "export/exporter.h"
#include "report/result_table.h"

namespace covrun {

// A bare pipe would start a new column and a newline would end the row, so "a|b" becomes "a\|b"
// and a line break becomes a space.
std::string markdown_cell(const std::string &s) {
    std::string r;
    for (char c : s) {
        if (c == '|') r += "\\|";
        else if (c == '\n') r += ' ';
        else r += c;
    }
    return r;
}

namespace {

void write_markdown(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows, std::ostream &out) {
    const auto header = result_header(result.options);
    out << '|';
    for (const auto &h : header) out << ' ' << markdown_cell(h) << " |";
    out << "\n|";
    // Columns 5 to 7, counted from zero, are right-aligned; a change to the columns of
    // result_header must move this range too.
    for (std::size_t i = 0; i < header.size(); ++i) out << (i >= 5 && i < 8 ? "---:|" : "---|");
    out << '\n';
    for (const ProgramAnalysis &a : rows) {
        // The table gives every value its full 21 digits: a document is read slowly.
        out << '|';
        for (const auto &c : result_cells(a, 21, result)) out << ' ' << markdown_cell(c) << " |";
        out << '\n';
    }
    // The blank line ends the table; without it the first note would be read as another row.
    out << '\n';
    for (const auto &n : result_notes(result, rows)) out << markdown_cell(n) << "\n\n";
}

}  // namespace

const Exporter markdown_exporter{"--markdown", "Write the table as Markdown to FILE", OutputKind::text, write_markdown};

}  // namespace covrun
