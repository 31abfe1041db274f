// Expressions followed back to the declarations whose types they carry.
#include "scanner.h"

namespace annotate {

using namespace clang;

// The node whose type an expression of pointer, reference or array type
// (or an lvalue, for &) carries; a fixed node when it cannot be followed.
int Scanner::origin(const Expr *e) {
    if (!e) return kNone;
    e = e->IgnoreParens();
    if (const auto *c = dyn_cast<ImplicitCastExpr>(e)) {
        // The casts followed here leave the floating-point type underneath unchanged, so the node
        // is the operand's. Others, such as a null pointer constant turned into a pointer, carry
        // no declaration's type.
        switch (c->getCastKind()) {
        case CK_LValueToRValue:
        case CK_NoOp:
        case CK_ArrayToPointerDecay:
        case CK_UncheckedDerivedToBase:
        case CK_DerivedToBase: return origin(c->getSubExpr());
        // In C a void pointer converts implicitly, as in `double *p = malloc(n)`. The operand then
        // has no floating-point type to follow, so allocation_size is asked instead.
        case CK_BitCast:
            if (indirect_fp(c->getSubExpr()->getType())) return origin(c->getSubExpr());
            return allocation_size(c->getSubExpr());
        default: return kNone;
        }
    }
    if (const auto *w = dyn_cast<ExprWithCleanups>(e)) return origin(w->getSubExpr());
    if (const auto *m = dyn_cast<MaterializeTemporaryExpr>(e)) return origin(m->getSubExpr());
    if (const auto *b = dyn_cast<CXXBindTemporaryExpr>(e)) return origin(b->getSubExpr());
    if (const auto *r = dyn_cast<DeclRefExpr>(e)) {
        if (const auto *d = dyn_cast<DeclaratorDecl>(r->getDecl()); d && !isa<FunctionDecl>(d)) return decl_node(d);
        return kNone;
    }
    if (const auto *m = dyn_cast<MemberExpr>(e)) {
        if (const auto *d = dyn_cast<DeclaratorDecl>(m->getMemberDecl()); d && !isa<FunctionDecl>(d)) {
            // A field of a class template's instance, of its template argument: the object's.
            if (const auto *spec = dyn_cast<ClassTemplateSpecializationDecl>(d->getDeclContext());
                spec && carried_argument(spec) && isa<FieldDecl>(d))
                for (const FieldDecl *f : spec->getSpecializedTemplate()->getTemplatedDecl()->fields())
                    if (f->getName() == d->getName() && f->getType()->isDependentType()) return origin(m->getBase());
            return decl_node(d);
        }
        return kNone;
    }
    // Subscript, dereference and address keep the node, as one node serves a declaration at all
    // its levels: `&x[3]` goes to x[3], then to its base x, and ends in decl_node(x).
    if (const auto *a = dyn_cast<ArraySubscriptExpr>(e)) return origin(a->getBase());
    if (const auto *u = dyn_cast<UnaryOperator>(e)) {
        switch (u->getOpcode()) {
        case UO_Deref:
        case UO_AddrOf:
        case UO_PreInc:
        case UO_PreDec:
        case UO_PostInc:
        case UO_PostDec: return origin(u->getSubExpr());
        default: return kNone;
        }
    }
    if (const auto *b = dyn_cast<BinaryOperator>(e)) {
        if (b->isAssignmentOp()) return origin(b->getLHS());
        if (b->getOpcode() == BO_Comma) return origin(b->getRHS());
        // In pointer arithmetic the pointer may stand on either side: `p + n` follows the left
        // operand and `n + p` the right.
        if (b->isAdditiveOp())
            return indirect_fp(b->getLHS()->getType()) ? origin(b->getLHS()) : origin(b->getRHS());
        return kNone;
    }
    if (const auto *c = dyn_cast<ConditionalOperator>(e)) return origin(c->getTrueExpr());
    if (const auto *c = dyn_cast<ExplicitCastExpr>(e)) return indirect_fp(c->getType()) ? cast_node(c) : kNone;
    if (const auto *n = dyn_cast<CXXNewExpr>(e)) return new_node(n);
    if (const auto *c = dyn_cast<CXXConstructExpr>(e)) return construct_origin(c);
    if (const auto *call = dyn_cast<CallExpr>(e)) {
        // The declared return type is tested because the type of a call drops a reference: for
        // `double &at(int)` the call expression itself is a double.
        if (!indirect_fp(call->getCallReturnType(ctx_))) return kNone;
        if (const auto node = template_result(call)) return *node;
        if (const FunctionDecl *f = call->getDirectCallee()) return return_node(f);
        return model_.fixed("returned through a function pointer at " + where(call->getBeginLoc()));
    }
    // Returning kNone for a form not handled above would leave out a tie without notice. An
    // expression that may carry a floating-point type therefore gives a fixed node, with the clang
    // class and the place as its reason.
    if (!(indirect_fp(e->getType()) || (e->isLValue() && has_fp(e->getType()))) || e->isTypeDependent())
        return kNone;
    return model_.fixed(std::string("an expression the annotator does not follow (") + e->getStmtClassName() +
                        ") at " + where(e->getBeginLoc()));
}

// The nodes that decide the floating-point type of a value.
void Scanner::value_nodes(const Expr *e, std::vector<int> &out) {
    if (!e) return;
    e = e->IgnoreParens();
    if (const auto *c = dyn_cast<ImplicitCastExpr>(e)) {
        // A conversion between floating-point types ends the search, since the operand's type then
        // does not decide the result's. In `f * d`, with f float and d double, f is wrapped in
        // such a conversion and passed over, and d's node alone is collected.
        if (c->getCastKind() == CK_LValueToRValue || c->getCastKind() == CK_NoOp) value_nodes(c->getSubExpr(), out);
        return;
    }
    if (const auto *w = dyn_cast<ExprWithCleanups>(e)) return value_nodes(w->getSubExpr(), out);
    if (const auto *m = dyn_cast<MaterializeTemporaryExpr>(e)) return value_nodes(m->getSubExpr(), out);
    if (isa<DeclRefExpr>(e) || isa<MemberExpr>(e) || isa<ArraySubscriptExpr>(e)) {
        if (const int n = origin(e); n >= 0) out.push_back(n);
        return;
    }
    if (const auto *u = dyn_cast<UnaryOperator>(e)) {
        // The value of `*p` has its type from p's node. Sign changes and increments pass on their
        // operand's type; `&` gives an address and `!` a truth value, so neither adds a node.
        if (u->getOpcode() == UO_Deref) {
            if (const int n = origin(u->getSubExpr()); n >= 0) out.push_back(n);
        } else if (u->getOpcode() != UO_AddrOf && u->getOpcode() != UO_LNot) {
            value_nodes(u->getSubExpr(), out);
        }
        return;
    }
    if (const auto *b = dyn_cast<BinaryOperator>(e)) {
        if (b->isAssignmentOp()) return value_nodes(b->getLHS(), out);
        if (b->getOpcode() == BO_Comma) return value_nodes(b->getRHS(), out);
        // Comparisons and logical operators add nothing, because their result is a truth value
        // whatever the operands' types.
        if (b->isMultiplicativeOp() || b->isAdditiveOp()) {
            value_nodes(b->getLHS(), out);
            value_nodes(b->getRHS(), out);
        }
        return;
    }
    if (const auto *c = dyn_cast<ConditionalOperator>(e)) {
        value_nodes(c->getTrueExpr(), out);
        value_nodes(c->getFalseExpr(), out);
        return;
    }
    if (const auto *call = dyn_cast<CallExpr>(e)) {
        const FunctionDecl *f = call->getDirectCallee();
        if (fp_name(call->getType()))
            if (const auto node = template_result(call)) {
                if (*node >= 0) out.push_back(*node);
                return;
            }
        if (f && follows_argument(f)) {
            for (const Expr *arg : call->arguments()) value_nodes(arg, out);
        } else if (fp_name(call->getType())) {
            const int n = f ? return_node(f) : kNone;
            if (n >= 0) out.push_back(n);
        }
    }
}

// e must not be null: value_nodes accepts null, but the type test after it does not. Both searches
// are needed, since value_nodes stops at a conversion such as array decay while origin goes
// through it.
void Scanner::fix_expression(const Expr *e, const std::string &why) {
    std::vector<int> nodes;
    value_nodes(e, nodes);
    for (int n : nodes) fix(n, why);
    if (indirect_fp(e->getType()) || (e->isLValue() && has_fp(e->getType()))) fix(origin(e), why);
}

// Every variable, field and result an expression names.
void Scanner::fix_referenced(const Stmt *s, const std::string &why) {
    if (!s) return;
    if (const auto *r = dyn_cast<DeclRefExpr>(s)) {
        if (const auto *d = dyn_cast<DeclaratorDecl>(r->getDecl()); d && !isa<FunctionDecl>(d)) fix(decl_node(d), why);
    } else if (const auto *m = dyn_cast<MemberExpr>(s)) {
        if (const auto *d = dyn_cast<DeclaratorDecl>(m->getMemberDecl()); d && !isa<FunctionDecl>(d))
            fix(decl_node(d), why);
    } else if (const auto *c = dyn_cast<CallExpr>(s)) {
        if (const FunctionDecl *f = c->getDirectCallee()) fix(return_node(f), why);
    }
    // Children can be null, hence the test at the top. Subscripts and arguments are reached too:
    // in `a[i] = f(b)` the walk visits a, i, f's result and b.
    for (const Stmt *child : s->children()) fix_referenced(child, why);
}

}  // namespace annotate
