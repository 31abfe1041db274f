// Floating-point types as the annotator sees them: which of float, double
// and long double a type ends in, under its pointers, references and arrays.
#ifndef ANNOTATE_FP_TYPES_H
#define ANNOTATE_FP_TYPES_H

#include "quantity_model.h"

#include <clang/AST/DeclTemplate.h>
#include <clang/AST/Type.h>

#include <optional>

namespace annotate {

constexpr int kNone = -1;  // no floating-point type to follow, or one that follows by itself

// "float", "double" or "long double" for those types, none for any other.
std::optional<TypeName> fp_name(clang::QualType t);
// The element type of a container that carries one: a std::vector, array,
// valarray, deque or unique_ptr (of T[] too), their iterators, or a class
// template of the program's own (not of a system header) with one template
// argument of a floating-point type. Its elements follow its template
// argument, so a quantity's type written there reaches them.
std::optional<clang::QualType> carried(clang::QualType t);
// The template argument that `carried` follows: its index, or none.
std::optional<unsigned> carried_argument(const clang::ClassTemplateSpecializationDecl *d);
// The type under every pointer, reference, array and container.
clang::QualType innermost(clang::QualType t);
bool has_fp(clang::QualType t);
// A pointer, reference, array or container whose innermost type is
// floating point: the types whose agreement the compiler checks.
bool indirect_fp(clang::QualType t);
// Pointers of the same depth down to the same floating-point type, qualifiers aside.
bool same_indirection(clang::QualType a, clang::QualType b);

}  // namespace annotate

#endif
