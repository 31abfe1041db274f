/*
 * Lays out text in columns measured in code points rather than bytes. A table collects rows and
 * rules in one list, in the order they were added, and computes column widths only when asked, so
 * rows may still be added between renderings. Wrapping and rendering both measure through
 * display_width, which keeps accented text aligned.
 */
#include "base/text_table.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace covrun {

std::size_t display_width(const std::string &s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9 and counts
    // once.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<std::string> wrap_words(const std::string &text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        // The 1 is the joining space: "hello" and "world" need 11 columns, so a width of 10 breaks
        // between them. The test for an empty line keeps an overlong first word from pushing a
        // blank line.
        if (!line.empty() && display_width(line) + 1 + display_width(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::size_t output_width(int fd) {
    // COLUMNS first, on a terminal or off one, as `COLUMNS=80 covrun | less` means.
    if (const char *columns = std::getenv("COLUMNS")) {
        std::size_t n = 0;
        const char *end = columns + std::strlen(columns);
        const auto [ptr, ec] = std::from_chars(columns, end, n);
        // The whole value must be a positive number; "80x", "0" or an empty string falls through
        // to the terminal.
        if (ec == std::errc() && ptr == end && n > 0) return n;
    }
    if (::isatty(fd) != 1) return default_output_width;
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return default_output_width;
}

TextTable::TextTable(std::vector<std::string> header, std::vector<Align> align)
    : header_(std::move(header)), align_(std::move(align)), gap_(header_.size(), 2) {
    align_.resize(header_.size(), Align::left);
    if (!gap_.empty()) gap_[0] = 0;
}

void TextTable::add(std::vector<std::string> row) {
    // Every row gets exactly one cell per header column, since widths, gaps and alignments are
    // indexed by cell: short rows gain empty cells, surplus ones are dropped.
    row.resize(header_.size());
    rows_.push_back({std::move(row), {}});
}

void TextTable::add_rule(std::string title) { rows_.push_back({{}, std::move(title)}); }

void TextTable::set_gap(std::size_t column, std::size_t spaces) {
    if (column > 0 && column < gap_.size()) gap_[column] = spaces;
}

std::vector<std::size_t> TextTable::column_widths() const {
    std::vector<std::size_t> width(header_.size());
    for (std::size_t c = 0; c < header_.size(); ++c) width[c] = display_width(header_[c]);
    for (const auto &row : rows_)
        for (std::size_t c = 0; c < row.cells.size(); ++c) width[c] = std::max(width[c], display_width(row.cells[c]));
    return width;
}

std::size_t TextTable::width() const {
    std::size_t total = 0;
    const auto width = column_widths();
    for (std::size_t c = 0; c < width.size(); ++c) total += gap_[c] + width[c];
    return total;
}

void TextTable::render(std::ostream &out, const std::string &indent) const {
    const auto width = column_widths();
    const std::size_t total = this->width();
    auto line = [&](const std::vector<std::string> &cells) {
        std::string s = indent;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Cannot wrap below zero, because column_widths took the maximum over these same
            // cells.
            const std::size_t pad = width[c] - display_width(cells[c]);
            s += std::string(gap_[c], ' ');
            if (align_[c] == Align::right) s += std::string(pad, ' ') + cells[c];
            else s += cells[c] + std::string(pad, ' ');
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        out << s << '\n';
    };
    line(header_);
    for (const auto &row : rows_) {
        if (!row.cells.empty()) {
            line(row.cells);
            continue;
        }
        std::string rule = row.title.empty() ? std::string() : row.title + " ";
        const std::size_t used = display_width(rule);
        // Unsigned subtraction needs the guard when a title is wider than the table. With a total
        // of 20, "sinquad " uses 8 and 12 dashes follow.
        out << indent << rule << std::string(total > used ? total - used : 0, '-') << '\n';
    }
}

}  // namespace covrun
