// The union-find of the spellings of floating-point types, and how its
// groups become named quantities.
#include "quantity_model.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

namespace annotate {

bool operator<(const Place &a, const Place &b) { return std::tie(a.file, a.offset) < std::tie(b.file, b.offset); }

// A variable dt in scope step gives step::dt, one without a scope gives dt, and a return of step
// gives step(), whatever its scope. --fixed compares its names with these strings.
std::string label_of(const Member &m) {
    if (m.role == "return") return m.name + "()";
    return m.scope.empty() ? m.name : m.scope + "::" + m.name;
}

// A node's id is its index in nodes_. It starts as its own parent, and so as the root of a group
// of one; the parent passed in is overwritten.
int QuantityModel::add_node(Node n) {
    n.parent = int(nodes_.size());
    nodes_.push_back(std::move(n));
    return nodes_.back().parent;
}

// Follows parents up to the node that is its own parent, pointing each node it visits at its
// grandparent on the way. With 3 under 2 under 1 under 0, root(3) moves 3 under 1, then returns 0.
// The links get shorter but the answer stays the same, which is why a const method may do it.
int QuantityModel::root(int node) const {
    while (nodes_[std::size_t(node)].parent != node) {
        Node &n = nodes_[std::size_t(node)];
        n.parent = nodes_[std::size_t(n.parent)].parent;
        node = n.parent;
    }
    return node;
}

// One node for each place in a file: a header read through several units gives the same id each
// time. The first call decides the type and the kind.
int QuantityModel::spelling(const Place &at, unsigned length, const TypeName &type, bool for_sizeof) {
    (void)length;
    const auto key = std::make_pair(at.file, at.offset);
    if (auto it = by_place_.find(key); it != by_place_.end()) return it->second;
    const int id = add_node(Node{for_sizeof ? NodeKind::size_spelling : NodeKind::spelling, type, at, -1});
    by_place_.emplace(key, id);
    return id;
}

// Equal keys give the same node, so spellings tied to it fall into one group wherever they are. It
// has no type and adds none to the group.
int QuantityModel::shared_name(const std::string &key) {
    if (auto it = by_name_.find(key); it != by_name_.end()) return it->second;
    const int id = add_node(Node{NodeKind::name, {}, {}, -1});
    by_name_.emplace(key, id);
    return id;
}

// Makes a new node at each call, with its reason; a group tied to it cannot become a quantity.
int QuantityModel::fixed(const std::string &why) {
    const int id = add_node(Node{NodeKind::fixed, {}, {}, -1});
    fixed_why_[id].push_back(why);
    return id;
}

// The same name at the same place is recorded once per node, however often it is scanned. A
// negative node, meaning nothing to follow, is ignored here as in tie() and fix().
void QuantityModel::add_member(int node, const Member &m) {
    if (node < 0) return;
    auto &list = members_[node];
    for (const Member &seen : list)
        if (seen.at.file == m.at.file && seen.at.offset == m.at.offset && seen.name == m.name) return;
    list.push_back(m);
}

void QuantityModel::tie(int a, int b, const std::string &why) {
    if (a < 0 || b < 0) return;
    const int ra = root(a), rb = root(b);
    // Recorded even when both sides already share a root, so that the group can show each reason
    // given for it.
    if (!why.empty()) ties_.push_back({{a, b}, why});
    if (ra == rb) return;
    // The older root stays the root, so that the result does not depend on
    // the order of a tie's two sides.
    if (ra < rb) nodes_[std::size_t(rb)].parent = ra;
    else nodes_[std::size_t(ra)].parent = rb;
}

void QuantityModel::fix(int node, const std::string &why) {
    if (node < 0) return;
    auto &list = fixed_why_[node];
    if (std::find(list.begin(), list.end(), why) == list.end()) list.push_back(why);
}

// The first edit at a place stays; emplace ignores a later one there.
void QuantityModel::add_edit(GroupEdit e) { group_edits_.emplace(std::make_pair(e.at.file, e.at.offset), std::move(e)); }

void QuantityModel::add_edit(PlainEdit e) {
    // Only an edit equal in place, length and both texts is dropped; edits that differ at one
    // place are all kept, in order of arrival.
    if (!plain_seen_.emplace(e.at.file, e.at.offset, e.length, e.text, e.after).second) return;
    plain_edits_.push_back(std::move(e));
}

namespace {

bool declares(const Member &m) {
    // Fortran's roles too: its dummies, components, results and named constants.
    return m.role == "variable" || m.role == "parameter" || m.role == "field" || m.role == "return" ||
           m.role == "typedef" || m.role == "macro" || m.role == "dummy" || m.role == "component" || m.role == "result" ||
           m.role == "constant";
}

// Makes a valid identifier: a.b becomes a_b, 2x becomes q_2x and an empty string q_. The cast is
// needed because isalnum and isdigit are undefined for negative char values.
std::string identifier(std::string s) {
    for (char &c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) c = '_';
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) s.insert(0, "q_");
    return s;
}

// The member a quantity is named for: its first declared name, a function's
// return only where nothing else is.
const Member &namesake(const Group &g) {
    // The group must have a member. groups() sees to that by dropping groups without a declaration
    // before it names the rest.
    for (const Member &m : g.members)
        if (m.role == "macro") return m;  // the macro's spellings, whatever they declare
    for (const Member &m : g.members)
        if (declares(m) && m.role != "return") return m;
    for (const Member &m : g.members)
        if (declares(m)) return m;
    return g.members.front();
}

// Counts the plain names first, so that the groups sharing one are all qualified, the first
// included: dt in step and in init gives step__dt and init__dt, while a lone dt stays dt. Names
// still equal get _2, _3 and so on in group order.
void name_quantities(std::vector<Group> &groups) {
    std::map<std::string, int> base_count;
    for (const Group &g : groups)
        if (g.quantity) ++base_count[identifier(namesake(g).name)];
    std::set<std::string> taken;
    for (Group &g : groups) {
        if (!g.quantity) continue;
        const Member &m = namesake(g);
        std::string name = identifier(m.name);
        if (base_count[name] > 1) {
            if (m.role == "return") name += "__return";
            else if (!m.scope.empty()) name = identifier(m.scope) + "__" + name;
        }
        std::string unique = name;
        for (int n = 2; taken.count(unique); ++n) unique = name + "_" + std::to_string(n);
        taken.insert(unique);
        g.name = unique;
    }
}

}  // namespace

// Gathers the nodes under their roots, merges their members, types and reasons, drops groups that
// declare nothing, then sorts by first place and names the quantities. Sorting must come before
// naming, as the number suffixes follow the order, and before the index is filled, as it stores
// positions.
std::vector<Group> QuantityModel::groups() const {
    std::map<int, Group> by_root;
    for (std::size_t i = 0; i < nodes_.size(); ++i) by_root[root(int(i))].nodes.push_back(int(i));
    std::unordered_map<int, std::vector<const std::string *>> ties_by_root;
    for (const auto &[ends, why] : ties_) ties_by_root[root(ends.first)].push_back(&why);
    std::vector<Group> out;
    for (auto &[r, g] : by_root) {
        g.root = r;
        std::set<TypeName> types;
        bool fixed = false;
        for (int n : g.nodes) {
            const Node &node = nodes_[std::size_t(n)];
            if (node.kind == NodeKind::spelling || node.kind == NodeKind::size_spelling) types.insert(node.type);
            if (auto it = members_.find(n); it != members_.end())
                g.members.insert(g.members.end(), it->second.begin(), it->second.end());
            if (auto it = fixed_why_.find(n); it != fixed_why_.end())
                for (const auto &why : it->second)
                    if (std::find(g.fixed_because.begin(), g.fixed_because.end(), why) == g.fixed_because.end())
                        g.fixed_because.push_back(why);
            fixed |= node.kind == NodeKind::fixed;
        }
        if (types.size() == 1) g.type = *types.begin();
        // Tying a float spelling to a double one leaves no single type to tune: the group has no
        // type and is fixed, with both types in the reason.
        if (types.size() > 1) {
            std::string list;
            for (const auto &t : types) list += (list.empty() ? "" : " and ") + t;
            g.fixed_because.push_back("its members are spelled with different types (" + list + ")");
        }
        fixed |= !g.fixed_because.empty();
        const bool has_declaration = std::any_of(g.members.begin(), g.members.end(), declares);
        if (!has_declaration) continue;
        std::sort(g.members.begin(), g.members.end(),
                  [](const Member &a, const Member &b) { return a.at < b.at; });
        g.first = g.members.front().at;
        // A quantity needs exactly one spelled type and no reason against it. Other groups with a
        // declaration are returned too, unnamed, with their reasons.
        g.quantity = !fixed && g.type.has_value();
        if (auto it = ties_by_root.find(r); it != ties_by_root.end()) {
            std::set<std::string> seen;
            for (const std::string *why : it->second)
                if (seen.insert(*why).second) g.tied_because.push_back(*why);
        }
        out.push_back(std::move(g));
    }
    std::stable_sort(out.begin(), out.end(), [](const Group &a, const Group &b) { return a.first < b.first; });
    name_quantities(out);
    group_at_root_.clear();
    for (std::size_t i = 0; i < out.size(); ++i) group_at_root_.emplace(out[i].root, int(i));
    return out;
}

// Finds a node's position in groups, or -1 for a negative node or a group that was dropped.
// keep_fixed leaves order and roots alone, so the index still holds after it; when the index does
// not fit the list given, a linear search answers.
int QuantityModel::group_of(const std::vector<Group> &groups, int node) const {
    if (node < 0) return -1;
    const int r = root(node);
    // The index of the latest groups(), when these are they.
    if (groups.size() == group_at_root_.size()) {
        const auto it = group_at_root_.find(r);
        if (it == group_at_root_.end()) return -1;
        if (groups[std::size_t(it->second)].root == r) return it->second;
    }
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].root == r) return int(i);
    return -1;
}

}  // namespace annotate
