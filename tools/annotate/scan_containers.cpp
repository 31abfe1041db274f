// Containers and templates that carry a quantity: the element type of a
// std::vector<double> (or a std::array, a valarray, a deque, a
// unique_ptr<double[]>, a class template of the program's own) is its
// template argument, rewritten as any other spelling, and what is taken
// from the container (operator[], at, data, front, begin, an iterator's
// operator*) is one type with it. A function template whose result is
// spelled with its template parameter gives the type of its explicit
// argument (Allocate<Real_t>(n)), or of the argument it is deduced from.
#include "scanner.h"

namespace annotate {

using namespace clang;

namespace {

const ClassTemplateSpecializationDecl *carrier_class(const FunctionDecl *f) {
    const auto *m = dyn_cast_or_null<CXXMethodDecl>(f);
    if (!m) return nullptr;
    const auto *d = dyn_cast<ClassTemplateSpecializationDecl>(m->getParent());
    return carried_argument(d) ? d : nullptr;
}

// The declaration a member of a template's instantiation was made from.
const FunctionDecl *pattern_of(const FunctionDecl *f) {
    const FunctionDecl *p = f ? f->getTemplateInstantiationPattern() : nullptr;
    return p && p != f ? p : nullptr;
}

const Expr *object_of(const CallExpr *call) {
    if (const auto *m = dyn_cast<CXXMemberCallExpr>(call)) return m->getImplicitObjectArgument();
    if (const auto *o = dyn_cast<CXXOperatorCallExpr>(call); o && isa_and_nonnull<CXXMethodDecl>(o->getDirectCallee()) &&
                                                            o->getNumArgs() > 0)
        return o->getArg(0);
    return nullptr;
}

}  // namespace

int Scanner::element_node(TemplateSpecializationTypeLoc ts, bool for_sizeof) {
    const QualType t = ts.getType();
    const auto *d = dyn_cast_or_null<ClassTemplateSpecializationDecl>(t->getAsCXXRecordDecl());
    if (const auto index = carried_argument(d); index && *index < ts.getNumArgs()) {
        const TemplateArgumentLoc arg = ts.getArgLoc(*index);
        if (arg.getArgument().getKind() == TemplateArgument::Type && arg.getTypeSourceInfo())
            return type_node(arg.getTypeSourceInfo()->getTypeLoc(), for_sizeof);
    }
    if (!has_fp(t)) return kNone;
    return model_.fixed("its type " + t.getAsString() + " is a template whose element the annotator does not follow");
}

bool Scanner::follows_object(const FunctionDecl *f, unsigned i) {
    const FunctionDecl *pattern = pattern_of(f);
    return carrier_class(f) && pattern && i < pattern->getNumParams() &&
           pattern->getParamDecl(i)->getType()->isDependentType();
}

std::optional<int> Scanner::template_result(const CallExpr *call) {
    const FunctionDecl *f = call->getDirectCallee();
    const FunctionDecl *pattern = pattern_of(f);
    if (!pattern || !pattern->getReturnType()->isDependentType()) return std::nullopt;
    // A container's member: what it returns is of the container's element.
    if (carrier_class(f)) {
        if (const Expr *object = object_of(call)) return origin(object);
        return std::nullopt;
    }
    if (!f->getPrimaryTemplate()) return std::nullopt;
    const auto *ref = dyn_cast_or_null<DeclRefExpr>(call->getCallee() ? call->getCallee()->IgnoreParenImpCasts()
                                                                       : nullptr);
    if (ref && ref->hasExplicitTemplateArgs()) {
        for (const TemplateArgumentLoc &arg : ref->template_arguments())
            if (arg.getArgument().getKind() == TemplateArgument::Type && arg.getTypeSourceInfo() &&
                has_fp(arg.getArgument().getAsType())) {
                const int node = type_node(arg.getTypeSourceInfo()->getTypeLoc(), false);
                return node == kFollows ? kNone : node;
            }
        return std::nullopt;
    }
    // Deduced: the result is of the first argument its parameter is deduced from.
    const unsigned first = isa<CXXOperatorCallExpr>(call) && isa<CXXMethodDecl>(f) ? 1 : 0;
    for (unsigned i = 0; i < pattern->getNumParams() && i + first < call->getNumArgs(); ++i)
        if (pattern->getParamDecl(i)->getType()->isDependentType() && has_fp(call->getArg(i + first)->getType()))
            return origin(call->getArg(i + first));
    return std::nullopt;
}

// A container's member that takes the container itself or an element by
// reference (u = next, u.swap(next)): the two are one type.
bool Scanner::VisitCXXMemberCallExpr(CXXMemberCallExpr *call) {
    tie_to_object(call);
    return true;
}
bool Scanner::VisitCXXOperatorCallExpr(CXXOperatorCallExpr *call) {
    tie_to_object(call);
    return true;
}

void Scanner::tie_to_object(const CallExpr *call) {
    const FunctionDecl *f = call->getDirectCallee();
    const Expr *object = object_of(call);
    if (!object || !carrier_class(f) || !given(call->getBeginLoc())) return;
    const unsigned first = isa<CXXOperatorCallExpr>(call) ? 1 : 0;
    for (unsigned i = 0; i < f->getNumParams() && i + first < call->getNumArgs(); ++i) {
        if (!follows_object(f, i)) continue;
        const QualType p = f->getParamDecl(i)->getType();
        const bool by_reference = p->isReferenceType() && !p.getNonReferenceType().isConstQualified();
        if (carried(p.getNonReferenceType()) || p->isPointerType() || (by_reference && has_fp(p)))
            tie(origin(object), origin(call->getArg(i + first)),
                "passed to " + f->getNameAsString() + " of its container at " + where(call->getBeginLoc()));
    }
}

// A container made from another is of its type; one made from a pointer
// (unique_ptr<double[]>(new double[n])) is of the pointer's.
int Scanner::construct_origin(const CXXConstructExpr *e) {
    const CXXConstructorDecl *ctor = e->getConstructor();
    if (ctor && ctor->isCopyOrMoveConstructor() && e->getNumArgs() >= 1) return origin(e->getArg(0));
    int node = kNone;
    if (const auto *t = dyn_cast<CXXTemporaryObjectExpr>(e); t && t->getTypeSourceInfo()) {
        node = type_node(t->getTypeSourceInfo()->getTypeLoc(), false);
        if (node == kFollows) node = kNone;
    }
    if (!ctor || !carrier_class(ctor)) return node;
    for (unsigned i = 0; i < ctor->getNumParams() && i < e->getNumArgs(); ++i) {
        const QualType p = ctor->getParamDecl(i)->getType();
        if (!follows_object(ctor, i) || !(p->isPointerType() || carried(p.getNonReferenceType()))) continue;
        const int from = origin(e->getArg(i));
        if (node == kNone) node = from;
        else tie(node, from, "its container is made from it at " + where(e->getBeginLoc()));
    }
    return node;
}

}  // namespace annotate
