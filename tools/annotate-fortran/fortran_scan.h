// Reads a resolved Fortran program and feeds the quantity model: every
// REAL and DOUBLE PRECISION entity of the given files (variables, dummies,
// function results, components, named constants) is a quantity of its own,
// its statement written again once per entity where it declares several;
// the ties that keep the program well-formed when kinds change (a dummy and
// each actual argument passed to it, through generics, interfaces, modules
// and use association; an interface and the procedure it declares; a
// pointer and its target; the arguments of MAX, MIN, SIGN, MOD and the
// like, which must agree; the members at one position of a common block
// across units); what stays fixed and why (equivalence, common blocks laid
// out differently, arguments of procedures outside the given files, MPI
// buffers among them, kinds other than 4, 8 and 10, spellings that cannot
// be rewritten); and what meets a quantity of its own kind and takes it:
// literals, conversions (DBLE, REAL(x, 8)), specific intrinsics (DSQRT
// becomes SQRT). Assignments and I/O lists tie nothing: Fortran converts on
// assignment and its I/O is generic.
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
// spelling that becomes REAL(covtune_k_<name>), a literal that takes the
// kind covtune_k_<name> (its D or Q exponent an E), or a text (`original`,
// "{k}" standing for covtune_k_<name>): a conversion's kind (DBLE(i) to
// REAL(i, kind=covtune_k_<name>)), a specific intrinsic's generic name
// (DSQRT to SQRT).
struct KindEdit {
    enum class Kind { type, literal, text } kind = Kind::type;
    Place at;
    unsigned length = 0;
    std::string original;  // the type's text; the literal's digits' length; the text
    int node = -1;
    int host = -1;
    int kind_number = 0;  // 4, 8 or 10
    // A function's type in its prefix where the function is its kinds' host:
    // the prefix cannot see a constant declared within, so the spelling is
    // removed and this result declared REAL(covtune_k_<name>) after it.
    std::string declares;
};

// A declaration statement of several entities, each its own quantity: its
// text [begin, end) is written again once per entity, as the statement's
// head up to the first entity (its type spelling [spec, spec + spec_length)
// that entity's) and the entity's own text, on lines of their own.
struct SplitStatement {
    int file = -1;
    unsigned begin = 0, end = 0;
    unsigned spec = 0, spec_length = 0;
    std::string indent;  // of the lines after the first
    int host = -1;
    int kind_number = 0;
    struct Entity {
        unsigned begin = 0, end = 0;
        int node = -1;
    };
    std::vector<Entity> entities;
};

// A note for the person annotating: a specific intrinsic made generic.
struct ScanNote {
    int node = -1;  // said when its group is a quantity
    std::string text;
};

struct FortranScan {
    QuantityModel model;
    std::vector<KindHost> hosts;
    std::vector<KindEdit> edits;
    std::vector<SplitStatement> splits;
    std::vector<ScanNote> notes;
};

void scan_program(FortranProgram &program, const SourcePlaces &places, FortranScan &scan);

// "real(8)" for a kind: the type a listing names.
std::string kind_type_name(int kind);

}  // namespace annotate

#endif
