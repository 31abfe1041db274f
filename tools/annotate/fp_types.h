// Floating-point types as the annotator sees them: which of float, double
// and long double a type ends in, under its pointers, references and arrays.
#ifndef ANNOTATE_FP_TYPES_H
#define ANNOTATE_FP_TYPES_H

#include "quantity_model.h"

#include <clang/AST/Type.h>

#include <optional>

namespace annotate {

constexpr int kNone = -1;  // no floating-point type to follow, or one that follows by itself

// "float", "double" or "long double" for those types, none for any other.
std::optional<TypeName> fp_name(clang::QualType t);
// The type under every pointer, reference and array.
clang::QualType innermost(clang::QualType t);
bool has_fp(clang::QualType t);
// A pointer, reference or array whose innermost type is floating point: the
// types whose agreement the compiler checks.
bool indirect_fp(clang::QualType t);
// Pointers of the same depth down to the same floating-point type, qualifiers aside.
bool same_indirection(clang::QualType a, clang::QualType b);

}  // namespace annotate

#endif
