// The listing of an annotation, for people and for tests: each quantity with
// its default, the declarations it covers and why they are tied; then each
// group that stays fixed, why, and its declarations; then a summary line.
//
//   quantity step__dt double
//     step::dt  parameter  heat.c:12:25
//     dt  variable  heat.c:40:10
//     tied: passed by address to step at heat.c:41:5
//   fixed double
//     why: read or written through the format string of scanf at heat.c:52:3
//     main::n  variable  heat.c:50:3
//   5 quantities over 12 declarations; 1 group of 1 declaration fixed
#ifndef ANNOTATE_ANNOTATION_LISTING_H
#define ANNOTATE_ANNOTATION_LISTING_H

#include "declaration_scan.h"
#include "quantity_model.h"

#include <optional>
#include <string>
#include <vector>

namespace annotate {

std::string listing(const SourceSet &sources, const std::vector<Group> &groups);
// "5 quantities over 12 declarations; 1 group of 1 declaration fixed"
std::string summary(const std::vector<Group> &groups);
// When no group is a quantity: a warning naming the biggest fixed group,
// where it starts and its first reason; nothing otherwise.
std::optional<std::string> no_quantity_warning(const SourceSet &sources, const std::vector<Group> &groups);

}  // namespace annotate

#endif
