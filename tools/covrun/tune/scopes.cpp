/*
 * Reads the JSON list that ties quantities to the places they are declared in, matches it by name
 * to a program's quantities, and finds the file on disk. The three functions share no state: a
 * caller finds the path, reads the text itself, and passes the parsed entries on to be matched.
 */
#include "tune/scopes.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

namespace covrun {

namespace fs = std::filesystem;

Outcome<std::vector<QuantityScope>> parse_scopes(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which the next line turns into
    // an Error.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Error("not a JSON object");
    if (!doc.contains("format") || doc["format"] != 1)
        return Error(fmt::format("format {}: covrun reads scopes files of format 1",
                                 doc.contains("format") ? doc["format"].dump() : std::string("missing")));
    const auto list = doc.find("quantities");
    if (list == doc.end() || !list->is_array()) return Error("no \"quantities\" array");
    std::vector<QuantityScope> scopes;
    std::set<std::string> names;
    for (std::size_t k = 0; k < list->size(); ++k) {
        const nlohmann::json &entry = (*list)[k];
        auto field = [&](const char *key, std::string &into, bool required) -> Status {
            const auto it = entry.find(key);
            // An absent optional key leaves the string empty; one that is present but empty or not
            // a string is still an Error.
            if (it == entry.end() && !required) return done();
            if (it == entry.end() || !it->is_string() || it->get<std::string>().empty())
                return Error(fmt::format("quantities[{}]: \"{}\" {}", k, key,
                                         it == entry.end() ? "is missing" : "is not a name"));
            into = it->get<std::string>();
            return done();
        };
        if (!entry.is_object()) return Error(fmt::format("quantities[{}] is not an object", k));
        QuantityScope s;
        // All five calls run before the loop starts, so with several bad fields the first in this
        // order is reported.
        for (const Status &st : {field("name", s.name, true), field("file", s.file, true),
                                 field("function", s.function, false), field("class", s.klass, false),
                                 field("typedef", s.typedef_name, false)})
            if (!st) return st.error();
        if (!names.insert(s.name).second) return Error(fmt::format("quantity '{}' is listed twice", s.name));
        scopes.push_back(std::move(s));
    }
    return scopes;
}

ProgramScopes scopes_of(const std::vector<Quantity> &quantities, const std::vector<QuantityScope> &entries) {
    ProgramScopes out;
    out.of.resize(quantities.size());
    for (const QuantityScope &s : entries) {
        std::size_t i = 0;
        while (i < quantities.size() && quantities[i].name != s.name) ++i;
        // A name that matches no quantity is kept for the caller, not treated as an error.
        if (i == quantities.size()) out.unknown.push_back(s.name);
        else out.of[i] = s;
    }
    return out;
}

std::optional<std::string> find_scopes_file(const std::string &dir, bool climb) {
    std::error_code ec;
    // Normalized first, so that parent_path() climbs real folders rather than stripping a "..".
    for (fs::path at = fs::absolute(dir, ec).lexically_normal();; at = at.parent_path()) {
        if (const fs::path file = at / kScopesFileName; fs::is_regular_file(file, ec)) return file.string();
        // Tested after the lookup, so a file beside .git is still found: from /w/copy/src with
        // /w/copy/.git, src and copy are searched, /w is not. The root is its own parent, which
        // ends the climb.
        if (!climb || fs::exists(at / ".git", ec) || at == at.parent_path()) return std::nullopt;
    }
}

}  // namespace covrun
