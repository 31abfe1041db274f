/*
 * Reads make rules in one pass over the characters and collects the words right of the colon. A
 * word grows until a blank, a line end or the end of the text closes it, and in_targets tells the
 * closing step whether to keep it.
 */
#include "tune/depfile.h"

#include <algorithm>

namespace covrun {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::vector<std::string> depfile_prerequisites(std::string_view text) {
    std::vector<std::string> files;
    std::string word;
    bool in_targets = true;  // before the colon of the current rule
    auto end_word = [&] {
        if (word.empty()) return;
        // A colon right before a continuation backslash is still inside the word here, so it is
        // recognised at the word's end.
        if (in_targets && word.back() == ':') {
            in_targets = false;
        } else if (!in_targets && std::find(files.begin(), files.end(), word) == files.end()) {
            files.push_back(word);
        }
        word.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '\n' || (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n')) {
                end_word();  // a continuation line
                i += next == '\r' ? 2 : 1;
                continue;
            }
            if (next == ' ' || next == '#') {
                word += next;
                ++i;
                continue;
            }
            word += c;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            word += '$';
            ++i;
        } else if (c == '\n') {
            end_word();
            // The next line is a new rule; one without prerequisites, "a.h:", adds nothing.
            in_targets = true;
        } else if (blank(c)) {
            end_word();
        } else if (c == ':' && in_targets && (i + 1 == text.size() || blank(text[i + 1]) || text[i + 1] == '\n')) {
            // With a blank or line end required after it, the first colon in "C:/a.o: b.h" stays
            // part of the target.
            word += c;
            end_word();
            in_targets = false;
        } else {
            word += c;
        }
    }
    end_word();
    return files;
}

}  // namespace covrun
