// Memory by the byte: allocations take the size of what they allocate, a
// program's own allocation wrappers are read as malloc and free are, and
// memset, memcpy and memmove over a quantity's buffers, sized by its type
// or an element, keep the quantity free; only a copy that reinterprets
// bytes fixes the buffers it copies.
#include "scanner.h"

#include <functional>

namespace annotate {

using namespace clang;

namespace {

bool is_allocation(const std::string &name) {
    return name == "malloc" || name == "calloc" || name == "realloc" || name == "free";
}

bool is_void_pointer(QualType t) {
    const QualType c = t.getCanonicalType();
    return c->isPointerType() && c->getPointeeType()->isVoidType();
}

bool at_library_scope(const FunctionDecl *f) {
    const DeclContext *dc = f->getDeclContext();
    return dc->isTranslationUnit() || dc->isStdNamespace() || dc->isExternCContext();
}

// The expressions a statement tests for null (or compares): if (p), !p, p == q.
std::vector<const Expr *> tested(const Stmt *s) {
    if (const auto *i = dyn_cast<IfStmt>(s)) return {i->getCond()};
    if (const auto *w = dyn_cast<WhileStmt>(s)) return {w->getCond()};
    if (const auto *f = dyn_cast<ForStmt>(s)) return {f->getCond()};
    if (const auto *c = dyn_cast<ConditionalOperator>(s)) return {c->getCond()};
    if (const auto *u = dyn_cast<UnaryOperator>(s); u && u->getOpcode() == UO_LNot) return {u->getSubExpr()};
    if (const auto *b = dyn_cast<BinaryOperator>(s); b && (b->isEqualityOp() || b->isLogicalOp()))
        return {b->getLHS(), b->getRHS()};
    return {};
}

const ParmVarDecl *parameter_named(const Expr *e) {
    const auto *r = dyn_cast<DeclRefExpr>(e->IgnoreParenImpCasts());
    return r ? dyn_cast<ParmVarDecl>(r->getDecl()) : nullptr;
}

}  // namespace

// A function that allocates or frees as malloc and free do: the library's,
// or one of the program's own whose every return gives such a function's
// result (through a local pointer or not), or whose void * parameters go
// only to such functions and to tests against null.
bool Scanner::allocates(const FunctionDecl *f) {
    if (!f) return false;
    f = f->getCanonicalDecl();
    if (auto it = allocators_.find(f); it != allocators_.end()) return it->second;
    allocators_[f] = false;  // a wrapper that calls itself is no wrapper by that call
    bool result = false;
    const FunctionDecl *def = f->getDefinition();
    if (!given(f)) {
        result = is_allocation(f->getNameAsString()) && at_library_scope(f);
    } else if (def && def->getBody() && given(def)) {
        const bool returns_pointer = is_void_pointer(def->getReturnType());
        bool returns_allocation = returns_pointer, some_return = false, frees = false, other_use = false;
        std::map<const ParmVarDecl *, int> uses, freed;
        auto allocation = [&](const Expr *e) {
            const auto *call = dyn_cast<CallExpr>(e->IgnoreParenCasts());
            return call && call->getDirectCallee() && allocates(call->getDirectCallee());
        };
        std::function<void(const Stmt *)> walk = [&](const Stmt *s) {
            if (!s) return;
            if (const auto *r = dyn_cast<ReturnStmt>(s); r && returns_pointer) {
                some_return = true;
                const Expr *v = r->getRetValue() ? r->getRetValue()->IgnoreParenCasts() : nullptr;
                const auto *ref = v ? dyn_cast<DeclRefExpr>(v) : nullptr;
                const auto *local = ref ? dyn_cast<VarDecl>(ref->getDecl()) : nullptr;
                const bool ok = v && (allocation(v) || v->isNullPointerConstant(ctx_, Expr::NPC_ValueDependentIsNull) ||
                                      (local && local->isLocalVarDecl() && local->getInit() && allocation(local->getInit())));
                returns_allocation &= ok;
            } else if (const auto *r = dyn_cast<DeclRefExpr>(s)) {
                if (const auto *p = dyn_cast<ParmVarDecl>(r->getDecl()); p && is_void_pointer(p->getType())) ++uses[p];
            } else if (const auto *call = dyn_cast<CallExpr>(s);
                       call && call->getDirectCallee() && allocates(call->getDirectCallee())) {
                for (const Expr *arg : call->arguments())
                    if (const ParmVarDecl *p = parameter_named(arg)) {
                        ++freed[p];
                        frees = true;
                    }
            } else {
                for (const Expr *e : tested(s))
                    if (const ParmVarDecl *p = e ? parameter_named(e) : nullptr) ++freed[p];
            }
            for (const Stmt *child : s->children()) walk(child);
        };
        walk(def->getBody());
        for (const auto &[p, n] : uses) other_use |= freed[p] != n;
        result = !other_use && ((returns_allocation && some_return) || frees);
    }
    allocators_[f] = result;
    return result;
}

// The spelling inside the first sizeof(float/double/long double) of an
// allocation's arguments, or of a typedef of one, sizeof(FLOAT): it is the
// size of what the pointer points to.
int Scanner::allocation_size(const Expr *e) {
    e = e->IgnoreParenImpCasts();
    const auto *call = dyn_cast<CallExpr>(e);
    const FunctionDecl *f = call ? call->getDirectCallee() : nullptr;
    if (!f || !allocates(f)) return kNone;
    int found = kNone;
    std::function<void(const Stmt *)> look = [&](const Stmt *s) {
        if (!s || found != kNone) return;
        if (const auto *u = dyn_cast<UnaryExprOrTypeTraitExpr>(s);
            u && u->getKind() == UETT_SizeOf && u->isArgumentType() && given(u->getBeginLoc())) {
            const TypeLoc tl = u->getArgumentTypeInfo()->getTypeLoc().getUnqualifiedLoc();
            TypeLoc named = tl;
            if (auto el = tl.getAs<ElaboratedTypeLoc>()) named = el.getNamedTypeLoc();
            if ((named.getAs<BuiltinTypeLoc>() || named.getAs<TypedefTypeLoc>()) && fp_name(tl.getType()))
                found = type_node(tl, true);
            return;
        }
        for (const Stmt *child : s->children()) look(child);
    };
    for (const Expr *arg : call->arguments()) look(arg);
    return found < 0 ? kNone : found;
}

// memset(u, 0, n * sizeof(double)), memcpy(a + j, a + i, sizeof(*a)): the
// buffers are one quantity with the type in each sizeof of the size, and
// their addresses may become void *. A size without sizeof, a sizeof of
// another type, or a buffer of another type reinterprets bytes: then the
// floating-point buffers stay fixed, as any address that becomes void * is.
void Scanner::copy_bytes(const FunctionDecl *f, const std::vector<const Expr *> &args, SourceLocation at) {
    const std::string name = f->getNameAsString();
    if (given(f) || !at_library_scope(f) || args.size() != 3 ||
        !(name == "memset" || name == "memcpy" || name == "memmove"))
        return;
    const std::size_t buffers = name == "memset" ? 1 : 2;
    for (std::size_t i = 0; i < buffers; ++i) {
        const auto *c = dyn_cast<ImplicitCastExpr>(args[i]);
        if (!c || !indirect_fp(c->getSubExpr()->getType())) return;
    }
    std::vector<int> sizes;
    bool reinterprets = false;
    std::function<void(const Stmt *)> look = [&](const Stmt *s) {
        if (!s) return;
        if (const auto *u = dyn_cast<UnaryExprOrTypeTraitExpr>(s); u && u->getKind() == UETT_SizeOf) {
            if (u->isArgumentType() && fp_name(u->getArgumentType()) && given(u->getBeginLoc()))
                sizes.push_back(type_node(u->getArgumentTypeInfo()->getTypeLoc(), true));
            else if (const std::size_t had = sizes.size(); !u->isArgumentType() && has_fp(u->getArgumentExpr()->getType())) {
                value_nodes(u->getArgumentExpr(), sizes);
                reinterprets |= sizes.size() == had;  // a size of a type of its own, sizeof(1.0)
            } else {
                reinterprets = true;
            }
            return;
        }
        for (const Stmt *child : s->children()) look(child);
    };
    look(args[2]);
    if (reinterprets || sizes.empty()) return;
    const std::string why = "copied byte for byte by " + name + " at " + where(at);
    const int buffer = origin(cast<ImplicitCastExpr>(args[0])->getSubExpr());
    for (std::size_t i = 0; i < buffers; ++i) {
        allowed_casts_.insert(cast<ImplicitCastExpr>(args[i]));
        tie(buffer, origin(cast<ImplicitCastExpr>(args[i])->getSubExpr()), why);
    }
    for (int n : sizes) tie(buffer, n, "the size of the bytes of " + name + " at " + where(at));
}

}  // namespace annotate
