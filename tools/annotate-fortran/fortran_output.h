// The annotated Fortran copies: each spelling of a quantity's type as
// REAL(covtune_k_<name>), each literal that meets it with that kind, the
// constants `integer, parameter :: covtune_k_<name> = COVTUNE_K(<name>, <kind>)`
// in each scoping unit that spells them (PRIVATE in a module), and
// #include "covtune.fh" at the top of each file that has one and its
// configuration mark (COVTUNE_MARK in a BLOCK DATA) at its end. In fixed
// form a line an edit made longer than 72 columns is continued, so that the
// copy builds with the project's own line length (and -cpp). A file keeps
// its name, so a project's own build still names it: it is built with the
// preprocessor (gfortran -cpp), as covrun tune builds Fortran anyway.
#ifndef ANNOTATE_FORTRAN_FORTRAN_OUTPUT_H
#define ANNOTATE_FORTRAN_FORTRAN_OUTPUT_H

#include "declaration_scan.h"
#include "fortran_scan.h"
#include "quantity_model.h"
#include "source_places.h"

#include <optional>
#include <string>
#include <vector>

namespace annotate {

std::vector<std::string> fortran_texts(const SourceSet &sources, const std::vector<SourceText> &originals, const FortranScan &scan,
                                       const std::vector<Group> &groups);

// The given files' nearest common directory, which their copies are laid out from.
std::string common_directory(const SourceSet &sources);

// Writes the texts under `out_dir`, each file made beside its place and
// renamed into it; the reason when something could not be written.
std::optional<std::string> write_texts(const SourceSet &sources, const std::vector<std::string> &texts,
                                       const std::string &out_dir);

}  // namespace annotate

#endif
