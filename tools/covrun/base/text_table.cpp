#include "base/text_table.h"

#include <algorithm>

namespace covrun {

std::size_t display_width(const std::string &s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TextTable::TextTable(std::vector<std::string> header, std::vector<Align> align)
    : header_(std::move(header)), align_(std::move(align)) {
    align_.resize(header_.size(), Align::left);
}

void TextTable::add(std::vector<std::string> row) {
    row.resize(header_.size());
    rows_.push_back(std::move(row));
}

void TextTable::add_rule() { rows_.emplace_back(); }

void TextTable::render(std::ostream &out, const std::string &indent) const {
    std::vector<std::size_t> width(header_.size());
    for (std::size_t c = 0; c < header_.size(); ++c) width[c] = display_width(header_[c]);
    for (const auto &row : rows_)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], display_width(row[c]));
    std::size_t total = 0;
    for (std::size_t w : width) total += w + 2;
    total = total >= 2 ? total - 2 : 0;

    auto line = [&](const std::vector<std::string> &cells) {
        std::string s = indent;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::size_t pad = width[c] - display_width(cells[c]);
            const bool last = c + 1 == cells.size();
            if (align_[c] == Align::right) s += std::string(pad, ' ') + cells[c];
            else s += cells[c] + (last ? std::string() : std::string(pad, ' '));
            if (!last) s += "  ";
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        out << s << '\n';
    };
    line(header_);
    for (const auto &row : rows_) {
        if (row.empty()) out << indent << std::string(total, '-') << '\n';
        else line(row);
    }
}

}  // namespace covrun
