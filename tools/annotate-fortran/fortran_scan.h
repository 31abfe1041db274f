// Reads a resolved Fortran program and feeds the quantity model: every
// REAL and DOUBLE PRECISION declaration of the given files (variables,
// dummies, function results, components, named constants) is a spelling,
// one per statement, which its entities share; the ties that keep the
// program well-formed when kinds change (a dummy and each actual argument
// passed to it, through generics, interfaces, modules and use association;
// an interface and the procedure it declares; a pointer and its target; the
// arguments of MAX, MIN, SIGN, MOD and the like, which must agree); what
// stays fixed and why (common blocks, equivalence, arguments of procedures
// outside the given files, MPI buffers among them, kinds other than 4, 8
// and 10, spellings that cannot be rewritten); and the literals that meet a
// quantity of their own kind. Assignments and I/O lists tie nothing:
// Fortran converts on assignment and its I/O is generic.
#ifndef ANNOTATE_FORTRAN_FORTRAN_SCAN_H
#define ANNOTATE_FORTRAN_FORTRAN_SCAN_H

#include "fortran_program.h"
#include "quantity_model.h"
#include "source_places.h"

#include <string>
#include <vector>

namespace annotate {

// The scoping unit that receives the kind constants of the quantities
// spelled in it: a program unit at the top of a file (its module procedures
// and internal procedures see them by host association) or an interface
// body, which sees nothing of its host.
struct KindHost {
    Place insert;             // the line after its USE, IMPORT and IMPLICIT statements, or its header
    bool in_module = false;   // the constants are PRIVATE, so that no USE of the module meets another's
};

// A text change made when the group of `node` is a quantity: a type
// spelling that becomes REAL(covtune_k_<name>), or a literal that takes
// the kind covtune_k_<name> (its D or Q exponent an E).
struct KindEdit {
    enum class Kind { type, literal } kind = Kind::type;
    Place at;
    unsigned length = 0;
    std::string original;
    int node = -1;
    int host = -1;
    int kind_number = 0;  // 4, 8 or 10
};

struct FortranScan {
    QuantityModel model;
    std::vector<KindHost> hosts;
    std::vector<KindEdit> edits;
};

void scan_program(FortranProgram &program, const SourcePlaces &places, FortranScan &scan);

// "real(8)" for a kind: the type a listing names.
std::string kind_type_name(int kind);

}  // namespace annotate

#endif
