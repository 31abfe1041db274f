// Typedefs read token by token: identifiers and single punctuation, in
// `typedef [cv] TYPE [cv] NAME;` and `using NAME = [cv] TYPE [cv];`, where
// TYPE is float, double, long double or another such typedef.
#include "tune/floating_typedefs.h"

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace covrun {

namespace {

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<std::string_view> tokens_of(std::string_view code) {
    std::vector<std::string_view> out;
    for (std::size_t p = 0; p < code.size();) {
        if (std::isspace(static_cast<unsigned char>(code[p]))) {
            ++p;
            continue;
        }
        std::size_t end = p + 1;
        if (identifier_char(code[p]))
            while (end < code.size() && identifier_char(code[end])) ++end;
        out.push_back(code.substr(p, end - p));
        p = end;
    }
    return out;
}

bool qualifier(std::string_view t) { return t == "const" || t == "volatile"; }

// The type named by tokens [from, to) once qualifiers are dropped: one of the
// three floating types or one identifier (another typedef); empty otherwise.
std::string base_type(const std::vector<std::string_view> &t, std::size_t from, std::size_t to) {
    std::string words;
    for (std::size_t i = from; i < to; ++i) {
        if (qualifier(t[i])) continue;
        if (!identifier_char(t[i].front())) return {};
        if (!words.empty()) words += ' ';
        words += t[i];
    }
    if (words.find(' ') != std::string::npos && words != "long double") return {};
    return words;
}

bool floating(const std::string &type) { return type == "float" || type == "double" || type == "long double"; }

}  // namespace

TypedefDefault floating_typedef(std::string_view code, const std::string &name) {
    const auto t = tokens_of(code);
    // Every declaration of a typedef whose type is one word or long double.
    std::map<std::string, std::set<std::string>> declared;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == "typedef") {
            std::size_t end = i + 1;
            while (end < t.size() && t[end] != ";" && t[end] != "," && t[end] != "{" && end - i < 8) ++end;
            if (end >= t.size() || (t[end] != ";" && t[end] != ",") || end < i + 3) continue;
            const std::string type = base_type(t, i + 1, end - 1);
            if (!type.empty() && identifier_char(t[end - 1].front())) declared[std::string(t[end - 1])].insert(type);
        } else if (t[i] == "using" && i + 3 < t.size() && t[i + 2] == "=" && identifier_char(t[i + 1].front())) {
            std::size_t end = i + 3;
            while (end < t.size() && t[end] != ";" && end - i < 8) ++end;
            if (end >= t.size() || t[end] != ";") continue;
            const std::string type = base_type(t, i + 3, end);
            if (!type.empty()) declared[std::string(t[i + 1])].insert(type);
        }
    }
    // One name declared twice alike is one typedef; two types are a doubt
    // the listing cannot settle.
    std::set<std::string> open;
    std::function<TypedefDefault(const std::string &)> resolve = [&](const std::string &n) -> TypedefDefault {
        if (floating(n)) return {n, {}};
        const auto it = declared.find(n);
        if (it == declared.end())
            return {std::nullopt, "no typedef '" + n + "' of float, double or long double is declared"};
        if (!open.insert(n).second) return {std::nullopt, "the typedef '" + n + "' names itself"};
        std::set<std::string> types;
        for (const auto &type : it->second) {
            const TypedefDefault r = resolve(type);
            if (!r.type) return r;
            types.insert(*r.type);
        }
        open.erase(n);
        if (types.size() > 1)
            return {std::nullopt, "the typedef '" + n + "' is declared with different types"};
        return {*types.begin(), {}};
    };
    return resolve(name);
}

}  // namespace covrun
