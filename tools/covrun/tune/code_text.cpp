#include "tune/code_text.h"

#include <cctype>

namespace covrun {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One past the end of the line that holds `at` (its line feed stays).
std::size_t line_end(std::string_view t, std::size_t at) {
    const std::size_t nl = t.find('\n', at);
    return nl == npos ? t.size() : nl;
}

// One past the closing quote of the literal opened at `quote`; a literal
// left open ends with its line. In C a backslash escapes the next byte; in
// Fortran a doubled quote reads as two literals, which blanks the same.
std::size_t literal_end(std::string_view t, std::size_t quote, bool escapes) {
    for (std::size_t j = quote + 1; j < t.size() && t[j] != '\n'; ++j) {
        if (escapes && t[j] == '\\') {
            ++j;
            continue;
        }
        if (t[j] == t[quote]) return j + 1;
    }
    return line_end(t, quote);
}

// One past a C++ raw string literal (R"delim(...)delim", with an optional
// u8, u, U or L) whose opening quote is at `quote`, or npos for none.
std::size_t raw_string_end(std::string_view t, std::size_t quote) {
    if (quote == 0 || t[quote - 1] != 'R') return npos;
    std::size_t start = quote - 1;
    if (start >= 2 && t.substr(start - 2, 2) == "u8") start -= 2;
    else if (start >= 1 && (t[start - 1] == 'u' || t[start - 1] == 'U' || t[start - 1] == 'L')) start -= 1;
    if (start > 0 && identifier_char(t[start - 1])) return npos;
    const std::size_t open = t.find('(', quote + 1);
    if (open == npos || open - quote - 1 > 16) return npos;  // a delimiter has at most 16 characters
    std::string close(1, ')');
    close.append(t.substr(quote + 1, open - quote - 1));
    close.push_back('"');
    const std::size_t end = t.find(close, open + 1);
    return end == npos ? t.size() : end + close.size();
}

// A quote inside a number (C++14's 1'000'000) separates digits.
bool digit_separator(std::string_view t, std::size_t quote) {
    std::size_t start = quote;
    while (start > 0 && (identifier_char(t[start - 1]) || t[start - 1] == '.')) --start;
    return start < quote && std::isdigit(static_cast<unsigned char>(t[start]));
}

// A line the preprocessor left for the compiler (`# 12 "file"`, #pragma),
// or in fixed form a comment line: none holds a use.
bool not_code_line(std::string_view t, std::size_t at, SourceForm form) {
    if (form == SourceForm::fortran_fixed && at < t.size() &&
        (t[at] == 'c' || t[at] == 'C' || t[at] == '*' || t[at] == '!'))
        return true;
    while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
    return at < t.size() && t[at] == '#';
}

}  // namespace

SourceForm source_form(std::string_view path, bool fortran) {
    if (!fortran) return SourceForm::c_family;
    const std::size_t dot = path.rfind('.');
    const std::string_view ext = dot == npos ? std::string_view() : path.substr(dot);
    return ext == ".f" || ext == ".F" ? SourceForm::fortran_fixed : SourceForm::fortran_free;
}

std::string code_only(std::string_view text, SourceForm form) {
    std::string out(text);
    const bool c_family = form == SourceForm::c_family;
    std::size_t i = 0;
    for (bool line_start = true; i < text.size();) {
        std::size_t end = i;  // what is blanked: [i, end)
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (line_start && not_code_line(text, i, form)) end = line_end(text, i);
        else if (c_family && c == '/' && next == '/') end = line_end(text, i);
        else if (c_family && c == '/' && next == '*') {
            const std::size_t close = text.find("*/", i + 2);
            end = close == npos ? text.size() : close + 2;
        } else if (!c_family && c == '!') end = line_end(text, i);
        else if (c == '"' && c_family && raw_string_end(text, i) != npos) end = raw_string_end(text, i);
        else if (c == '"' || (c == '\'' && !(c_family && digit_separator(text, i)))) end = literal_end(text, i, c_family);
        line_start = c == '\n';
        if (end == i) {
            ++i;
            continue;
        }
        for (; i < end; ++i)
            if (out[i] != '\n') out[i] = ' ';
    }
    return out;
}

}  // namespace covrun
