// Floating-point types read from clang's canonical types.
#include "fp_types.h"

#include <clang/AST/ASTContext.h>
#include <clang/Basic/SourceManager.h>

namespace annotate {

using namespace clang;

// Going through the canonical type removes typedefs, so a Real_t defined as double gives "double",
// and so does const double. Pointers, classes and other built-in types give nullopt.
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

namespace {

// Climbs through all enclosing contexts, so a template in a namespace nested inside std is found
// too.
bool in_std(const DeclContext *c) {
    for (; c; c = c->getParent())
        if (c->isStdNamespace()) return true;
    return false;
}

}  // namespace

// Gives the index of the template argument that holds the floating-point element. For the listed
// library templates that can be argument 0 alone, so a vector of double gives 0 despite its
// allocator argument. For other templates it is the single argument with floating point in it:
// Grid with arguments double and 3 gives 0, Pair with double and float gives nothing.
std::optional<unsigned> carried_argument(const ClassTemplateSpecializationDecl *d) {
    if (!d) return std::nullopt;
    const TemplateArgumentList &args = d->getTemplateArgs();
    const std::string name = d->getName().str();
    static const char *const standard[] = {"vector", "array", "valarray", "deque", "unique_ptr",
                                           "__normal_iterator", "reverse_iterator", "move_iterator",
                                           "_Deque_iterator"};
    const bool library = d->getASTContext().getSourceManager().isInSystemHeader(d->getLocation());
    if (library) {
        // libstdc++ keeps __normal_iterator in __gnu_cxx, outside std, hence the exception by
        // name.
        if (!in_std(d->getDeclContext()) && name != "__normal_iterator") return std::nullopt;
        bool known = false;
        for (const char *k : standard) known |= name == k;
        if (!known || args.size() == 0 || args[0].getKind() != TemplateArgument::Type) return std::nullopt;
        // has_fp comes back here through innermost and carried, one template argument deeper each
        // time, so a vector of vectors of double is recognised and the recursion ends with the
        // nesting.
        return has_fp(args[0].getAsType()) ? std::optional<unsigned>(0) : std::nullopt;
    }
    std::optional<unsigned> found;
    for (unsigned i = 0; i < args.size(); ++i)
        if (args[i].getKind() == TemplateArgument::Type && has_fp(args[i].getAsType())) {
            if (found) return std::nullopt;  // two element types: neither is followed
            found = i;
        }
    return found;
}

// A type that isn't a class has no record declaration; the null passes through the cast and
// carried_argument turns it into nullopt.
std::optional<QualType> carried(QualType t) {
    const auto *d = dyn_cast_or_null<ClassTemplateSpecializationDecl>(t->getAsCXXRecordDecl());
    const auto index = carried_argument(d);
    if (!index) return std::nullopt;
    return d->getTemplateArgs()[*index].getAsType().getCanonicalType();
}

// Peels one layer per round until none is left: a reference to a vector of double pointers becomes
// the vector, then the pointer, then double. Each step is made canonical again, as the casts below
// expect.
QualType innermost(QualType t) {
    t = t.getCanonicalType();
    for (;;) {
        if (const auto element = carried(t)) t = *element;
        else if (const auto *r = t->getAs<ReferenceType>()) t = r->getPointeeType().getCanonicalType();
        else if (const auto *p = t->getAs<PointerType>()) t = p->getPointeeType().getCanonicalType();
        else if (const auto *a = dyn_cast<ArrayType>(t.getTypePtr())) t = a->getElementType().getCanonicalType();
        else return t;
    }
}

bool has_fp(QualType t) { return fp_name(innermost(t)).has_value(); }

// True for double pointers and vectors of double, false for a plain double and for int pointers. A
// plain value converts on assignment, but behind an indirection both sides must have the same
// type.
bool indirect_fp(QualType t) {
    const QualType c = t.getCanonicalType();
    return (c->isPointerType() || c->isReferenceType() || c->isArrayType() || carried(c)) && has_fp(c);
}

// Walks both types down together, one layer per round, ignoring const and references at every
// level.
bool same_indirection(QualType a, QualType b) {
    a = a.getCanonicalType().getUnqualifiedType();
    b = b.getCanonicalType().getUnqualifiedType();
    for (;;) {
        if (a->isReferenceType()) a = a->getPointeeType().getCanonicalType().getUnqualifiedType();
        if (b->isReferenceType()) b = b->getPointeeType().getCanonicalType().getUnqualifiedType();
        const auto ca = carried(a), cb = carried(b);
        if (ca || cb) {
            // Containers of one template, element by element.
            if (!ca || !cb || a->getAsCXXRecordDecl()->getName() != b->getAsCXXRecordDecl()->getName()) return false;
            a = ca->getUnqualifiedType();
            b = cb->getUnqualifiedType();
            continue;
        }
        // Arrays count as pointers, so an array of double matches a double pointer. Different
        // depths fail: a pointer to a double pointer and a double pointer agree for one layer,
        // then a pointer meets a double.
        const bool pa = a->isPointerType() || a->isArrayType(), pb = b->isPointerType() || b->isArrayType();
        if (pa != pb) return false;
        // At the bottom both must be the same floating-point type: float against double is false,
        // and so is int against int.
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
