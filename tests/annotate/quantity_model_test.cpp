// The annotator's quantity model on its own, without clang: how ties and
// fixes make groups, how groups are named, and that neither depends on the
// order of the calls that made them.
#include "quantity_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using annotate::Group;
using annotate::Member;
using annotate::Place;
using annotate::QuantityModel;

Place at(unsigned offset) { return Place{0, offset, offset, 1}; }

// A declaration `name` in `scope`, spelled `type` at `offset`.
int declared(QuantityModel &m, const std::string &name, const std::string &scope, unsigned offset,
             const std::string &type = "double") {
    const int node = m.spelling(at(offset), unsigned(type.size()), type, false);
    m.add_member(node, Member{name, scope, "variable", at(offset), type, scope, "", ""});
    return node;
}

std::vector<std::string> names(const std::vector<Group> &groups) {
    std::vector<std::string> out;
    for (const Group &g : groups) out.push_back(g.quantity ? g.name : "(fixed)");
    return out;
}

TEST(QuantityModel, TiesMakeOneQuantityAndFixesSpreadToTheGroup) {
    QuantityModel m;
    const int x = declared(m, "x", "f", 10), p = declared(m, "p", "f", 20), y = declared(m, "y", "f", 30);
    const int s = declared(m, "s", "g", 40);
    m.tie(x, p, "assigned at a.c:2:3");
    m.fix(y, "read or written through the format string of printf at a.c:3:1");
    m.tie(s, m.fixed("declared outside the annotated files"), "passed by address");
    const auto groups = m.groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(names(groups), (std::vector<std::string>{"x", "(fixed)", "(fixed)"}));
    EXPECT_EQ(groups[0].members.size(), 2u);
    EXPECT_EQ(groups[0].tied_because, std::vector<std::string>{"assigned at a.c:2:3"});
    EXPECT_EQ(groups[2].fixed_because, std::vector<std::string>{"declared outside the annotated files"});
    EXPECT_EQ(m.group_of(groups, p), 0);
    EXPECT_EQ(m.group_of(groups, s), 2);
    EXPECT_EQ(m.group_of(groups, -1), -1);
}

TEST(QuantityModel, MembersSpelledWithTwoTypesAreFixed) {
    QuantityModel m;
    m.tie(declared(m, "a", "f", 10, "float"), declared(m, "b", "f", 20, "double"), "assigned");
    const auto groups = m.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].quantity);
    EXPECT_EQ(groups[0].fixed_because,
              std::vector<std::string>{"its members are spelled with different types (double and float)"});
}

TEST(QuantityModel, NamesAreUniqueAndScopedWhereTheyCollide) {
    QuantityModel m;
    declared(m, "dt", "step", 10);
    declared(m, "dt", "init", 20);
    declared(m, "dt", "step", 30);  // a second dt in the same function
    declared(m, "9lives", "", 40);
    EXPECT_EQ(names(m.groups()), (std::vector<std::string>{"step__dt", "init__dt", "step__dt_2", "q_9lives"}));
}

// The same ties in another order, the same groups, roots and names: the
// copy must not change with the order clang visits things in.
TEST(QuantityModel, GroupsDoNotDependOnTheOrderOfTies) {
    auto build = [](bool reversed) {
        QuantityModel m;
        std::vector<int> nodes;
        for (unsigned i = 0; i < 200; ++i) {
            std::string name = "v";  // appended: g++ 12 warns (-Wrestrict) about "v" + string at -O3
            name += std::to_string(i);
            nodes.push_back(declared(m, name, "f", 10 * i + 10));
        }
        std::vector<std::pair<int, int>> ties;
        for (std::size_t i = 0; i + 3 < nodes.size(); i += 2) ties.emplace_back(nodes[i + 3], nodes[i]);
        if (reversed) std::reverse(ties.begin(), ties.end());
        for (const auto &[a, b] : ties) reversed ? m.tie(b, a, "tied") : m.tie(a, b, "tied");
        std::vector<std::vector<std::string>> out;
        for (const Group &g : m.groups()) {
            std::vector<std::string> labels{g.name};
            for (const Member &member : g.members) labels.push_back(member.name);
            out.push_back(labels);
        }
        return out;
    };
    const auto forward = build(false);
    EXPECT_EQ(forward, build(true));
    EXPECT_EQ(forward.size(), 101u);  // the even chain, the odd chain, and the odd one out
}

}  // namespace
