// --fixed NAME: a quantity kept at its type, named as the listing names it
// (the quantity's name, or a member's label such as step::dt). Applied to
// the groups once they are named, so that the other quantities keep their
// names whatever is kept.
#ifndef ANNOTATE_KEPT_FIXED_H
#define ANNOTATE_KEPT_FIXED_H

#include "quantity_model.h"

#include <string>
#include <vector>

namespace annotate {

// Fixes the groups that `names` name, each with the reason "kept at its
// type by --fixed NAME"; the names that name no group, in the order given.
std::vector<std::string> keep_fixed(std::vector<Group> &groups, const std::vector<std::string> &names);

}  // namespace annotate

#endif
