/*
 * Decides whether logged values are close enough to their ideals, entry by entry. A Tolerance
 * (relative and absolute parts, or a one-sided bound) comes from the defaults or from a per-entry
 * file; entry_rule combines it with the ideal into an EntryRule holding a single limit, and holds
 * applies that to the logged value. Parsing cannot know how many entries there are, so
 * check_per_entry compares the indices with that count separately.
 */
#include "values/tolerance.h"

#include "values/value_parse.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace covrun {

namespace {

// Stands for "no two-sided delta"; holds refuses it as a limit.
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

}  // namespace

Tolerance at_most(long double bound) { return {0, 0, Side::at_most, bound}; }
Tolerance at_least(long double bound) { return {0, 0, Side::at_least, bound}; }

// The reference points into this object, so it must not outlive it.
const Tolerance &EntryTolerances::of(std::size_t entry) const {
    const auto it = by_entry.find(entry);
    return it == by_entry.end() ? all : it->second;
}

long double entry_delta(const Tolerance &t, const Image &ideal) {
    if (t.side != Side::both || !is_finite(ideal)) return kNaN;
    // A zero rtol adds nothing, even to an ideal the product would overflow.
    if (t.rtol == 0) return t.atol;
    // With atol 0.5, rtol 0.01 and an ideal of -200 the delta is 0.5 + 0.01 * 200 = 2.5; without
    // fabs a negative ideal would shrink it.
    return t.atol + t.rtol * std::fabs(value_of(ideal));
}

// The result stays parallel to `ideal`: an entry with a one-sided bound holds NaN instead of being
// left out.
std::vector<long double> entry_deltas(const EntryTolerances &t, const std::vector<Image> &ideal) {
    std::vector<long double> deltas;
    for (std::size_t i = 0; i < ideal.size(); ++i) deltas.push_back(entry_delta(t.of(i), ideal[i]));
    return deltas;
}

// What `limit` means depends on the side: the bound itself for a one-sided rule, where the ideal
// plays no part, and a distance from the ideal otherwise. A two-sided rule on an ideal that is not
// finite gets a NaN limit and so fails in holds.
EntryRule entry_rule(const Tolerance &t, const Image &ideal) {
    if (t.side != Side::both) return {t.side, t.bound};
    return {Side::both, entry_delta(t, ideal)};
}

std::vector<EntryRule> entry_rules(const EntryTolerances &t, const std::vector<Image> &ideal) {
    std::vector<EntryRule> rules;
    for (std::size_t i = 0; i < ideal.size(); ++i) rules.push_back(entry_rule(t.of(i), ideal[i]));
    return rules;
}

bool holds(const EntryRule &rule, const Image &logged, const Image &ideal) {
    switch (rule.side) {
    case Side::both:
        // The core's rule lets a NaN difference pass; a NaN delta must not.
        return !std::isnan(rule.limit) && passes(logged, ideal, rule.limit);
    // Without the finite test, minus infinity would satisfy any upper bound, as plus infinity
    // would any lower one below.
    case Side::at_most: return is_finite(logged) && value_of(logged) <= rule.limit;
    case Side::at_least: return is_finite(logged) && value_of(logged) >= rule.limit;
    }
    return false;
}

std::optional<std::size_t> first_failing(const Entries &logged, const std::vector<Image> &ideal,
                                         const std::vector<EntryRule> &rules) {
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        // An entry that was not logged, is unset or has no rule counts as failing. The tests come
        // before the element accesses on the next line. Logged values beyond the last ideal are
        // not looked at here.
        if (i >= logged.size() || !logged[i] || i >= rules.size()) return i;
        if (!holds(rules[i], *logged[i], ideal[i])) return i;
    }
    return std::nullopt;
}

// One-sided rules are passed over because their limit is a bound, not a delta; with no two-sided
// rule the result is 0.
long double smallest_delta(const std::vector<EntryRule> &rules) {
    std::optional<long double> least;
    for (const EntryRule &r : rules)
        if (r.side == Side::both && (!least || r.limit < *least)) least = r.limit;
    return least.value_or(0);
}

// Finds entries whose relative tolerance has no effect: rtol 1e-6 times an ideal of 0 is 0, and
// with atol 0 the delta is 0 too. Entries with rtol 0 are left out, as their tolerance asks for
// equality whatever the ideal.
std::vector<std::size_t> exact_zero_entries(const EntryTolerances &t, const std::vector<Image> &ideal) {
    std::vector<std::size_t> zero;
    for (std::size_t i = 0; i < ideal.size(); ++i)
        if (is_finite(ideal[i]) && value_of(ideal[i]) == 0 && t.of(i).side == Side::both && t.of(i).atol == 0 &&
            t.of(i).rtol > 0)
            zero.push_back(i);
    return zero;
}

namespace {

// A carriage return counts as a blank, so files with CRLF line ends give the same words.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    std::size_t p = 0;
    while (true) {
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
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(p, nl - p);
        p = nl + 1;
        ++line_no;
        // The line was counted before this, so comment lines and blank lines keep the numbers in
        // messages true to the file.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto words = words_of(line);
        if (words.empty()) continue;
        auto bad = [&](const std::string &why) { return Error(fmt::format("{}:{}: {}", path, line_no, why)); };
        if (words.size() != 3)
            return bad(fmt::format("{} field{} where \"INDEX RTOL ATOL\", \"INDEX <= BOUND\" and \"INDEX >= BOUND\" "
                                   "have three",
                                   words.size(), words.size() == 1 ? "" : "s"));
        std::size_t index = 0;
        const auto [end, ec] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), index);
        // from_chars stops at the first character it cannot use, so the end is compared as well:
        // "3x" is refused, not read as 3. A sign or an index too large for size_t sets `ec`.
        if (ec != std::errc() || end != words[0].data() + words[0].size())
            return bad(fmt::format("'{}' is not an entry index (0, 1, 2, ...)", words[0]));
        Tolerance t;
        if (words[1] == "<=" || words[1] == ">=") {
            const auto v = parse_extended(words[2]);
            if (!v || !std::isfinite(v->value))
                return bad(fmt::format("BOUND '{}' is not a finite number", words[2]));
            t = words[1] == "<=" ? at_most(v->value) : at_least(v->value);
        } else if (words[1].find_first_of("<>=") != std::string::npos) {
            // Catches a line such as "4 <=2.5 0", which would otherwise be reported as a bad RTOL.
            return bad(fmt::format("'{}' is no rule: a bound is \"<=\" or \">=\", with blanks around it", words[1]));
        }
        // at_most and at_least have already changed `side`, so the loop body is skipped for a
        // bound. For "3 1e-6 0.5" the first pass stores rtol 1e-6 and the second atol 0.5.
        for (int k = 1; k <= 2 && t.side == Side::both; ++k) {
            const auto v = parse_extended(words[std::size_t(k)]);
            // Written as a negated >= so that NaN, which fails every comparison, is refused
            // together with negative numbers.
            if (!v || !(v->value >= 0) || std::isinf(v->value))
                return bad(fmt::format("{} '{}' is not a non-negative finite number", k == 1 ? "RTOL" : "ATOL",
                                       words[std::size_t(k)]));
            (k == 1 ? t.rtol : t.atol) = v->value;
        }
        // emplace leaves an existing entry as it is and reports false, which is how a repeated
        // index is noticed.
        if (!by_entry.emplace(index, t).second) return bad(fmt::format("entry {} is given a second time", index));
    }
    return by_entry;
}

Status check_per_entry(const EntryTolerances &t, std::size_t entries, const std::string &path) {
    // The map is ordered by index, so testing its last key covers the rest. With 3 entries, index
    // 2 passes and index 3 is an Error.
    if (!t.by_entry.empty() && t.by_entry.rbegin()->first >= entries)
        return Error(fmt::format("{}: entry {} is named, but the reference logged {} value{} (entries 0 to {})", path,
                                 t.by_entry.rbegin()->first, entries, entries == 1 ? "" : "s",
                                 entries == 0 ? 0 : entries - 1));
    return done();
}

}  // namespace covrun
