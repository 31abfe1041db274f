// Functions by declaration: the name a function shares across translation
// units tells its overloads apart, and overloads told apart only by
// floating-point parameter types, or by a floating-point parameter against
// an integer one (add(key, double), add(key, int)), keep those types, so
// that no assignment makes two of them one function or a call ambiguous.
#include "scanner.h"

#include <clang/AST/PrettyPrinter.h>

#include <llvm/Support/raw_ostream.h>

#include <set>

namespace annotate {

using namespace clang;

namespace {

// The same type once float, double and long double are one type: what two
// parameter types become when their floating-point types are assigned alike.
bool alike_but_fp(QualType a, QualType b) {
    a = a.getCanonicalType();
    b = b.getCanonicalType();
    if (a.getLocalQualifiers() != b.getLocalQualifiers()) return false;
    if (fp_name(a) && fp_name(b)) return true;
    if (a->getTypeClass() != b->getTypeClass()) return false;
    if (const auto *pa = a->getAs<PointerType>()) return alike_but_fp(pa->getPointeeType(), b->getAs<PointerType>()->getPointeeType());
    if (const auto *ra = a->getAs<ReferenceType>())
        return alike_but_fp(ra->getPointeeType(), b->getAs<ReferenceType>()->getPointeeType());
    if (const auto *ca = dyn_cast<ConstantArrayType>(a.getTypePtr())) {
        const auto *cb = cast<ConstantArrayType>(b.getTypePtr());
        return ca->getSize() == cb->getSize() && alike_but_fp(ca->getElementType(), cb->getElementType());
    }
    return a == b;
}

// A floating-point type by value against an integer or enumeration: a
// lowered float parameter ties with the integer one for a double argument.
bool fp_against_integer(QualType a, QualType b) {
    a = a.getCanonicalType().getUnqualifiedType();
    b = b.getCanonicalType().getUnqualifiedType();
    return (fp_name(a) && b->isIntegralOrEnumerationType()) || (fp_name(b) && a->isIntegralOrEnumerationType());
}

const FunctionProtoType *prototype(const FunctionDecl *f) { return f->getType()->getAs<FunctionProtoType>(); }

// The parameters at which `g` differs from `f` when `g` is an overload of
// `f` told apart from it only by floating-point types (or one of them
// against an integer); none otherwise.
std::vector<unsigned> told_apart(const FunctionDecl *f, const FunctionDecl *g) {
    const FunctionProtoType *pf = prototype(f), *pg = prototype(g);
    if (!pf || !pg || g->getCanonicalDecl() == f->getCanonicalDecl() || g->getDescribedFunctionTemplate() ||
        pf->getNumParams() != pg->getNumParams() || pf->isVariadic() != pg->isVariadic() ||
        pf->getMethodQuals() != pg->getMethodQuals() || pf->getRefQualifier() != pg->getRefQualifier())
        return {};
    std::vector<unsigned> apart;
    for (unsigned i = 0; i < pf->getNumParams(); ++i) {
        const QualType a = pf->getParamType(i), b = pg->getParamType(i);
        if (a.getCanonicalType() == b.getCanonicalType()) continue;
        if (!alike_but_fp(a, b) && !fp_against_integer(a, b)) return {};
        apart.push_back(i);
    }
    return apart;
}

// The other functions of f's name in its scope (overloads, not templates).
std::vector<const FunctionDecl *> overloads_of(const FunctionDecl *f) {
    std::vector<const FunctionDecl *> out;
    if (!f->getDeclName() || f->getDescribedFunctionTemplate() || f->isTemplateInstantiation()) return out;
    for (const NamedDecl *d : f->getDeclContext()->getRedeclContext()->lookup(f->getDeclName()))
        if (const auto *g = dyn_cast<FunctionDecl>(d->getUnderlyingDecl());
            g && g->getCanonicalDecl() != f->getCanonicalDecl())
            out.push_back(g);
    return out;
}

}  // namespace

std::string Scanner::function_key(const FunctionDecl *f) {
    std::string key = "function " + f->getQualifiedNameAsString();
    if (!ctx_.getLangOpts().CPlusPlus || f->isExternC()) return key + "/" + std::to_string(f->getNumParams());
    llvm::raw_string_ostream os(key);
    const PrintingPolicy policy = ctx_.getPrintingPolicy();
    if (const TemplateArgumentList *args = f->getTemplateSpecializationArgs())
        printTemplateArgumentList(os, args->asArray(), policy);
    os << "(";
    if (const FunctionProtoType *p = prototype(f)) {
        for (unsigned i = 0; i < p->getNumParams(); ++i)
            os << (i ? ", " : "") << p->getParamType(i).getCanonicalType().getAsString(policy);
        os << ")";
        if (!p->getMethodQuals().empty()) os << " " << p->getMethodQuals().getAsString(policy);
        if (p->getRefQualifier() == RQ_LValue) os << " &";
        if (p->getRefQualifier() == RQ_RValue) os << " &&";
    } else {
        os << ")";
    }
    return os.str();
}

void Scanner::keep_overloads_apart(const FunctionDecl *f) {
    if (!ctx_.getLangOpts().CPlusPlus) return;
    for (const FunctionDecl *g : overloads_of(f)) {
        const std::vector<unsigned> apart = told_apart(f, g);
        if (apart.empty()) continue;
        // Named by their first declarations in source order, so that every
        // declaration of the two gives one reason.
        const FunctionDecl *a = f->getCanonicalDecl(), *b = g->getCanonicalDecl();
        if (sm_.isBeforeInTranslationUnit(b->getLocation(), a->getLocation())) std::swap(a, b);
        const std::string why = "it tells the overloads of " + f->getNameAsString() + " at " +
                                where(a->getLocation()) + " and " + where(b->getLocation()) + " apart";
        for (unsigned i : apart) {
            fix(decl_node(f->getParamDecl(i)), why);
            fix(decl_node(g->getParamDecl(i)), why);
        }
    }
}

std::optional<TypeName> Scanner::overload_pin(const FunctionDecl *f, unsigned i) {
    if (!given(f) || !ctx_.getLangOpts().CPlusPlus || i >= f->getNumParams()) return std::nullopt;
    const QualType t = f->getParamDecl(i)->getType();
    if (t->isReferenceType() && !t.getNonReferenceType().isConstQualified()) return std::nullopt;
    const auto type = fp_name(t.getNonReferenceType());
    if (!type) return std::nullopt;
    bool pinned = false;
    std::set<TypeName> family{*type};  // the types of overloads told apart by parameter i alone
    for (const FunctionDecl *g : overloads_of(f)) {
        const std::vector<unsigned> apart = told_apart(f, g);
        if (std::find(apart.begin(), apart.end(), i) == apart.end()) continue;
        pinned = true;
        if (apart.size() == 1)
            if (const auto other = fp_name(g->getParamDecl(i)->getType().getNonReferenceType())) family.insert(*other);
    }
    // One overload for each of float, double and long double, as <cmath>
    // has (SQRT(real4), SQRT(real8), SQRT(real10)): every floating-point
    // argument matches one exactly, so the call follows its argument as a
    // call of <cmath> does, and a lowered argument calls the lower one.
    if (family.size() == 3) return std::nullopt;
    return pinned ? type : std::nullopt;
}

}  // namespace annotate
