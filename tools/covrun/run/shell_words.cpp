/*
 * Splits a line in one pass, gathering the current word until an unquoted blank or the end of the
 * line closes it. Quoted and bare pieces that touch join into one word, so a'b c'd is the single
 * word ab cd.
 */
#include "run/shell_words.h"

namespace covrun {

Outcome<std::vector<std::string>> shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // '' is a word, though empty
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word
            // starts.
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i == line.size()) return Error("a backslash ends the line");
            if (line[i] != '\n') word += line[i];  // backslash-newline joins lines
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return Error("a single quote is not closed");
            word.append(line.substr(i + 1, end - i - 1));
            // Stops on the closing quote, which the loop's own ++i then passes.
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == line.size()) return Error("a double quote is not closed");
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size()) {
                    const char n = line[i + 1];
                    if (n == '$' || n == '`' || n == '"' || n == '\\' || n == '\n') {
                        if (n != '\n') word += n;
                        // Steps onto the escaped character, and the loop's ++i steps past it.
                        ++i;
                        continue;
                    }
                }
                // Before other characters the backslash itself stays: "\d" gives both characters.
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace covrun
