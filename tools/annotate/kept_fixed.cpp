/*
 * Turns off the quantity flag of the groups that a given name matches, by quantity name or by a
 * member's label, and returns the names that matched nothing so that the caller can refuse them.
 */
#include "kept_fixed.h"

#include <algorithm>

namespace annotate {

std::vector<std::string> keep_fixed(std::vector<Group> &groups, const std::vector<std::string> &names) {
    std::vector<std::string> unmatched;
    for (const auto &name : names) {
        bool matched = false;
        // The loop runs on after a match, since members of several groups may share one label.
        for (Group &g : groups) {
            const bool named = (g.quantity && g.name == name) ||
                               std::any_of(g.members.begin(), g.members.end(),
                                           [&](const Member &m) { return label_of(m) == name; });
            if (!named) continue;
            matched = true;
            // Already fixed for a reason of its own: that reason stands.
            if (!g.quantity) continue;
            g.quantity = false;
            g.fixed_because.push_back("kept at its type by --fixed " + name);
        }
        if (!matched) unmatched.push_back(name);
    }
    return unmatched;
}

}  // namespace annotate
