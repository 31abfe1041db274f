// Casts, operators, returns and literals: what ties or fixes the types of
// the values they join.
#include "scanner.h"

#include <clang/Lex/Lexer.h>

namespace annotate {

using namespace clang;

// Catches a floating-point address that silently turns into another kind of pointer or reference,
// such as double * to void *. The receiver no longer sees the element type, so the origin is
// fixed, unless pass_arguments has allowed this cast.
bool Scanner::VisitImplicitCastExpr(ImplicitCastExpr *c) {
    const Expr *sub = c->getSubExpr();
    if (!indirect_fp(sub->getType()) || !given(c->getBeginLoc()) || allowed_casts_.count(c)) return true;
    const QualType to = c->getType();
    // Conversions to something other than an address, such as a pointer tested as a bool, do not
    // depend on the element type.
    if (!(to->isPointerType() || to->isReferenceType()) || same_indirection(to, sub->getType())) return true;
    fix(origin(sub), "its address becomes a " + to.getAsString() + " at " + where(c->getBeginLoc()));
    return true;
}

// Sorts casts by what lies on each side. An address cast to the same floating-point type ties the
// two, one cast from void * ties to the allocation's size, and reinterpretations fix whichever
// side is floating-point.
bool Scanner::VisitExplicitCastExpr(ExplicitCastExpr *c) {
    if (!given(c->getBeginLoc())) return true;
    // The operand as written, without the implicit conversions clang puts under the cast, so that
    // from is the type the source gives.
    const Expr *sub = c->getSubExprAsWritten();
    const QualType to = c->getType(), from = sub->getType();
    if (c->getCastKind() == CK_ConstructorConversion) return true;  // a container made, not reinterpreted
    if (indirect_fp(to)) {
        const int node = cast_node(c);
        if (indirect_fp(from)) {
            if (same_indirection(to, from)) tie(node, origin(sub), "converted by a cast at " + where(c->getBeginLoc()));
            else {
                fix(node, "a cast between two floating-point types' addresses at " + where(c->getBeginLoc()));
                fix(origin(sub), "a cast between two floating-point types' addresses at " + where(c->getBeginLoc()));
            }
        } else if (from->isPointerType() && from->getPointeeType()->isVoidType()) {
            // In (double *)malloc(n * sizeof(double)) both spellings must change together, or the
            // block would be sized for another type than the one stored in it. Where
            // allocation_size finds no node, the tie does nothing.
            tie(node, allocation_size(sub), "the size of what it allocates, at " + where(c->getBeginLoc()));
        } else {
            fix(node, "a cast that reinterprets another type at " + where(c->getBeginLoc()));
        }
    } else if (indirect_fp(from) && (to->isPointerType() || to->isReferenceType())) {
        fix(origin(sub), "its address is cast to " + to.getAsString() + " at " + where(c->getBeginLoc()));
    }
    return true;
}

bool Scanner::VisitBinaryOperator(BinaryOperator *op) {
    if (!given(op->getOperatorLoc()) || op->isTypeDependent()) return true;
    const Expr *lhs = op->getLHS(), *rhs = op->getRHS();
    const BinaryOperatorKind k = op->getOpcode();
    // Only assignments of addresses tie, as p = q needs equal pointee types. An assignment by
    // value converts and leaves both sides free.
    if (k == BO_Assign && indirect_fp(lhs->getType()))
        tie(origin(lhs), origin(rhs), "assigned at " + where(op->getOperatorLoc()));
    if ((op->isComparisonOp() || k == BO_Sub) && indirect_fp(lhs->getType()) && indirect_fp(rhs->getType()))
        tie(origin(lhs), origin(rhs), "compared or subtracted at " + where(op->getOperatorLoc()));
    const bool arithmetic = k == BO_Add || k == BO_Sub || k == BO_Mul || k == BO_Div || op->isComparisonOp() ||
                            k == BO_AddAssign || k == BO_SubAssign || k == BO_MulAssign || k == BO_DivAssign;
    if (arithmetic) {
        meet_literal(rhs, lhs);
        // Either operand can be the literal, as in 0.5 * x and x * 0.5. The left side of a
        // compound assignment is the object being changed, so only its right side is tried.
        if (!op->isCompoundAssignmentOp()) meet_literal(lhs, rhs);
    }
    return true;
}

bool Scanner::VisitConditionalOperator(ConditionalOperator *op) {
    if (given(op->getBeginLoc()) && indirect_fp(op->getType()))
        tie(origin(op->getTrueExpr()), origin(op->getFalseExpr()),
            "the two branches of ?: at " + where(op->getQuestionLoc()));
    return true;
}

// The function being traversed is the last entry of functions_. A returned address must match the
// declared return type, while a returned value converts.
bool Scanner::VisitReturnStmt(ReturnStmt *r) {
    if (functions_.empty() || !r->getRetValue() || !given(r->getReturnLoc())) return true;
    const FunctionDecl *f = functions_.back();
    if (indirect_fp(f->getReturnType()))
        tie(return_node(f), origin(r->getRetValue()), "returned at " + where(r->getReturnLoc()));
    return true;
}

// A static assertion holds for the types it was written for.
bool Scanner::VisitStaticAssertDecl(StaticAssertDecl *d) {
    if (given(d)) fix_referenced(d->getAssertExpr(), "used in a static assertion at " + where(d->getLocation()));
    return true;
}

// The assembly text was written for operands of a given width, which the compiler cannot adapt, so
// both outputs and inputs keep their types.
bool Scanner::VisitGCCAsmStmt(GCCAsmStmt *s) {
    if (!given(s->getAsmLoc())) return true;
    const std::string why = "an operand of inline assembly at " + where(s->getAsmLoc());
    for (unsigned i = 0; i < s->getNumOutputs(); ++i) fix_expression(s->getOutputExpr(i), why);
    for (unsigned i = 0; i < s->getNumInputs(); ++i) fix_expression(s->getInputExpr(i), why);
    return true;
}

int Scanner::cast_node(const ExplicitCastExpr *c) {
    // The node is remembered per cast, so asking again neither makes another node nor adds the
    // member twice. A result of kNone is remembered too.
    if (auto it = casts_.find(c); it != casts_.end()) return it->second;
    int node = kNone;
    if (c->getTypeInfoAsWritten()) node = type_node(c->getTypeInfoAsWritten()->getTypeLoc(), false);
    if (node == kFollows) node = kNone;
    // The expansion location gives a cast written inside a macro the place where the macro is
    // used. A cast without a node, or with no place in the given files, gets no member.
    if (const auto at = place_of(sm_.getExpansionLoc(c->getBeginLoc())); at && node >= 0)
        model_.add_member(node, located(Member{"cast", functions_.empty() ? "" : functions_.back()->getNameAsString(),
                                               "cast", *at, fp_name(innermost(c->getType())).value_or(""), {}, {}, {}},
                                        functions_.empty() ? nullptr : functions_.back(), c->getTypeAsWritten()));
    casts_[c] = node;
    return node;
}

namespace {

const Expr *without_sign(const Expr *e) {
    e = e->IgnoreParenImpCasts();
    // Signs can be nested or parenthesized, as in -(+0.1), hence the loop. The edit made later
    // covers only what is left, so the minus of -0.1 stays in the text in front of it.
    while (const auto *u = dyn_cast<UnaryOperator>(e)) {
        if (u->getOpcode() != UO_Minus && u->getOpcode() != UO_Plus) break;
        e = u->getSubExpr()->IgnoreParenImpCasts();
    }
    return e;
}

// A constant spelled as a cast of a literal, Real_t(4.0) or (double)1: a
// literal of the cast's type, which no quantity's type reaches otherwise.
const ExplicitCastExpr *cast_literal(const Expr *e) {
    const auto *c = dyn_cast<ExplicitCastExpr>(e);
    if (!c || !(isa<CXXFunctionalCastExpr>(c) || isa<CStyleCastExpr>(c)) || !fp_name(c->getType())) return nullptr;
    const Expr *sub = without_sign(c->getSubExprAsWritten());
    // A sign inside the cast is accepted, so (double)-1 counts as a constant, while (double)n does
    // not.
    return isa<FloatingLiteral>(sub) || isa<IntegerLiteral>(sub) ? c : nullptr;
}

}  // namespace

// A literal beside a value of its own type: it takes that value's
// quantity, so that a float quantity is not promoted back by 0.1, nor by
// Real_t(0.5) when Real_t is the source's double.
void Scanner::meet_literal(const Expr *literal_side, const Expr *other) {
    const Expr *l = without_sign(literal_side);
    const auto *lit = dyn_cast<FloatingLiteral>(l);
    const ExplicitCastExpr *cast = lit ? nullptr : cast_literal(l);
    if (!lit && !cast) return;
    const auto lit_type = fp_name(l->getType()), other_type = fp_name(other->IgnoreParenImpCasts()->getType());
    // A literal of another type stays as it is: 0.1f beside a double is already a deliberate float
    // and must not take the double's quantity.
    if (!lit_type || lit_type != other_type) return;
    const SourceLocation begin = lit ? lit->getLocation() : cast->getBeginLoc();
    const SourceLocation last = lit ? lit->getLocation() : cast->getEndLoc();
    // Text in a macro belongs to all of the macro's uses, which may meet different quantities, so
    // such a literal cannot take the type of one of them.
    if (begin.isMacroID() || last.isMacroID()) return;
    const auto at = place_of(begin), end = place_of(last);
    if (!at || !end || at->file != end->file || end->offset < at->offset) return;
    std::vector<int> nodes;
    // The other side may be a whole expression with several nodes. All are kept, because which
    // groups turn out to be quantities is known only once the ties are complete.
    value_nodes(other->IgnoreParenImpCasts(), nodes);
    if (nodes.empty()) return;
    // From the first character to the end of the last token. For Real_t(0.5) at offset 40 the
    // closing parenthesis is at 50 and measures 1, so the length is 50 + 1 - 40 = 11.
    const unsigned length = end->offset + Lexer::MeasureTokenLength(last, sm_, ctx_.getLangOpts()) - at->offset;
    GroupEdit e;
    e.kind = GroupEdit::Kind::literal;
    e.at = *at;
    e.length = length;
    e.original = std::string(sm_.getCharacterData(begin), length);
    e.type = *lit_type;
    e.nodes = nodes;
    model_.add_edit(std::move(e));
}

}  // namespace annotate
