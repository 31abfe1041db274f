// Declarations: the node each variable, parameter, field, typedef and
// function result takes from its written type, and what its initialiser ties.
#include "scanner.h"

#include <clang/Lex/Lexer.h>

namespace annotate {

using namespace clang;

// Parameters are left to function_nodes, which takes them together with their function's other
// declarations. Returning true keeps the traversal going, for skipped declarations as well.
bool Scanner::VisitVarDecl(VarDecl *v) {
    if (v->isImplicit() || !given(v) || isa<ParmVarDecl>(v)) return true;
    const int node = decl_node(v);
    // `double x{y}` has list style and arrives as braced. `double x = {y}` does not, but its value
    // is an InitListExpr whose element init_flow passes on as braced, so both forms end in the
    // narrowing rule.
    if (const Expr *init = v->getInit())
        init_flow(node, v->getType(), init, v->getInitStyle() == VarDecl::ListInit, v->getLocation());
    return true;
}

bool Scanner::VisitFieldDecl(FieldDecl *f) {
    if (f->isImplicit() || !given(f)) return true;
    const int node = decl_node(f);
    if (const Expr *init = f->getInClassInitializer())
        init_flow(node, f->getType(), init, isa<InitListExpr>(init), f->getLocation());
    return true;
}

// A typedef that goes by typedef gets its node even when no declaration uses it. One whose
// declarations are separate quantities must not go through typedef_node here, which would make a
// fixed node for it before anything needs one; for it the raw position where its underlying type
// begins is recorded instead.
bool Scanner::VisitTypedefNameDecl(TypedefNameDecl *t) {
    if (given(t) && !per_declaration(t)) typedef_node(t);
    if (given(t) && per_declaration(t))
        macro_typedefs_.insert(t->getTypeSourceInfo()->getTypeLoc().getUnqualifiedLoc().getBeginLoc().getRawEncoding());
    return true;
}

bool Scanner::VisitFunctionDecl(FunctionDecl *f) {
    if (f->isImplicit() || !given(f)) return true;
    function_nodes(f);
    if (const auto *ctor = dyn_cast<CXXConstructorDecl>(f))
        for (const CXXCtorInitializer *init : ctor->inits()) {
            // Base and delegating initialisers name no field, so getMember() would give null for
            // them. Initialisers the compiler adds are not written; a default member initialiser
            // among them is already followed in VisitFieldDecl.
            if (!init->isMemberInitializer() || !init->isWritten()) continue;
            const FieldDecl *field = init->getMember();
            // The initialiser keeps one position for its opening bracket, whether `x(y)` or
            // `x{y}`, so the character in the source tells them apart. Without a valid position,
            // or inside a macro, it counts as not braced.
            const bool braced = init->getLParenLoc().isValid() && !init->getLParenLoc().isMacroID() &&
                                *sm_.getCharacterData(init->getLParenLoc()) == '{';
            init_flow(decl_node(field), field->getType(), init->getInit(), braced, init->getSourceLocation());
        }
    return true;
}

bool Scanner::VisitCXXNewExpr(CXXNewExpr *e) {
    if (given(e->getBeginLoc())) new_node(e);
    return true;
}

// The node of the floating-point type a written type ends in, kNone
// when it has none, kFollows when it is deduced.
int Scanner::type_node(TypeLoc tl, bool for_sizeof) {
    bool qualified = false;  // a name written with its scope, Domain::Real_t
    // Each turn strips the qualifiers first, because const may stand at any level, and then one
    // layer of the declarator. `const double *a[3]` goes from the array to its pointer element,
    // then to the pointee const double, and stops at the builtin double. All these layers thus
    // share the node of the type at the bottom.
    for (;;) {
        tl = tl.getUnqualifiedLoc();
        if (auto p = tl.getAs<PointerTypeLoc>()) tl = p.getPointeeLoc();
        else if (auto r = tl.getAs<ReferenceTypeLoc>()) tl = r.getPointeeLoc();
        else if (auto a = tl.getAs<ArrayTypeLoc>()) tl = a.getElementLoc();
        else if (auto pa = tl.getAs<ParenTypeLoc>()) tl = pa.getInnerLoc();
        else if (auto at = tl.getAs<AttributedTypeLoc>()) tl = at.getModifiedLoc();
        else if (auto mq = tl.getAs<MacroQualifiedTypeLoc>()) tl = mq.getInnerLoc();
        else if (auto el = tl.getAs<ElaboratedTypeLoc>()) {
            qualified |= bool(el.getQualifierLoc());
            tl = el.getNamedTypeLoc();
        }
        else break;
    }
    const QualType t = tl.getType();
    // A dependent type has no floating-point type until it is instantiated, so it has no node. A
    // deduced type has no spelling to rewrite: kFollows hands the choice to the caller. decl_node
    // then looks at the initialiser, while return_node and new_node turn it into kNone.
    if (t->isDependentType() || t->getAs<AutoType>() || isa<DecltypeType>(t.getTypePtr()) ||
        isa<TypeOfExprType>(t.getTypePtr()) || isa<TypeOfType>(t.getTypePtr()))
        return t->isDependentType() ? kNone : kFollows;
    const auto type = fp_name(t);
    if (auto td = tl.getAs<TypedefTypeLoc>()) {
        // A typedef of a pointer or an array ties what is spelled with it too.
        if (!has_fp(tl.getType())) return kNone;
        // A spelling of the declaration's own is tried first. A scoped name, or a spelling that
        // cannot be rewritten, falls through to typedef_node, which for such a typedef gives a
        // fixed node.
        if (!qualified && per_declaration(td.getTypedefNameDecl()))
            if (const int node = typedef_spelling(td, for_sizeof); node != kNone) return node;
        return typedef_node(td.getTypedefNameDecl());
    }
    if (auto ts = tl.getAs<TemplateSpecializationTypeLoc>()) return element_node(ts, for_sizeof);
    if (!type) return kNone;
    if (tl.getAs<SubstTemplateTypeParmTypeLoc>()) return model_.fixed("its type is a template argument");
    auto b = tl.getAs<BuiltinTypeLoc>();
    if (!b) return model_.fixed("its type is written in a form the annotator does not rewrite");
    const SourceRange r = b.getLocalSourceRange();
    if (r.getBegin().isMacroID() || r.getEnd().isMacroID()) {
        if (const int node = macro_spelling(r, *type, for_sizeof); node != kNone) return node;
        return model_.fixed("its type is spelled by a macro, at " + where(r.getBegin()));
    }
    const auto begin = place_of(r.getBegin()), end = place_of(r.getEnd());
    if (!begin || !end || begin->file != end->file)
        return model_.fixed("its type is spelled outside the annotated files, at " + where(r.getBegin()));
    // r.getEnd() is the start of the last token, so that token's length is added. For `long
    // double` beginning at offset 10, the last token is at 15 and measures 6, which gives 15 + 6 -
    // 10 = 11.
    const unsigned length = end->offset + Lexer::MeasureTokenLength(r.getEnd(), sm_, ctx_.getLangOpts()) - begin->offset;
    const std::string text(sm_.getCharacterData(r.getBegin()), length);
    // Runs of blanks, tabs and newlines shrink to one space before the comparison, so `long`, two
    // tabs and `double` still match `long double`. A comment between the words stays in the text,
    // fails to match and fixes the node. The edit keeps the untouched text as its original.
    std::string words;
    for (char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n') || (!words.empty() && words.back() != ' ')) words += c == '\t' || c == '\n' ? ' ' : c;
    if (words != *type)
        return model_.fixed("its type is spelled '" + text + "', which the annotator does not rewrite");
    const int node = model_.spelling(*begin, length, *type, for_sizeof);
    GroupEdit e;
    e.kind = GroupEdit::Kind::type;
    e.at = *begin;
    e.length = length;
    e.original = text;
    e.type = *type;
    e.nodes = {node};
    // The map takes a copy before the edit is moved away. declarator_type looks it up by node to
    // build the edits that split later declarators off the same specifier.
    spellings_[node] = e;
    model_.add_edit(std::move(e));
    return node;
}

// A typedef of a plain floating type gives each declaration spelled with it a
// quantity of its own, unless the quantities go by typedef.
bool Scanner::per_declaration(const TypedefNameDecl *t) {
    return !options_.by_typedef && given(t) && fp_name(t->getUnderlyingType()).has_value();
}

// The typedef's name where a declaration spells it, rewritten to
// COVTUNE_T(name, Real_t): the typedef's own text is the default.
int Scanner::typedef_spelling(TypedefTypeLoc tl, bool for_sizeof) {
    const SourceLocation loc = tl.getNameLoc();
    const auto at = place_of(loc);
    if (!at) return kNone;
    const unsigned length = Lexer::MeasureTokenLength(loc, sm_, ctx_.getLangOpts());
    const std::string text(sm_.getCharacterData(loc), length);
    if (text != tl.getTypedefNameDecl()->getName()) return kNone;
    // The dereference relies on the caller: type_node comes here only after per_declaration() has
    // found a floating-point name for the typedef's underlying type.
    const TypeName type = *fp_name(tl.getType());
    const int node = model_.spelling(*at, length, type, for_sizeof);
    GroupEdit e;
    e.kind = GroupEdit::Kind::type;
    e.at = *at;
    e.length = length;
    e.original = text;
    e.type = type;
    e.spelled = text;
    e.nodes = {node};
    spellings_[node] = e;
    model_.add_edit(std::move(e));
    return node;
}

int Scanner::typedef_node(const TypedefNameDecl *t) {
    if (auto it = typedefs_.find(t); it != typedefs_.end()) return it->second;
    // A lookup that comes back to this typedef while its node is being worked out finds kNone and
    // ends there.
    typedefs_[t] = kNone;
    int node = kNone;
    if (!has_fp(t->getUnderlyingType())) node = kNone;
    else if (per_declaration(t))
        // Its declarations are quantities of their own, which assume the
        // typedef's type: the typedef stays as it is, and so does whatever
        // is spelled with it where a quantity cannot be written.
        node = model_.fixed("its type is spelled with the typedef " + t->getNameAsString() +
                            " in a form the annotator does not rewrite (a scope or a macro)");
    else if (!given(t))
        node = model_.fixed("its type " + t->getNameAsString() + " is declared outside the annotated files (" +
                            file_of(t) + ")");
    else {
        // A typedef written in terms of another takes that one's node. With `typedef double *Row;
        // typedef Row Rows[4];`, type_node peels the array off Rows, meets Row and returns its
        // node, so both names become members of one quantity.
        node = type_node(t->getTypeSourceInfo()->getTypeLoc(), false);
        if (const auto at = place_of(t->getLocation()))
            model_.add_member(node, located(Member{t->getNameAsString(), scope_of(t), "typedef", *at,
                                                   fp_name(innermost(t->getUnderlyingType())).value_or(""), {}, {}, {}},
                                            t->getDeclContext(), ctx_.getTypedefType(t)));
    }
    typedefs_[t] = node;
    return node;
}

// The node of a variable, parameter or field.
int Scanner::decl_node(const DeclaratorDecl *d) {
    if (!d) return kNone;
    if (auto it = decls_.find(d); it != decls_.end()) return it->second;
    decls_[d] = kNone;  // a declaration whose type follows itself follows nothing
    int node = kNone;
    const std::string what = d->getNameAsString().empty() ? std::string("an unnamed declaration")
                                                          : d->getNameAsString();
    if (!has_fp(d->getType())) node = kNone;
    else if (!given(d))
        node = model_.fixed(what + " is declared outside the annotated files (" + file_of(d) + ")");
    else if (!d->getTypeSourceInfo())
        node = model_.fixed(what + " has no written type");
    else {
        node = declarator_type(d);
        // `auto p = &x;` has no floating-point spelling, so p takes x's node: a change of x's type
        // changes p's with it. `auto s = x;` with a plain value stays without a node, as does a
        // deduced type with no initialiser.
        if (node == kFollows) {
            node = kNone;
            if (const auto *v = dyn_cast<VarDecl>(d); v && v->getInit() && indirect_fp(v->getType()))
                node = origin(v->getInit());
        }
        const auto at = place_of(sm_.getExpansionLoc(d->getLocation()));
        const auto *p = dyn_cast<ParmVarDecl>(d);
        if (at && node >= 0 && !d->isImplicit()) {
            std::string name = d->getNameAsString();
            if (name.empty() && p) name = "param" + std::to_string(p->getFunctionScopeIndex() + 1);
            const char *role = isa<FieldDecl>(d) ? "field" : p ? "parameter" : "variable";
            model_.add_member(node, located(Member{name, scope_of(d), role, *at,
                                                   fp_name(innermost(d->getType())).value_or(""), {}, {}, {}},
                                            d->getDeclContext(), d->getType()));
        }
        if (const auto kept = kept_by_comment(d->getBeginLoc(), d->getLocation()))
            fix(node, "kept by a comment at " + *kept);
        // Union members share their storage, so changing the width of one would change what is
        // read through the others.
        if (const auto *f = dyn_cast<FieldDecl>(d); f && f->getParent()->isUnion())
            fix(node, "a member of a union");
        // The definition and the extern declarations of a global must keep one type even when they
        // sit in different translation units, so their nodes are shared under a key made of the
        // qualified name. A tentative definition in C counts as defined too, since it is not
        // DeclarationOnly.
        if (const auto *v = dyn_cast<VarDecl>(d);
            v && !p && v->hasExternalFormalLinkage() && v->isFileVarDecl() && node >= 0) {
            const std::string key = "variable " + v->getQualifiedNameAsString();
            share(node, key, "one global variable " + what + ", declared in several places");
            shared_.external[key].push_back(model_.shared_name(key));
            if (v->isThisDeclarationADefinition() != VarDecl::DeclarationOnly) shared_.defined.insert(key);
        }
    }
    decls_[d] = node;
    return node;
}

int Scanner::return_node(const FunctionDecl *f) {
    if (!f) return kNone;
    if (auto it = returns_.find(f); it != returns_.end()) return it->second;
    returns_[f] = kNone;
    int node = kNone;
    if (!has_fp(f->getReturnType())) node = kNone;
    else if (!given(f))
        node = model_.fixed("the result of " + f->getNameAsString() + ", declared outside the annotated files (" +
                            file_of(f) + ")");
    else if (FunctionTypeLoc ftl = f->getFunctionTypeLoc(); !ftl)
        node = model_.fixed("the result of " + f->getNameAsString() + " has no written type");
    else {
        node = type_node(ftl.getReturnLoc(), false);
        if (node == kFollows) node = kNone;
        if (const auto kept = kept_by_comment(f->getBeginLoc(), f->getLocation()))
            fix(node, "kept by a comment at " + *kept);
        if (const auto at = place_of(sm_.getExpansionLoc(f->getLocation())); at && node >= 0) {
            std::string scope;
            if (const auto *m = dyn_cast<CXXMethodDecl>(f)) scope = m->getParent()->getNameAsString();
            model_.add_member(node, located(Member{f->getNameAsString(), scope, "return", *at,
                                                   fp_name(innermost(f->getReturnType())).value_or(""), {}, {}, {}},
                                            f, f->getReturnType()));
        }
    }
    returns_[f] = node;
    return node;
}

// A function's parameters and result, one with every other declaration
// of it (in this unit, across units by name, and the methods it overrides).
void Scanner::function_nodes(const FunctionDecl *f) {
    const int ret = return_node(f);
    std::vector<int> params;
    for (const ParmVarDecl *p : f->parameters()) params.push_back(decl_node(p));
    const std::string name = f->getNameAsString();
    keep_overloads_apart(f);
    for (const FunctionDecl *r : f->redecls()) {
        // The list contains f itself. The counts can differ in C, where `double f();` declares no
        // parameters, and getParamDecl(i) below would then run past the end.
        if (r == f || r->getNumParams() != f->getNumParams()) continue;
        const std::string why = name + " is declared again at " + where(r->getLocation());
        tie(ret, return_node(r), why);
        for (unsigned i = 0; i < f->getNumParams(); ++i) tie(params[i], decl_node(r->getParamDecl(i)), why);
    }
    // An overrider whose parameter types differ from the base method's no longer overrides it, so
    // the two must change together.
    if (const auto *m = dyn_cast<CXXMethodDecl>(f))
        for (const CXXMethodDecl *o : m->overridden_methods()) {
            const std::string why = name + " overrides " + o->getQualifiedNameAsString();
            tie(ret, return_node(o), why);
            for (unsigned i = 0; i < f->getNumParams() && i < o->getNumParams(); ++i)
                tie(params[i], decl_node(o->getParamDecl(i)), why);
        }
    if (f->hasExternalFormalLinkage() && !f->isMain() && !f->getDeclContext()->isDependentContext()) {
        const std::string key = function_key(f);
        const std::string why = "one function " + name + " across the annotated files";
        auto &shared = shared_.external[key];
        if (ret >= 0) shared.push_back(share(ret, key + "#result", why));
        // The suffix is the parameter's position, not a running count of nodes. For `double
        // sum(int n, double *x)`, n has no node, so the suffixes shared are `#result` and `#1`.
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i] >= 0) shared.push_back(share(params[i], key + "#" + std::to_string(i), why));
        if (f->doesThisDeclarationHaveABody()) shared_.defined.insert(key);
    }
}

int Scanner::new_node(const CXXNewExpr *e) {
    if (auto it = news_.find(e); it != news_.end()) return it->second;
    int node = kNone;
    if (e->getAllocatedTypeSourceInfo() && has_fp(e->getAllocatedType()))
        node = type_node(e->getAllocatedTypeSourceInfo()->getTypeLoc(), false);
    if (node == kFollows) node = kNone;
    // functions_ may be empty, as for a `new` in a global's initialiser; the member then has an
    // empty scope.
    if (const auto at = place_of(sm_.getExpansionLoc(e->getBeginLoc())); at && node >= 0)
        model_.add_member(node, located(Member{"new", functions_.empty() ? "" : functions_.back()->getNameAsString(),
                                               "new", *at, fp_name(innermost(e->getAllocatedType())).value_or(""), {}, {}, {}},
                                        functions_.empty() ? nullptr : functions_.back(), e->getAllocatedType()));
    news_[e] = node;
    return node;
}

// What an initialiser gives a declaration of type `to`.
void Scanner::init_flow(int to_node, QualType to, const Expr *init, bool braced, SourceLocation at) {
    if (!init) return;
    if (const auto *w = dyn_cast<ExprWithCleanups>(init)) init = w->getSubExpr();
    if (const auto *list = dyn_cast<InitListExpr>(init->IgnoreParens())) {
        const QualType t = to.getCanonicalType();
        if (const auto *a = dyn_cast<ArrayType>(t.getTypePtr())) {
            // Elements carry the array's own node at each depth. In C++, `double a[2] = {x, y}`
            // comes back here once for x and once for y, both as braced, and ties a to both.
            for (const Expr *e : list->inits()) init_flow(to_node, a->getElementType(), e, true, at);
        } else if (const auto *r = t->getAsRecordDecl()) {
            if (const FieldDecl *u = list->getInitializedFieldInUnion()) {
                if (list->getNumInits() == 1) init_flow(decl_node(u), u->getType(), list->getInit(0), true, at);
                return;
            }
            // A std::array's elements are the container's own.
            const bool container = carried(t).has_value();
            unsigned i = 0;
            for (const FieldDecl *f : r->fields()) {
                if (i >= list->getNumInits()) break;
                init_flow(container ? to_node : decl_node(f), f->getType(), list->getInit(i++), true, at);
            }
        } else if (list->getNumInits() == 1) {
            init_flow(to_node, to, list->getInit(0), true, at);
        }
        return;
    }
    // A pointer does not convert implicitly to a pointer to another floating-point type, so both
    // sides must stay one quantity, braces or not. A plain value does convert, so `double x = y`
    // ties nothing and the two can change separately.
    if (indirect_fp(to)) {
        tie(to_node, origin(init), "initialised at " + where(at));
    } else if (braced && ctx_.getLangOpts().CPlusPlus && fp_name(to)) {
        // With `double x{a * b}`, all three double, value_nodes yields the nodes of a and b, and x
        // is tied to both: if x alone became float, the braces would make the program ill-formed.
        std::vector<int> nodes;
        value_nodes(init, nodes);
        for (int n : nodes) tie(to_node, n, "initialised in braces at " + where(at) + ", where narrowing is an error");
    }
}

}  // namespace annotate
