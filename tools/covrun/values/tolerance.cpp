/*
 * Judges logged values against ideal ones with a relative and an absolute tolerance per entry, and
 * reads the text that gives single entries their own. parse_per_entry builds the map and
 * check_per_entry holds it against the entry count; entry_deltas turns tolerances and ideals into
 * deltas, which first_failing applies. Entries are matched by position throughout.
 */
#include "values/tolerance.h"

#include "values/value_parse.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace covrun {

namespace {

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

}  // namespace

// A named entry replaces both rtol and atol; nothing is merged with `all`. The reference points
// into this object, so it must not outlive it or the map entry.
const Tolerance &EntryTolerances::of(std::size_t entry) const {
    const auto it = by_entry.find(entry);
    return it == by_entry.end() ? all : it->second;
}

// With rtol 0.5, atol 1 and an ideal of -4 the delta is 1 + 0.5 * 4 = 3.
long double entry_delta(const Tolerance &t, const Image &ideal) {
    if (!is_finite(ideal)) return kNaN;
    // A zero rtol adds nothing, even to an ideal the product would overflow.
    if (t.rtol == 0) return t.atol;
    return t.atol + t.rtol * std::fabs(value_of(ideal));
}

std::vector<long double> entry_deltas(const EntryTolerances &t, const std::vector<Image> &ideal) {
    std::vector<long double> deltas;
    for (std::size_t i = 0; i < ideal.size(); ++i) deltas.push_back(entry_delta(t.of(i), ideal[i]));
    return deltas;
}

std::optional<std::size_t> first_failing(const Entries &logged, const std::vector<Image> &ideal,
                                         const std::vector<long double> &deltas) {
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        // A log shorter than the ideal fails at its first missing entry; logged values beyond the
        // ideal's length are not looked at.
        if (i >= logged.size() || !logged[i]) return i;
        // The core's rule lets a NaN difference pass; a NaN delta must not.
        const long double d = i < deltas.size() ? deltas[i] : kNaN;
        if (std::isnan(d) || !passes(*logged[i], ideal[i], d)) return i;
    }
    return std::nullopt;
}

// With rtol 1e-6, atol 0 and an ideal of 0 the relative part vanishes and the delta is 0. Entries
// whose rtol is 0 as well are left out, since their delta is 0 for every finite ideal.
std::vector<std::size_t> exact_zero_entries(const EntryTolerances &t, const std::vector<Image> &ideal) {
    std::vector<std::size_t> zero;
    for (std::size_t i = 0; i < ideal.size(); ++i)
        if (is_finite(ideal[i]) && value_of(ideal[i]) == 0 && t.of(i).atol == 0 && t.of(i).rtol > 0) zero.push_back(i);
    return zero;
}

namespace {

std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    std::size_t p = 0;
    while (true) {
        // A carriage return separates words too, so a CRLF line leaves none on its last word.
        p = line.find_first_not_of(" \t\r", p);
        if (p == std::string::npos) break;
        const std::size_t end = line.find_first_of(" \t\r", p);
        words.push_back(line.substr(p, end == std::string::npos ? std::string::npos : end - p));
        if (end == std::string::npos) break;
        p = end;
    }
    return words;
}

}  // namespace

Outcome<std::map<std::size_t, Tolerance>> parse_per_entry(const std::string &text, const std::string &path) {
    std::map<std::size_t, Tolerance> by_entry;
    std::size_t line_no = 0, p = 0;
    while (p < text.size()) {
        std::size_t nl = text.find('\n', p);
        // A last line without a newline ends at the text's end; p then lands one past it, which
        // ends the loop.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(p, nl - p);
        p = nl + 1;
        ++line_no;
        // Cut before splitting, so "3 1e-6 0 # loose" still has three words.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto words = words_of(line);
        if (words.empty()) continue;
        auto bad = [&](const std::string &why) { return Error(fmt::format("{}:{}: {}", path, line_no, why)); };
        if (words.size() != 3)
            return bad(fmt::format("{} field{} where \"INDEX RTOL ATOL\" has three", words.size(),
                                   words.size() == 1 ? "" : "s"));
        std::size_t index = 0;
        // For an unsigned type from_chars takes neither a sign nor leading blanks and reports
        // overflow in ec; the test of end refuses a tail, as in "3x".
        const auto [end, ec] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), index);
        if (ec != std::errc() || end != words[0].data() + words[0].size())
            return bad(fmt::format("'{}' is not an entry index (0, 1, 2, ...)", words[0]));
        Tolerance t;
        for (int k = 1; k <= 2; ++k) {
            const auto v = parse_extended(words[std::size_t(k)]);
            // Written as !(value >= 0) so that a NaN, for which every ordering is false, is
            // refused along with negatives.
            if (!v || !(v->value >= 0) || std::isinf(v->value))
                return bad(fmt::format("{} '{}' is not a non-negative finite number", k == 1 ? "RTOL" : "ATOL",
                                       words[std::size_t(k)]));
            (k == 1 ? t.rtol : t.atol) = v->value;
        }
        // emplace leaves an existing entry alone and returns false, which is how a repeated index
        // is noticed.
        if (!by_entry.emplace(index, t).second) return bad(fmt::format("entry {} is given a second time", index));
    }
    return by_entry;
}

Status check_per_entry(const EntryTolerances &t, std::size_t entries, const std::string &path) {
    // The map is ordered by index, so testing its last key covers them all: with 3 entries, 2 is
    // accepted and 3 refused.
    if (!t.by_entry.empty() && t.by_entry.rbegin()->first >= entries)
        return Error(fmt::format("{}: entry {} is named, but the reference logged {} value{} (entries 0 to {})", path,
                                 t.by_entry.rbegin()->first, entries, entries == 1 ? "" : "s",
                                 entries == 0 ? 0 : entries - 1));
    return done();
}

}  // namespace covrun
