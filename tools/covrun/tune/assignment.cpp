/*
 * Turns precision assignments into text and back, and counts how far they lie below the defaults.
 * An assignment is matched to its quantities by position alone, so both must stay in source order.
 * difference() writes the short form that parse_difference() reads back, while parse_assignment()
 * reads a plain list of words; both parsers start from defaults_of() and borrow quantity_indices()
 * for the error on an unknown name. configuration_id() and configuration_header() digest the same
 * definitions, so a header carries the id that is computed for its assignment elsewhere.
 */
#include "tune/assignment.h"

#include "base/spelling.h"
#include "tune/build_cache.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unordered_map>
#include <algorithm>

namespace covrun {

int kind_of(Precision p) {
    switch (p) {
    case Precision::float_: return 4;
    case Precision::double_: return 8;
    case Precision::extended: break;
    }
    return 10;
}

const char *name_of(Precision p) {
    switch (p) {
    case Precision::float_: return "float";
    case Precision::double_: return "double";
    case Precision::extended: break;
    }
    return "extended";
}

// Relies on the three names starting with different letters; precision_named() reads the same
// letters back.
char letter_of(Precision p) { return name_of(p)[0]; }

// Case matters, and a partial name such as "do" is no precision.
std::optional<Precision> precision_named(std::string_view name) {
    for (Precision p : {Precision::float_, Precision::double_, Precision::extended})
        if (name == name_of(p) || (name.size() == 1 && name[0] == letter_of(p))) return p;
    return std::nullopt;
}

Assignment defaults_of(const std::vector<Quantity> &quantities) {
    Assignment a;
    for (const Quantity &q : quantities) a.push_back(q.default_precision);
    return a;
}

std::string compact(const std::vector<Quantity> &quantities, const Assignment &a) {
    std::string s;
    for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i) {
        if (i) s += ' ';
        s += quantities[i].name + '=' + letter_of(a[i]);
    }
    return s;
}

// Builds the list against the defaults, then the "all P" form for each precision, and keeps the
// shortest. With x and h lowered from double to float, "x=f h=f" has 7 characters and "all f" has
// 5, so "all f" is returned; x alone stays "x=f".
std::string difference(const std::vector<Quantity> &quantities, const Assignment &a) {
    auto listed = [&](auto differs) {
        std::string s;
        for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i)
            if (differs(i)) s += (s.empty() ? "" : " ") + quantities[i].name + '=' + letter_of(a[i]);
        return s;
    };
    std::string best = listed([&](std::size_t i) { return a[i] != quantities[i].default_precision; });
    if (best.empty()) return "defaults";
    for (Precision p : {Precision::float_, Precision::double_, Precision::extended}) {
        // Listed against p, not against the defaults: a quantity still at its default must be
        // named here when that is not p.
        const std::string rest = listed([&](std::size_t i) { return a[i] != p; });
        const std::string all = rest.empty() ? fmt::format("all {}", letter_of(p))
                                             : fmt::format("all {} except {}", letter_of(p), rest);
        // On equal length the earlier text stays, so the plain list wins ties and the result is
        // deterministic.
        if (all.size() < best.size()) best = all;
    }
    return best;
}

Outcome<Assignment> parse_difference(const std::vector<Quantity> &quantities, std::string_view text) {
    Assignment a = defaults_of(quantities);
    if (text == "defaults") return a;
    // "all f" or "all f except x=d ...": a quantity named "all" is "all=f".
    constexpr std::string_view kExcept = " except ";
    if (text.starts_with("all ")) {
        // Takes one letter only: "all float" reads 'f' and then fails, because "loat" is not "
        // except ".
        const auto p = text.size() >= 5 ? precision_named(text.substr(4, 1)) : std::nullopt;
        if (!p || (text.size() > 5 && text.substr(5, kExcept.size()) != kExcept))
            return Error(fmt::format("'{}' is not \"all P\" nor \"all P except name=P ...\"", text));
        a.assign(a.size(), *p);
        // In "all f except x=d" the list starts at 5 + 8 = 13, which leaves "x=d" for the loop
        // below.
        text = text.size() > 5 ? text.substr(5 + kExcept.size()) : std::string_view();
    }
    // The keys are views into the quantities' names, which outlive this map. Hashing keeps the
    // parse linear, where quantity_indices() scans the quantities for each name.
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < quantities.size(); ++i) index.emplace(quantities[i].name, i);
    // Tells a repeated name from a first one, which the value in a cannot: "x=d" may just restate
    // the default.
    std::vector<bool> named(quantities.size(), false);
    for (std::size_t p = 0; p < text.size();) {
        // The last word has no space after it, so the end is clamped to the text's size, and p
        // then passes it and ends the loop.
        const std::size_t end = std::min(text.find(' ', p), text.size());
        const std::string_view word = text.substr(p, end - p);
        p = end + 1;
        if (word.empty()) continue;
        // Splits at the last '=', so a name that itself holds '=' still reads back;
        // parse_assignment() splits at the first.
        const std::size_t eq = word.rfind('=');
        const auto precision = eq == std::string_view::npos ? std::nullopt : precision_named(word.substr(eq + 1));
        if (!precision) return Error(fmt::format("'{}' is not name=precision", word));
        const auto it = index.find(word.substr(0, eq));
        // Called only for its error: the name is not in the index, so the lookup is bound to fail.
        if (it == index.end()) return quantity_indices(quantities, {std::string(word.substr(0, eq))}).error();
        if (named[it->second]) return Error(fmt::format("quantity '{}' is assigned twice", it->first));
        named[it->second] = true;
        a[it->second] = *precision;
    }
    return a;
}

std::string brief_difference(const std::vector<Quantity> &quantities, const Assignment &a, std::size_t width) {
    const std::string whole = difference(quantities, a);
    if (whole.size() <= width) return whole;
    // A space at or before width, so that no word is split. "x=f h=f s=f" at width 8 is cut at 7
    // and gives "x=f h=f ... and 1 more"; the suffix comes on top of the width.
    std::size_t cut = whole.rfind(' ', width);
    // The first word alone is longer than width: it is kept whole.
    if (cut == std::string::npos) cut = whole.find(' ');
    if (cut == std::string::npos) return whole;
    // Counts the '=' signs cut off, one for each quantity whose name has none; the words of "all f
    // except" add nothing.
    const auto rest = std::count(whole.begin() + std::ptrdiff_t(cut), whole.end(), '=');
    return fmt::format("{} ... and {} more", whole.substr(0, cut), rest);
}

int lowered_quantities(const std::vector<Quantity> &quantities, const Assignment &a) {
    int n = 0;
    // Adds 1 when the comparison holds, which depends on the enumerators running from float_ up to
    // extended.
    for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i) n += a[i] < quantities[i].default_precision;
    return n;
}

// Extended to float counts 2 and double to float 1. A quantity above its default would count
// negative and offset others.
int lowering_steps(const std::vector<Quantity> &quantities, const Assignment &a) {
    int n = 0;
    for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i)
        n += int(quantities[i].default_precision) - int(a[i]);
    return n;
}

// A partial order: of "x=f h=d" and "x=d h=f" neither is at most the other.
bool at_most(const Assignment &a, const Assignment &b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] > b[i]) return false;
    return true;
}

bool lowerable(const Quantity &q, Precision p) { return !q.fixed && p != Precision::float_; }

namespace {

// The quantities by name, the nearest first when the name looks mistyped;
// a long list is cut, since a real code has hundreds.
std::string known_names(const std::vector<Quantity> &quantities, const std::string &typed) {
    constexpr std::size_t kListed = 20;
    std::vector<std::string> all;
    for (const Quantity &q : quantities) all.push_back(q.name);
    std::string hint;
    if (const auto near = nearest_name(typed, all)) hint = fmt::format(" (did you mean '{}'?)", *near);
    if (all.size() <= kListed) return fmt::format("{}; its quantities are {}", hint, fmt::join(all, ", "));
    // Reached only with more than kListed names, so the range is valid and the remainder at least
    // 1: 23 quantities end in "and 3 more".
    const std::vector<std::string> first(all.begin(), all.begin() + kListed);
    return fmt::format("{}; its quantities are {} and {} more", hint, fmt::join(first, ", "), all.size() - kListed);
}

}  // namespace

// Stops at the first bad name. On success there is one index for each name, so a call with a
// single name may take front().
Outcome<std::vector<std::size_t>> quantity_indices(const std::vector<Quantity> &quantities,
                                                   const std::vector<std::string> &names) {
    std::vector<std::size_t> indices;
    for (const std::string &name : names) {
        std::size_t i = 0;
        while (i < quantities.size() && quantities[i].name != name) ++i;
        if (i == quantities.size())
            return Error(fmt::format("the program has no quantity '{}'{}", name, known_names(quantities, name)));
        for (std::size_t j : indices)
            if (j == i) return Error(fmt::format("quantity '{}' is named twice", name));
        indices.push_back(i);
    }
    return indices;
}

Outcome<Assignment> parse_assignment(const std::vector<Quantity> &quantities, std::string_view text) {
    Assignment a = defaults_of(quantities);
    std::vector<std::string> names;
    std::size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        std::size_t end = p;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        // Only blanks were left; a text of nothing else yields the defaults.
        if (end == p) break;
        const std::string_view word = text.substr(p, end - p);
        p = end;
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos)
            return Error(fmt::format("'{}' is not name=precision", word));
        const std::string name(word.substr(0, eq));
        const auto precision = precision_named(word.substr(eq + 1));
        if (!precision)
            return Error(fmt::format("'{}': the precision is float, double or extended", word));
        const auto index = quantity_indices(quantities, {name});
        if (!index) return index.error();
        // quantity_indices() gets one name per call here and cannot see a repeat across words, so
        // the names are remembered.
        for (const auto &n : names)
            if (n == name) return Error(fmt::format("quantity '{}' is assigned twice", name));
        names.push_back(name);
        a[index->front()] = *precision;
    }
    return a;
}

namespace {

// Needs a precision in a for every quantity. An x declared double and assigned float gives
// COVTUNE_Q_x 4 and COVTUNE_D_x 8. This text is what the id digests, so changing even its spacing
// changes every id.
std::string definitions(const std::vector<Quantity> &quantities, const Assignment &a) {
    std::string s;
    for (std::size_t i = 0; i < quantities.size(); ++i)
        s += fmt::format("#define COVTUNE_Q_{0} {1}\n#define COVTUNE_D_{0} {2}\n", quantities[i].name, kind_of(a[i]),
                         kind_of(quantities[i].declared));
    return s;
}

}  // namespace

// The header's comment is left out of the digest, so the same assignment has the same id under any
// comment.
std::string configuration_id(const std::vector<Quantity> &quantities, const Assignment &a) {
    return digest_of(definitions(quantities, a));
}

std::string configuration_header(const std::vector<Quantity> &quantities, const Assignment &a,
                                 const std::string &comment) {
    std::string clean;
    // A "*/" in the comment would end it early.
    for (std::size_t i = 0; i < comment.size(); ++i)
        clean += comment[i] == '*' && i + 1 < comment.size() && comment[i + 1] == '/' ? '+' : comment[i];
    // Digested before the id is placed above it, since the id cannot be part of its own input.
    const std::string body = definitions(quantities, a);
    return fmt::format("/* covtune assignment: {} */\n#define COVTUNE_ASSIGNED 1\n#define COVTUNE_CONFIG_ID \"{}\"\n{}",
                       clean, digest_of(body), body);
}

}  // namespace covrun
