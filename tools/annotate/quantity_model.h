// The quantities of a set of sources, as a union-find over the places where
// a floating-point type is spelled. A node is one such spelling (the
// `double` of a declaration, a cast or a sizeof), a name that several
// translation units share (a function's parameter, a global variable), or a
// type the annotator cannot change. Ties join nodes whose types must stay
// equal for the program to compile and to mean the same thing; a group that
// holds something that cannot change is fixed, with the reason. Knows
// nothing of clang: the scanner feeds it, the writer and the listing read it.
#ifndef ANNOTATE_QUANTITY_MODEL_H
#define ANNOTATE_QUANTITY_MODEL_H

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace annotate {

// A place in one of the given files (their index, in the order given).
struct Place {
    int file = 0;
    unsigned offset = 0;
    unsigned line = 0, column = 0;
};
bool operator<(const Place &a, const Place &b);

// "float", "double" or "long double", as a quantity's default.
using TypeName = std::string;

// A declaration that takes its type from a node.
struct Member {
    std::string name;   // as declared: "dt", "mass"; a function's for its return
    std::string scope;  // the innermost function or type around it, empty at file scope
    std::string role;   // "variable", "parameter", "field", "return", "typedef", "cast", "new"
    Place at;
    TypeName type;      // the floating-point type its declaration ends in
    // Where it lies, for the search's blocks: the enclosing function and
    // class (each empty when there is none) and the typedef its type is
    // spelled with (empty when it is spelled with float, double or long double).
    std::string function, record, typedef_name;
};
// "step::dt", "Particle::mass", "norm()" for a return, "dt" at file scope.
std::string label_of(const Member &m);

enum class NodeKind {
    spelling,       // a type written in a given file: rewritten when its group is a quantity
    size_spelling,  // the type of a sizeof: rewritten only when tied to a quantity
    name,           // a shared name, no text of its own
    fixed           // cannot change
};

// A text change that belongs to a group: made only when the group is a
// quantity. kind type: the spelling becomes COVTUNE_T(name, type); literal:
// the literal becomes ((COVTUNE_T(name, type))literal), with the first of
// `nodes` whose group is a quantity of that default.
struct GroupEdit {
    enum class Kind { type, literal } kind = Kind::type;
    Place at;
    unsigned length = 0;
    std::string original;  // the text replaced
    TypeName type;
    std::vector<int> nodes;
};

// A change made whatever the groups: an insertion (length 0) or a replacement.
struct PlainEdit {
    Place at;
    unsigned length = 0;
    std::string text;
    bool after = false;  // an insertion that goes after what is already inserted there
};

struct Group {
    std::vector<int> nodes;
    std::vector<Member> members;  // in source order
    std::optional<TypeName> type; // the default, when all spellings agree
    bool quantity = false;        // not fixed, with at least one declaration
    std::string name;             // a quantity's name
    std::vector<std::string> fixed_because;
    std::vector<std::string> tied_because;
    Place first;                  // of its first member
    int root = -1;                // the model's node that stands for it
};

class QuantityModel {
public:
    // The spelling at `at`, made once however many translation units see it.
    int spelling(const Place &at, unsigned length, const TypeName &type, bool for_sizeof);
    int shared_name(const std::string &key);
    bool has_shared_name(const std::string &key) const { return by_name_.count(key) > 0; }
    int fixed(const std::string &why);
    void add_member(int node, const Member &m);
    // Joins two nodes (either may be -1: nothing happens).
    void tie(int a, int b, const std::string &why);
    void fix(int node, const std::string &why);
    bool joined(int a, int b) const { return a >= 0 && b >= 0 && root(a) == root(b); }
    void add_edit(GroupEdit e);
    void add_edit(PlainEdit e);

    // Groups with at least one member, fixed or not, in the order of their
    // first member; the quantities named. Deterministic: the same calls give
    // the same groups and names.
    std::vector<Group> groups() const;
    // The group index of a node's root in `groups` (as the latest call of
    // groups() made them), or -1.
    int group_of(const std::vector<Group> &groups, int node) const;

    const std::map<std::pair<int, unsigned>, GroupEdit> &group_edits() const { return group_edits_; }
    const std::vector<PlainEdit> &plain_edits() const { return plain_edits_; }

private:
    struct Node {
        NodeKind kind = NodeKind::name;
        TypeName type;
        Place at;
        int parent = -1;
    };
    int add_node(Node n);
    // With path halving: finding a root shortens the way to it, which leaves
    // every root where it was.
    int root(int node) const;

    mutable std::vector<Node> nodes_;
    std::map<std::pair<int, unsigned>, int> by_place_;
    std::map<std::string, int> by_name_;
    std::map<int, std::vector<Member>> members_;           // by node
    std::map<int, std::vector<std::string>> fixed_why_;     // by node
    std::vector<std::pair<std::pair<int, int>, std::string>> ties_;
    std::map<std::pair<int, unsigned>, GroupEdit> group_edits_;
    std::vector<PlainEdit> plain_edits_;
    std::set<std::tuple<int, unsigned, unsigned, std::string, bool>> plain_seen_;
    mutable std::unordered_map<int, int> group_at_root_;  // filled by groups()
};

}  // namespace annotate

#endif
