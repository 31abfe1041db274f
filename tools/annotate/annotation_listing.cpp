// The text of --list.
#include "annotation_listing.h"

#include <filesystem>

namespace annotate {

namespace {

// Writes the last component of the path, then line and column, as in heat.c:12:25. The file index
// is used unchecked, so the place must belong to this source set.
std::string place_text(const SourceSet &sources, const Place &p) {
    return std::filesystem::path(sources.files[std::size_t(p.file)]).filename().string() + ":" +
           std::to_string(p.line) + ":" + std::to_string(p.column);
}

std::string plural(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string listing(const SourceSet &sources, const std::vector<Group> &groups) {
    std::string out;
    for (int pass = 0; pass < 2; ++pass)
        for (const Group &g : groups) {
            // The first pass lets quantities through and the second the fixed groups; within each
            // pass the groups keep their order.
            if (g.quantity != (pass == 0)) continue;
            if (g.quantity) out += "quantity " + g.name + " " + *g.type + "\n";
            else {
                // A fixed group may have no type of its own, and then its first member's type
                // stands for it; such a group needs at least one member.
                out += "fixed " + (g.type ? *g.type : g.members.front().type) + "\n";
                for (const auto &why : g.fixed_because) out += "  why: " + why + "\n";
            }
            for (const Member &m : g.members)
                out += "  " + label_of(m) + "  " + m.role + "  " + place_text(sources, m.at) + "\n";
            if (g.quantity)
                for (const auto &why : g.tied_because) out += "  tied: " + why + "\n";
        }
    out += summary(groups) + "\n";
    return out;
}

// Counts groups and their members separately for quantities and fixed groups. Two quantities of 3
// and 4 members and one fixed group of 1 give "2 quantities over 7 declarations; 1 group of 1
// declaration fixed".
std::string summary(const std::vector<Group> &groups) {
    std::size_t quantities = 0, quantity_members = 0, fixed = 0, fixed_members = 0;
    for (const Group &g : groups) {
        (g.quantity ? quantities : fixed) += 1;
        (g.quantity ? quantity_members : fixed_members) += g.members.size();
    }
    return plural(quantities, "quantity", "quantities") + " over " +
           plural(quantity_members, "declaration", "declarations") + "; " + plural(fixed, "group", "groups") +
           " of " + plural(fixed_members, "declaration", "declarations") + " fixed";
}

std::optional<std::string> no_quantity_warning(const SourceSet &sources, const std::vector<Group> &groups) {
    const Group *biggest = nullptr;
    for (const Group &g : groups) {
        // One quantity is enough to make the warning pointless, whatever has been collected so
        // far.
        if (g.quantity) return std::nullopt;
        // The strict comparison keeps the earliest of several groups of equal size, so the message
        // follows the order of the groups.
        if (!biggest || g.members.size() > biggest->members.size()) biggest = &g;
    }
    // Still null here means that there are no groups at all, a different case from having groups
    // that are all fixed.
    if (!biggest) return "no float, double or long double declaration to tune in the given files";
    std::string text = "no quantity to tune: every declaration is fixed; the biggest fixed group, " +
                       plural(biggest->members.size(), "declaration", "declarations") + " from " +
                       label_of(biggest->members.front()) + " at " + place_text(sources, biggest->first);
    if (!biggest->fixed_because.empty()) text += ", is fixed because " + biggest->fixed_because.front();
    return text + " (--list shows every group and why)";
}

}  // namespace annotate
