/*
 * Writes words so that a POSIX shell reads back the same words; the joined form quotes word by
 * word.
 */
#include "run/shell_quote.h"

namespace covrun {

std::string shell_quote(std::string_view word) {
    // An empty word is not plain: it comes out as '' and does not vanish from the line.
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_-+./:=@%,") == std::string_view::npos;
    if (plain) return std::string(word);
    std::string q = "'";
    for (char c : word) {
        // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string shell_join(const std::vector<std::string> &words) {
    std::string s;
    for (const auto &w : words) {
        if (!s.empty()) s += ' ';
        s += shell_quote(w);
    }
    return s;
}

}  // namespace covrun
