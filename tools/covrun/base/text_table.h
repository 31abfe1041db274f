// Plain-text tables with aligned columns, for terminals and logs, and the
// width of the terminal they are meant for.
#ifndef COVRUN_BASE_TEXT_TABLE_H
#define COVRUN_BASE_TEXT_TABLE_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace covrun {

enum class Align { left, right };

class TextTable {
public:
    TextTable(std::vector<std::string> header, std::vector<Align> align);
    void add(std::vector<std::string> row);
    // A line of its own across the table, e.g. between families; with a
    // title, the title leads the line ("sinquad -----").
    void add_rule(std::string title = "");
    // Spaces before a column (2 unless set): a group of narrow columns
    // that belong together can stand closer.
    void set_gap(std::size_t column, std::size_t spaces);
    std::size_t rows() const { return rows_.size(); }
    // Columns of the widest line.
    std::size_t width() const;
    void render(std::ostream &out, const std::string &indent = "") const;

private:
    std::vector<std::size_t> column_widths() const;

    struct Row {
        std::vector<std::string> cells;  // none: a rule
        std::string title;
    };
    std::vector<std::string> header_;
    std::vector<Align> align_;
    std::vector<std::size_t> gap_;
    std::vector<Row> rows_;
};

// Display width in terminal columns (UTF-8 aware, one column per code point).
std::size_t display_width(const std::string &s);

// Words of `text` in lines of at most `width` columns; a word longer than
// that has a line of its own.
std::vector<std::string> wrap_words(const std::string &text, std::size_t width);

// The columns a table written to `fd` may fill: COLUMNS, else the terminal's
// own width when fd is a terminal, else 100 (a file or a pipe).
std::size_t output_width(int fd);
inline constexpr std::size_t default_output_width = 100;

}  // namespace covrun

#endif
