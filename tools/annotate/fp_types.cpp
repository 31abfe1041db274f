// Floating-point types read from clang's canonical types.
#include "fp_types.h"

#include <clang/AST/ASTContext.h>

namespace annotate {

using namespace clang;

std::optional<TypeName> fp_name(QualType t) {
    t = t.getCanonicalType();
    if (const auto *b = t->getAs<BuiltinType>()) {
        switch (b->getKind()) {
        case BuiltinType::Float: return "float";
        case BuiltinType::Double: return "double";
        case BuiltinType::LongDouble: return "long double";
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

QualType innermost(QualType t) {
    t = t.getCanonicalType();
    for (;;) {
        if (const auto *r = t->getAs<ReferenceType>()) t = r->getPointeeType().getCanonicalType();
        else if (const auto *p = t->getAs<PointerType>()) t = p->getPointeeType().getCanonicalType();
        else if (const auto *a = dyn_cast<ArrayType>(t.getTypePtr())) t = a->getElementType().getCanonicalType();
        else return t;
    }
}

bool has_fp(QualType t) { return fp_name(innermost(t)).has_value(); }

bool indirect_fp(QualType t) {
    const QualType c = t.getCanonicalType();
    return (c->isPointerType() || c->isReferenceType() || c->isArrayType()) && has_fp(c);
}

bool same_indirection(QualType a, QualType b) {
    a = a.getCanonicalType().getUnqualifiedType();
    b = b.getCanonicalType().getUnqualifiedType();
    for (;;) {
        if (a->isReferenceType()) a = a->getPointeeType().getCanonicalType().getUnqualifiedType();
        if (b->isReferenceType()) b = b->getPointeeType().getCanonicalType().getUnqualifiedType();
        const bool pa = a->isPointerType() || a->isArrayType(), pb = b->isPointerType() || b->isArrayType();
        if (pa != pb) return false;
        if (!pa) return fp_name(a).has_value() && fp_name(a) == fp_name(b);
        a = (a->isPointerType() ? a->getPointeeType() : cast<ArrayType>(a.getTypePtr())->getElementType())
                .getCanonicalType()
                .getUnqualifiedType();
        b = (b->isPointerType() ? b->getPointeeType() : cast<ArrayType>(b.getTypePtr())->getElementType())
                .getCanonicalType()
                .getUnqualifiedType();
    }
}

}  // namespace annotate
