/*
 * Turns the reference and fixed-quantity arguments of a search into data the strategies read.
 * parse_reference splits the text into words, resolves each key to quantity indices and builds one
 * assignment, which raised_to then stores as the quantities' default precisions. with_fixed marks
 * quantities that the strategies must leave alone. Bad input comes back as an Error, and the
 * quantities passed in are never changed in place.
 */
#include "tune/search_bounds.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

namespace covrun {

namespace {

std::string lowered(std::string_view s) {
    std::string r(s);
    // The cast matters: std::tolower is undefined for a negative char other than EOF.
    for (char &c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The quantities of a group key, or nothing when the key is no group.
std::optional<std::vector<std::size_t>> group_of(const std::vector<Quantity> &quantities, const std::string &key) {
    // Stays empty for "all", which then matches every quantity. Only the three full words make a
    // type group, so a key like "d" is not one.
    std::optional<Precision> declared;
    if (key != "all") {
        const std::string word = lowered(key);
        if (word != "float" && word != "double" && word != "extended") return std::nullopt;
        declared = precision_named(word);
    }
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < quantities.size(); ++i)
        if (!declared || quantities[i].declared == *declared) members.push_back(i);
    return members;
}

}  // namespace

Outcome<Assignment> parse_reference(const std::vector<Quantity> &quantities, std::string_view text) {
    struct Word {
        std::string key;
        Precision precision;
        // Decides the pass in which the word is applied; a later pass overwrites an earlier one.
        int rank;  // all, then a type, then a name
        std::vector<std::size_t> members;
    };
    std::vector<Word> words;
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t end = std::min(text.find_first_of(", \t", p), text.size());
        const std::string_view word = text.substr(p, end - p);
        // May step one past the end of the text, which the loop condition catches before the next
        // substr.
        p = end + 1;
        // Adjacent separators, as in "x=d, y=d", leave an empty word between them.
        if (word.empty()) continue;
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return Error(fmt::format("'{}' is not name=precision (x=d, all=d, float=d)", word));
        const std::string key(word.substr(0, eq));
        const auto precision = precision_named(word.substr(eq + 1));
        if (!precision) return Error(fmt::format("'{}': the precision is f, d or e (float, double, extended)", word));
        for (const Word &w : words)
            if (w.key == key) return Error(fmt::format("'{}' is given twice", key));
        Word w{key, *precision, 2, {}};
        // A quantity's name first: a program may call one "all".
        if (const auto index = quantity_indices(quantities, {key})) {
            w.members = *index;
        } else if (auto group = group_of(quantities, key)) {
            if (group->empty()) return Error(fmt::format("'{}': no quantity is declared {}", word, lowered(key)));
            w.rank = key == "all" ? 0 : 1;
            w.members = std::move(*group);
        } else {
            return index.error();
        }
        words.push_back(std::move(w));
    }
    if (words.empty()) return Error("no assignment given (x=d, all=d, float=d)");
    Assignment a = defaults_of(quantities);
    // With x declared float and y double, "float=e,all=d" first sets both to double, then x to
    // extended, though "all" came last.
    for (int rank = 0; rank <= 2; ++rank)
        for (const Word &w : words)
            if (w.rank == rank)
                for (std::size_t i : w.members) a[i] = w.precision;
    // Checks the final assignment, not each word, so a group may go too low if a later pass raises
    // the quantity again.
    for (std::size_t i = 0; i < quantities.size(); ++i)
        if (a[i] < quantities[i].declared)
            return Error(fmt::format("it would lower {}, which the source declares {}, to {}: the reference only "
                                     "raises quantities, the search lowers them",
                                     quantities[i].name, name_of(quantities[i].declared), name_of(a[i])));
    return a;
}

std::vector<Quantity> raised_to(std::vector<Quantity> quantities, const Assignment &reference) {
    // The declared type stays untouched, since above_declared compares against it.
    for (std::size_t i = 0; i < quantities.size() && i < reference.size(); ++i)
        quantities[i].default_precision = reference[i];
    return quantities;
}

std::string above_declared(const std::vector<Quantity> &quantities, const Assignment &a) {
    std::string s;
    for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i)
        if (a[i] > quantities[i].declared) s += (s.empty() ? "" : " ") + quantities[i].name + '=' + letter_of(a[i]);
    return s;
}

Outcome<std::vector<Quantity>> with_fixed(std::vector<Quantity> quantities, const std::vector<std::string> &names) {
    const auto indices = quantity_indices(quantities, names);
    if (!indices) return indices.error();
    // Reached only once every name has resolved, so a bad name marks nothing.
    for (std::size_t i : *indices) quantities[i].fixed = true;
    return quantities;
}

std::vector<std::string> fixed_names(const std::vector<Quantity> &quantities) {
    std::vector<std::string> names;
    // Yields the quantities' own order, not the order in which with_fixed was given the names.
    for (const Quantity &q : quantities)
        if (q.fixed) names.push_back(q.name);
    return names;
}

}  // namespace covrun
