#include "values/printed_values.h"

#include "values/value_parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <re2/re2.h>

namespace covrun {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// word must be in lower case, since only the text is folded, and at must not exceed s.size(), or
// the subtraction would wrap.
bool starts_with_word(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
    return true;
}

// Where the digits of an exponent (its sign first, if any) that starts at
// `k` end, or npos when it has none.
std::size_t exponent_end(std::string_view s, std::size_t k) {
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    const std::size_t start = k;
    while (k < s.size() && digit(s[k])) ++k;
    return k == start ? std::string_view::npos : k;
}

// The length of the number that starts at `at`, or 0.
std::size_t number_at(std::string_view s, std::size_t at, bool integers) {
    std::size_t i = at;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    for (std::string_view word : {"infinity", "inf", "nan"})
        if (starts_with_word(s, i, word)) {
            const std::size_t end = i + word.size();
            return end < s.size() && word_char(s[end]) ? 0 : end - at;
        }
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        std::size_t j = i + 2, digits = 0;
        while (j < s.size() && hex_digit(s[j])) ++j, ++digits;
        if (j < s.size() && s[j] == '.')
            for (++j; j < s.size() && hex_digit(s[j]); ++j) ++digits;
        if (digits == 0 || j >= s.size() || (s[j] != 'p' && s[j] != 'P')) return 0;
        const std::size_t end = exponent_end(s, j + 1);
        return end == std::string_view::npos ? 0 : end - at;
    }
    std::size_t j = i, digits = 0;
    bool point = false, exponent = false;
    while (j < s.size() && digit(s[j])) ++j, ++digits;
    if (j < s.size() && s[j] == '.') {
        point = true;
        for (++j; j < s.size() && digit(s[j]); ++j) ++digits;
    }
    if (digits == 0) return 0;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        if (const std::size_t end = exponent_end(s, j + 1); end != std::string_view::npos) {
            exponent = true;
            j = end;
        }
    }
    return point || exponent || integers ? j - at : 0;
}

// A unit in the last digit of a number's text (already known to be one).
long double last_digit_of(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i < t.size() && !digit(t[i]) && t[i] != '.') return 0;  // inf, nan
    const bool hex = i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X');
    if (hex) i += 2;
    long fraction_digits = 0;
    bool after_point = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '.') after_point = true;
        else if (hex ? hex_digit(c) : digit(c)) fraction_digits += after_point;
        else break;
    }
    // An integer printed in full (a regular expression picked it) is exact.
    if (!after_point && (i == t.size() || !(t[i] == 'e' || t[i] == 'E' || t[i] == 'p' || t[i] == 'P'))) return 0;
    long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'p' || t[i] == 'P')) {
        const std::string digits(t.substr(i + 1));
        exponent = std::strtol(digits.c_str(), nullptr, 10);
    }
    // Far beyond extended's range either way (and clear of overflow in the
    // difference): the unit is then 0 or infinite all the same.
    constexpr long kFar = 100000;
    exponent = std::clamp(exponent, -kFar, kFar);
    fraction_digits = std::min(fraction_digits, kFar);
    // A power of two is exact; one of ten near enough for a bound.
    if (hex) return std::ldexp(1.0L, int(exponent - 4 * fraction_digits));
    return std::pow(10.0L, (long double)(exponent - fraction_digits));
}

PrintedValue value_of_text(std::string_view text, std::size_t line) {
    PrintedValue v;
    v.line = line;
    v.text = std::string(text);
    const auto parsed = parse_extended(text);
    v.value = parsed ? parsed->value : 0;
    v.last_digit = last_digit_of(text);
    return v;
}

}  // namespace

std::vector<PrintedValue> printed_values(std::string_view text, bool integers) {
    std::vector<PrintedValue> values;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') ++line;
        if (i > 0 && word_char(text[i - 1])) {
            ++i;
            continue;
        }
        const std::size_t n = number_at(text, i, integers);
        if (n == 0) {
            ++i;
            continue;
        }
        values.push_back(value_of_text(text.substr(i, n), line));
        i += n;
    }
    return values;
}

namespace {

// Latin-1: a program's output need not be UTF-8, and a byte is a character.
RE2::Options regex_options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
}

}  // namespace

Status check_regex(const std::string &regex) {
    const RE2 r(regex, regex_options());
    if (!r.ok()) return Error(fmt::format("'{}' is not a regular expression: {}", regex, r.error()));
    return done();
}

Outcome<std::vector<PrintedValue>> picked_values(std::string_view text, const std::string &regex,
                                                 const std::string &source) {
    const RE2 r(regex, regex_options());
    if (!r.ok()) return Error(fmt::format("{} '{}': {}", source, regex, r.error()));
    const int groups = r.NumberOfCapturingGroups() > 0 ? 2 : 1;
    std::vector<PrintedValue> values;
    // Line by line, as ^ and $ are read; RE2 matches in linear time and
    // never recurses on the text, whatever its length.
    for (std::size_t p = 0, line = 1; p < text.size(); ++line) {
        std::size_t nl = text.find('\n', p);
        if (nl == std::string_view::npos) nl = text.size();
        const re2::StringPiece subject(text.data() + p, nl - p);
        p = nl + 1;
        re2::StringPiece match[2];
        for (std::size_t at = 0; at <= subject.size() &&
                                 r.Match(subject, at, subject.size(), RE2::UNANCHORED, match, groups);) {
            const re2::StringPiece &whole = match[0], &chosen = match[groups - 1];
            const std::string picked(chosen.data() ? chosen.data() : "", chosen.size());
            if (!parse_extended(picked))
                return Error(fmt::format("{} picked '{}', which is not a number", source, picked));
            values.push_back(value_of_text(picked, line));
            const std::size_t end = std::size_t(whole.data() - subject.data()) + whole.size();
            at = whole.empty() ? end + 1 : end;  // an empty match moves on by one
        }
    }
    return values;
}

}  // namespace covrun
