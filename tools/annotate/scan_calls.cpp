// Calls: arguments meet parameters, library functions keep their types,
// allocations take the size of what they allocate.
#include "scanner.h"

#include <clang/Lex/Lexer.h>

#include <map>

namespace annotate {

using namespace clang;

namespace {

// Built on the first call and shared after that. The names are the unsuffixed ones, so sqrt is
// found but sqrtf is not; follows_argument is where the set is consulted.
const std::set<std::string> &libm_names() {
    static const std::set<std::string> names{
        "acos",  "acosh", "asin",      "asinh",  "atan",      "atan2",     "atanh", "cbrt",   "ceil",   "copysign",
        "cos",   "cosh",  "erf",       "erfc",   "exp",       "exp2",      "expm1", "fabs",   "fdim",   "floor",
        "fma",   "fmax",  "fmin",      "fmod",   "hypot",     "ldexp",     "lgamma", "log",   "log10",  "log1p",
        "log2",  "logb",  "nearbyint", "nextafter", "nexttoward", "pow",   "remainder", "rint", "round", "scalbln",
        "scalbn", "sin",  "sinh",      "sqrt",   "tan",       "tanh",      "tgamma", "trunc", "abs"};
    return names;
}

}  // namespace

// Records the callee, then sends the call one of three ways: an overload still open inside a
// template goes to pass_unresolved, a call through a pointer fixes what it passes by address, and
// a call to a known function goes to pass_arguments.
bool Scanner::VisitCallExpr(CallExpr *call) {
    // VisitDeclRefExpr skips the references kept here, so a function that is merely called does
    // not count as having its address taken. That works only because the call is visited before
    // the reference inside it.
    if (const auto *ref = dyn_cast_or_null<DeclRefExpr>(call->getCallee() ? call->getCallee()->IgnoreParenImpCasts()
                                                                           : nullptr))
        callees_.insert(ref);
    if (!given(call->getBeginLoc())) return true;
    const FunctionDecl *f = call->getDirectCallee();
    if (!f) {
        if (const auto *lookup = dyn_cast_or_null<UnresolvedLookupExpr>(
                call->getCallee() ? call->getCallee()->IgnoreParenImpCasts() : nullptr)) {
            pass_unresolved(lookup, call);
            return true;
        }
        // A function pointer offers no parameter declaration to tie to, so the argument's own type
        // has to stay. Values passed by copy are left alone, since they convert at the call.
        for (const Expr *arg : call->arguments())
            if (indirect_fp(arg->getType()))
                fix(origin(arg), "passed through a function pointer at " + where(arg->getBeginLoc()));
        return true;
    }
    // For a member operator, argument 0 is the object, which has no entry in the parameter list.
    // In a[i], dropping it makes i line up with parameter 0; a free operator such as operator+(a,
    // b) keeps both arguments.
    unsigned first = 0;
    if (isa<CXXOperatorCallExpr>(call) && isa<CXXMethodDecl>(f)) first = 1;
    std::vector<const Expr *> args(call->arg_begin() + first, call->arg_end());
    const auto *ref = dyn_cast_or_null<DeclRefExpr>(call->getCallee()->IgnoreParenImpCasts());
    copy_bytes(f, args, call->getBeginLoc());
    // The set from format_arguments holds argument indices that pass_arguments must skip. They
    // index args, after the object of a member operator has been dropped.
    pass_arguments(f, args, ref && ref->hasExplicitTemplateArgs(), call->getBeginLoc(), format_arguments(f, call, args));
    return true;
}

// A call in a template that names its function but leaves the overload to
// the instantiation, cg_solve(A, b, x, ..., times): each candidate's
// parameter by address is one type with the argument passed to it, or,
// where the argument's type is the template's own, keeps its type.
void Scanner::pass_unresolved(const UnresolvedLookupExpr *lookup, const CallExpr *call) {
    const std::string at = where(call->getBeginLoc());
    for (const NamedDecl *d : lookup->decls()) {
        const FunctionDecl *f = dyn_cast<FunctionDecl>(d->getUnderlyingDecl());
        // A template among the candidates is not itself a FunctionDecl, so its parameters are read
        // from the declaration it wraps. Whatever is neither function nor template leaves f null
        // and is skipped.
        if (const auto *t = dyn_cast<FunctionTemplateDecl>(d->getUnderlyingDecl())) f = t->getTemplatedDecl();
        if (!f) continue;
        for (unsigned i = 0; i < f->getNumParams() && i < call->getNumArgs(); ++i) {
            const ParmVarDecl *p = f->getParamDecl(i);
            // Only a parameter with a concrete floating-point type behind a pointer or reference
            // matters here: a dependent one takes its type from the instantiation, and one by
            // value converts.
            if (p->getType()->isDependentType() || !indirect_fp(p->getType())) continue;
            const Expr *arg = call->getArg(i);
            if (arg->isTypeDependent())
                fix(decl_node(p), "passed a value of a template's own type at " + at);
            else if (indirect_fp(arg->getType()))
                tie(decl_node(p), origin(arg), "passed by address to " + f->getNameAsString() + " at " + at);
        }
    }
    // An argument by address that no candidate takes by address, or as the
    // template's own type, keeps its type, as one passed through a pointer does.
    for (unsigned i = 0; i < call->getNumArgs(); ++i) {
        const Expr *arg = call->getArg(i);
        if (arg->isTypeDependent() || !indirect_fp(arg->getType())) continue;
        bool met = false;
        for (const NamedDecl *d : lookup->decls()) {
            const FunctionDecl *f = dyn_cast<FunctionDecl>(d->getUnderlyingDecl());
            if (const auto *t = dyn_cast<FunctionTemplateDecl>(d->getUnderlyingDecl())) f = t->getTemplatedDecl();
            if (!f || i >= f->getNumParams()) continue;
            const QualType p = f->getParamDecl(i)->getType();
            // One candidate that could take the argument is enough. With candidates f(double *)
            // and f(int), a double * argument at index 0 counts as met; with f(int) alone it does
            // not, and its origin is fixed below.
            met |= p->isDependentType() || indirect_fp(p);
        }
        if (!met) fix(origin(arg), "passed in a template to a call the annotator cannot resolve, at " + at);
    }
}

// Constructor arguments follow the same rules as call arguments. Constructors the compiler
// declares implicitly are left out, as they have no parameters spelled in the source.
bool Scanner::VisitCXXConstructExpr(CXXConstructExpr *e) {
    const CXXConstructorDecl *ctor = e->getConstructor();
    if (!ctor || ctor->isImplicit() || !given(e->getBeginLoc())) return true;
    std::vector<const Expr *> args(e->arg_begin(), e->arg_end());
    pass_arguments(ctor, args, false, e->getBeginLoc());
    return true;
}

// A function named other than as a callee may end up in a pointer whose type spells out the whole
// signature, so its return and its parameters are all fixed.
bool Scanner::VisitDeclRefExpr(DeclRefExpr *e) {
    const auto *f = dyn_cast<FunctionDecl>(e->getDecl());
    if (!f || callees_.count(e) || !given(e->getLocation())) return true;
    const std::string why = "the address of " + f->getNameAsString() + " is taken at " + where(e->getLocation());
    // Each redeclaration spells the signature again, in a header and in a source file for
    // instance, and all of them have to keep agreeing.
    for (const FunctionDecl *r : f->redecls()) {
        fix(return_node(r), why);
        for (const ParmVarDecl *p : r->parameters()) fix(decl_node(p), why);
    }
    return true;
}

// True for a library function with a listed name, declared at global scope or in std. A function
// called exp in one of the given files does not qualify, because its parameters are spellings that
// can change.
bool Scanner::follows_argument(const FunctionDecl *f) {
    return !given(f) && libm_names().count(f->getNameAsString()) &&
           (f->getDeclContext()->isTranslationUnit() || f->getDeclContext()->isStdNamespace());
}

// Arguments meet parameters: by address they are one type; past the
// parameters of a variadic function, or read through a format string,
// they stay as they are; two arguments of one deduced template parameter
// are one type.
void Scanner::pass_arguments(const FunctionDecl *f, const std::vector<const Expr *> &args, bool explicit_template,
                             SourceLocation at, const std::set<std::size_t> &handled) {
    const std::string name = f->getNameAsString();
    const bool library = !given(f);
    // Explicit template arguments, as in f<double>(x), settle the parameter types without looking
    // at the arguments. The pattern is then left null and the arguments take the ordinary path
    // below.
    const FunctionDecl *pattern = f->getPrimaryTemplate() && !explicit_template ? f->getTemplateInstantiationPattern() : nullptr;
    // Marks conversions such as double * to void * on these arguments, so that
    // VisitImplicitCastExpr does not fix the pointer. This has to happen before the visitor
    // reaches the casts, which lie below the call.
    if (allocates(f))
        for (const Expr *arg : args)
            if (const auto *c = dyn_cast<ImplicitCastExpr>(arg)) allowed_casts_.insert(c);
    const bool c_math = library && !ctx_.getLangOpts().CPlusPlus && follows_argument(f);
    std::map<const Type *, std::vector<std::size_t>> by_parameter;  // deduced together
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Expr *arg = args[i];
        if (handled.count(i)) continue;
        if (i < f->getNumParams()) {
            const ParmVarDecl *p = f->getParamDecl(unsigned(i));
            if (pattern && i < pattern->getNumParams() && pattern->getParamDecl(unsigned(i))->getType()->isDependentType()) {
                QualType pt = pattern->getParamDecl(unsigned(i))->getType().getNonReferenceType().getUnqualifiedType();
                // References and const are stripped first, so const T & and T share one key. For
                // max(a, b) with two const T & parameters the list becomes {0, 1}; a parameter
                // such as T * is not a bare T and joins no list.
                if (pt->getAs<TemplateTypeParmType>()) by_parameter[pt.getCanonicalType().getTypePtr()].push_back(i);
                continue;  // the instantiation follows the argument
            }
            if (follows_object(f, unsigned(i))) continue;  // a container's element: tie_to_object
            if (indirect_fp(p->getType()))
                tie(decl_node(p), origin(arg), "passed by address to " + name + " at " + where(at));
            // In C a math call gets its guard here. Otherwise, where overload_pin gives a type for
            // the parameter, a floating-point argument is cast to that type in the text, whatever
            // its own type becomes.
            if (c_math) guard_math_argument(arg, p->getType());
            else if (const auto pin = overload_pin(f, unsigned(i)); pin && has_fp(arg->IgnoreParenImpCasts()->getType()))
                cast_argument(arg, *pin);
        } else if (has_fp(arg->IgnoreParenImpCasts()->getType())) {
            // No parameter declares the type expected here. The callee reads what the format or
            // its own convention says, so a double * read with %lf must go on pointing to a
            // double.
            const std::string why = f->hasAttr<FormatAttr>()
                                        ? "read or written through the format string of " + name + " at " + where(at)
                                        : "passed to the variadic function " + name + " at " + where(at);
            fix_expression(arg->IgnoreParenImpCasts(), why);
        }
    }
    for (const auto &[param, indices] : by_parameter) {
        // A parameter deduced from a single argument simply follows it, so there is nothing to
        // keep equal.
        if (indices.size() < 2) continue;
        const std::string why = "deduced as one template parameter of " + name + " at " + where(at);
        std::vector<std::vector<int>> nodes(indices.size());
        bool some_fixed_type = false;
        for (std::size_t k = 0; k < indices.size(); ++k) {
            value_nodes(args[indices[k]], nodes[k]);
            // An argument of floating-point type that yields no node has a type no edit can reach.
            // In max(x, e) with such an e, changing x to float would make T deduce as both float
            // and double, so x is fixed as well.
            some_fixed_type |= nodes[k].empty() && has_fp(args[indices[k]]->getType());
        }
        int first = kNone;
        for (const auto &list : nodes)
            for (int n : list) {
                if (first == kNone) first = n;
                // The first node found is tied to itself, then to each later one, which is enough
                // to join them all in one group.
                tie(first, n, why);
                if (some_fixed_type) fix(n, "deduced as one template parameter of " + name +
                                                " with a value of a fixed type at " + where(at));
            }
    }
}

// In C, <tgmath.h> picks a math function by its argument's type: an
// argument of another type than the function's parameter keeps the
// parameter's, so that the defaults call what the original called.
void Scanner::guard_math_argument(const Expr *arg, QualType param) {
    // Looking under the implicit casts gives the type as written, before conversion to the
    // parameter's. A float f passed to a double parameter becomes (double)(f); an argument already
    // of the parameter's type, or an integer, gets no cast.
    const Expr *inner = arg->IgnoreParenImpCasts();
    const auto from = fp_name(inner->getType()), to = fp_name(param);
    if (from && to && *from != *to) cast_argument(arg, *to);
}

bool Scanner::cast_argument(const Expr *arg, const TypeName &type) {
    const SourceLocation b = arg->getBeginLoc(), e = arg->getEndLoc();
    const auto begin = place_of(b), end = place_of(e);
    // Both ends must have a place before either edit is made, or a parenthesis would be left
    // without its partner.
    if (!begin || !end) return false;
    // The end location is where the last token starts, not where it stops. If the argument ends in
    // bc at offset 104, the token measures 2 and the closing parenthesis goes in at 106.
    const unsigned end_offset = end->offset + Lexer::MeasureTokenLength(e, sm_, ctx_.getLangOpts());
    model_.add_edit(PlainEdit{*begin, 0, "(" + type + ")(", false});
    Place after = *end;
    after.offset = end_offset;
    // Marked as coming after other insertions at the same offset, so it closes outside text
    // already inserted there.
    model_.add_edit(PlainEdit{after, 0, ")", true});
    return true;
}

}  // namespace annotate
