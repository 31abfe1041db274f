// What a build leaves in a source tree rather than what it reads: objects,
// archives, shared libraries and programs (by their first bytes, whatever
// their names), Fortran modules, precompiled headers and dependency files
// (by their names). Such a file is left out of a user build's key and of
// the copy it builds in, so that a build never finds an earlier build's
// object up to date.
#ifndef COVRUN_TUNE_BUILD_PRODUCTS_H
#define COVRUN_TUNE_BUILD_PRODUCTS_H

#include <string>

namespace covrun {

bool build_product(const std::string &path);

}  // namespace covrun

#endif
