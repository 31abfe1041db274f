// The given Fortran files as one program for flang's semantics: each file
// prescanned (preprocessed with -I and -D, fixed form for .f and .F) and
// parsed, their program units put in an order where each module comes
// before the units that use it, and the whole resolved at once, so that a
// name used across files (a module's variable, an external procedure and
// its interface) is one symbol. Module files of modules outside the given
// files are read from the -I directories, as flang reads them.
#ifndef ANNOTATE_FORTRAN_FORTRAN_PROGRAM_H
#define ANNOTATE_FORTRAN_FORTRAN_PROGRAM_H

#include "declaration_scan.h"

#include <flang/Common/Fortran-features.h>
#include <flang/Common/default-kinds.h>
#include <flang/Parser/parsing.h>
#include <flang/Parser/provenance.h>
#include <flang/Semantics/semantics.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace annotate {

struct FortranFlags {
    std::vector<std::string> include_dirs;
    std::vector<std::pair<std::string, std::string>> defines;  // name, value ("" for none)
};

// .f90 .F90 .f .F .f95 .F95 (any case of the letters after the dot is not
// Fortran's rule: these are gfortran's names).
bool is_fortran_source(const std::string &path);
bool is_fixed_form(const std::string &path);

class FortranProgram {
public:
    FortranProgram();
    ~FortranProgram();
    // Parses and resolves `sources`; false after flang's messages on `errors`.
    bool load(const SourceSet &sources, const FortranFlags &flags, std::string &errors);

    Fortran::parser::AllCookedSources &cooked() { return cooked_; }
    Fortran::semantics::SemanticsContext &context() { return *context_; }
    Fortran::parser::Program &program() { return *program_; }

private:
    Fortran::parser::AllSources all_;
    Fortran::parser::AllCookedSources cooked_{all_};
    Fortran::common::IntrinsicTypeDefaultKinds kinds_;
    Fortran::common::LanguageFeatureControl features_;
    std::vector<std::unique_ptr<Fortran::parser::Parsing>> parsings_;
    std::unique_ptr<Fortran::semantics::SemanticsContext> context_;
    std::optional<Fortran::parser::Program> program_;
    std::string module_dir_;
};

}  // namespace annotate

#endif
