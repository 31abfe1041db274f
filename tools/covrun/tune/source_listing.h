// The quantities of tunable sources and the files they include, from the
// preprocessor: each source preprocessed with COVTUNE_LIST by its own
// compiler, and the listings read as one, so that a quantity used in two
// files is one quantity and must have one default type.
#ifndef COVRUN_TUNE_SOURCE_LISTING_H
#define COVRUN_TUNE_SOURCE_LISTING_H

#include "base/outcome.h"
#include "tune/quantity_listing.h"
#include "tune/toolchain.h"

#include <string>

namespace covrun {

// The preprocessed text goes to files in `scratch_dir`, which is also the
// compilers' TMPDIR.
Outcome<Listing> list_sources(const Toolchain &t, const std::string &scratch_dir);

}  // namespace covrun

#endif
