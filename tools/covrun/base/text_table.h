// Plain-text tables with aligned columns, for terminals and logs.
#ifndef COVRUN_TEXT_TABLE_H
#define COVRUN_TEXT_TABLE_H

#include <ostream>
#include <string>
#include <vector>

namespace covrun {

enum class Align { left, right };

class TextTable {
public:
    TextTable(std::vector<std::string> header, std::vector<Align> align);
    void add(std::vector<std::string> row);
    // A line of its own across the table, e.g. a family heading.
    void add_rule();
    std::size_t rows() const { return rows_.size(); }
    void render(std::ostream &out, const std::string &indent = "") const;

private:
    std::vector<std::string> header_;
    std::vector<Align> align_;
    std::vector<std::vector<std::string>> rows_;  // an empty row is a rule
};

// Display width in terminal columns (UTF-8 aware, one column per code point).
std::size_t display_width(const std::string &s);

}  // namespace covrun

#endif
