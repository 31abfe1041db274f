// The clang side of the annotator: one visitor per translation unit, which
// turns declarations, expressions and include directives into nodes, ties,
// fixes and edits of the quantity model. Only what lies in the given files is
// ever rewritten; whatever is declared elsewhere is a fixed node.
#include "declaration_scan.h"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Lex/Lexer.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Tooling/CompilationDatabase.h>
#include <clang/Tooling/Tooling.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace annotate {

namespace fs = std::filesystem;
using namespace clang;

// Compares paths as plain text, so the caller must pass a path in the same canonical form as the
// entries of files. The index found here is what Place::file holds; -1 means the file was not
// given.
int SourceSet::index_of(const std::string &canonical_path) const {
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i] == canonical_path) return int(i);
    return -1;
}

// Headers are not parsed on their own: they are scanned through the units that include them. The
// comparison minds case, and .C is accepted beside .c.
bool is_translation_unit(const std::string &path) {
    const std::string ext = fs::path(path).extension().string();
    return ext == ".c" || ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".C";
}

namespace {

constexpr int kNone = -1;  // no floating-point type to follow, or one that follows by itself

// Works on the canonical type, so const and typedefs do not matter: with typedef double real, a
// const real gives "double". Other floating-point kinds, such as half or quad precision, give
// nothing and are thus not followed.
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

// The type under every pointer, reference and array.
QualType innermost(QualType t) {
    // Peels one layer per turn: for double *(&)[4] it goes through the reference, the array and
    // the pointer to double. A pointer to a function stops at the function type, so double
    // (*)(double) does not count as floating point.
    t = t.getCanonicalType();
    for (;;) {
        if (const auto *r = t->getAs<ReferenceType>()) t = r->getPointeeType().getCanonicalType();
        else if (const auto *p = t->getAs<PointerType>()) t = p->getPointeeType().getCanonicalType();
        else if (const auto *a = dyn_cast<ArrayType>(t.getTypePtr())) t = a->getElementType().getCanonicalType();
        else return t;
    }
}

// True for double, double * and double[3][4] alike; indirect_fp leaves out the plain value.
bool has_fp(QualType t) { return fp_name(innermost(t)).has_value(); }

// A pointer, reference or array whose innermost type is floating point: the
// types whose agreement the compiler checks.
bool indirect_fp(QualType t) {
    // A plain double is false here, because values convert implicitly between floating-point types
    // and so need no tie.
    const QualType c = t.getCanonicalType();
    return (c->isPointerType() || c->isReferenceType() || c->isArrayType()) && has_fp(c);
}

// Pointers of the same depth down to the same floating-point type, qualifiers aside.
bool same_indirection(QualType a, QualType b) {
    // For double[4] and const double * both sides are peeled once and then name double, so they
    // agree. For double ** and double * the second turn meets a pointer on one side only and gives
    // false.
    a = a.getCanonicalType().getUnqualifiedType();
    b = b.getCanonicalType().getUnqualifiedType();
    for (;;) {
        // References are dropped from each side separately, so double & and double compare as the
        // same.
        if (a->isReferenceType()) a = a->getPointeeType().getCanonicalType().getUnqualifiedType();
        if (b->isReferenceType()) b = b->getPointeeType().getCanonicalType().getUnqualifiedType();
        const bool pa = a->isPointerType() || a->isArrayType(), pb = b->isPointerType() || b->isArrayType();
        if (pa != pb) return false;
        // The has_value test matters: without it two int pointers would agree, since two empty
        // names compare equal.
        if (!pa) return fp_name(a).has_value() && fp_name(a) == fp_name(b);
        a = (a->isPointerType() ? a->getPointeeType() : cast<ArrayType>(a.getTypePtr())->getElementType())
                .getCanonicalType()
                .getUnqualifiedType();
        b = (b->isPointerType() ? b->getPointeeType() : cast<ArrayType>(b.getTypePtr())->getElementType())
                .getCanonicalType()
                .getUnqualifiedType();
    }
}

// follows_argument looks names up here to let a call's type follow its arguments. Variants with a
// suffix, such as sqrtf, are absent and so count as ordinary functions with a result of their own
// type.
const std::set<std::string> &libm_names() {
    static const std::set<std::string> names{
        "acos",  "acosh", "asin",      "asinh",  "atan",      "atan2",     "atanh", "cbrt",   "ceil",   "copysign",
        "cos",   "cosh",  "erf",       "erfc",   "exp",       "exp2",      "expm1", "fabs",   "fdim",   "floor",
        "fma",   "fmax",  "fmin",      "fmod",   "hypot",     "ldexp",     "lgamma", "log",   "log10",  "log1p",
        "log2",  "logb",  "nearbyint", "nextafter", "nexttoward", "pow",   "remainder", "rint", "round", "scalbln",
        "scalbn", "sin",  "sinh",      "sqrt",   "tan",       "tanh",      "tgamma", "trunc", "abs"};
    return names;
}

// Used for two things: finding the sizeof that belongs to a pointer, and letting pointers turn
// into void * when they are handed to one of these functions.
bool is_allocation(const std::string &name) {
    return name == "malloc" || name == "calloc" || name == "realloc" || name == "free";
}

// Walks one unit's syntax tree. The Visit methods decide what must agree or stay fixed, the *_node
// methods turn a declaration or written type into a node of the model, and origin and value_nodes
// find the nodes behind an expression. The maps are keyed by pointers into one tree, so a scanner
// serves one unit; external_ and defined_ carry over between units.
class Scanner : public RecursiveASTVisitor<Scanner> {
public:
    Scanner(ASTContext &context, const SourceSet &sources, QuantityModel &model)
        : ctx_(context), sm_(context.getSourceManager()), sources_(sources), model_(model) {}

    // Keeps the enclosing functions on a stack while their subtree is walked, so that
    // VisitReturnStmt and the member names find the innermost one at the back. The pop must follow
    // the whole traversal, whatever its result.
    bool TraverseDecl(Decl *d) {
        auto *f = dyn_cast_or_null<FunctionDecl>(d);
        if (f) functions_.push_back(f);
        const bool ok = RecursiveASTVisitor::TraverseDecl(d);
        if (f) functions_.pop_back();
        return ok;
    }
    // A return inside a lambda belongs to its call operator. Without this push it would be tied to
    // the result of the function around the lambda.
    bool TraverseLambdaExpr(LambdaExpr *e) {
        functions_.push_back(e->getCallOperator());
        const bool ok = RecursiveASTVisitor::TraverseLambdaExpr(e);
        functions_.pop_back();
        return ok;
    }

    // Parameters are left out because function_nodes handles them along with their function.
    // decl_node is called even without an initialiser, since it also records the spelling's edit
    // and the listing's member.
    bool VisitVarDecl(VarDecl *v) {
        if (v->isImplicit() || !given(v) || isa<ParmVarDecl>(v)) return true;
        const int node = decl_node(v);
        if (const Expr *init = v->getInit())
            init_flow(node, v->getType(), init, v->getInitStyle() == VarDecl::ListInit, v->getLocation());
        return true;
    }

    // A default member initialiser ties the field just as a variable's initialiser ties the
    // variable.
    bool VisitFieldDecl(FieldDecl *f) {
        if (f->isImplicit() || !given(f)) return true;
        const int node = decl_node(f);
        if (const Expr *init = f->getInClassInitializer())
            init_flow(node, f->getType(), init, isa<InitListExpr>(init), f->getLocation());
        return true;
    }

    // Asks for the node even if nothing uses the typedef, so that its spelling is still recorded.
    bool VisitTypedefNameDecl(TypedefNameDecl *t) {
        if (given(t)) typedef_node(t);
        return true;
    }

    bool VisitFunctionDecl(FunctionDecl *f) {
        if (f->isImplicit() || !given(f)) return true;
        function_nodes(f);
        if (const auto *ctor = dyn_cast<CXXConstructorDecl>(f))
            for (const CXXCtorInitializer *init : ctor->inits()) {
                // Base-class initialisers and those the compiler adds have no field spelling to
                // tie.
                if (!init->isMemberInitializer() || !init->isWritten()) continue;
                const FieldDecl *field = init->getMember();
                // Both x(v) and x{v} keep their opening mark in the same location, so the source
                // character tells them apart. A location inside a macro is not read and counts as
                // unbraced.
                const bool braced = init->getLParenLoc().isValid() && !init->getLParenLoc().isMacroID() &&
                                    *sm_.getCharacterData(init->getLParenLoc()) == '{';
                init_flow(decl_node(field), field->getType(), init->getInit(), braced, init->getSourceLocation());
            }
        return true;
    }

    // The callee is noted before any early return. A call is visited before its parts, so
    // VisitDeclRefExpr later finds the reference in callees_; otherwise an ordinary call would
    // look like taking the function's address and would fix its whole signature.
    bool VisitCallExpr(CallExpr *call) {
        if (const auto *ref = dyn_cast_or_null<DeclRefExpr>(call->getCallee() ? call->getCallee()->IgnoreParenImpCasts()
                                                                               : nullptr))
            callees_.insert(ref);
        if (!given(call->getBeginLoc())) return true;
        const FunctionDecl *f = call->getDirectCallee();
        if (!f) {
            // There is no declaration whose parameters could be tied to the arguments, so whatever
            // is passed by address keeps its type.
            for (const Expr *arg : call->arguments())
                if (indirect_fp(arg->getType()))
                    fix(origin(arg), "passed through a function pointer at " + where(arg->getBeginLoc()));
            return true;
        }
        unsigned first = 0;
        // For a member operator the object is argument 0 but not a parameter. In a(i, x) the
        // arguments are a, i, x and the parameters i, x; dropping the first lines the two up by
        // index.
        if (isa<CXXOperatorCallExpr>(call) && isa<CXXMethodDecl>(f)) first = 1;
        std::vector<const Expr *> args(call->arg_begin() + first, call->arg_end());
        const auto *ref = dyn_cast_or_null<DeclRefExpr>(call->getCallee()->IgnoreParenImpCasts());
        pass_arguments(f, args, ref && ref->hasExplicitTemplateArgs(), call->getBeginLoc());
        return true;
    }

    // Constructor calls pass their arguments like any other call. Implicit constructors are
    // skipped, as they have no written parameters.
    bool VisitCXXConstructExpr(CXXConstructExpr *e) {
        const CXXConstructorDecl *ctor = e->getConstructor();
        if (!ctor || ctor->isImplicit() || !given(e->getBeginLoc())) return true;
        std::vector<const Expr *> args(e->arg_begin(), e->arg_end());
        pass_arguments(ctor, args, false, e->getBeginLoc());
        return true;
    }

    // A function whose address is used must go on matching a pointer type that is not followed
    // from here. Its result and parameters are therefore fixed in all redeclarations, since each
    // has spellings of its own.
    bool VisitDeclRefExpr(DeclRefExpr *e) {
        const auto *f = dyn_cast<FunctionDecl>(e->getDecl());
        if (!f || callees_.count(e) || !given(e->getLocation())) return true;
        const std::string why = "the address of " + f->getNameAsString() + " is taken at " + where(e->getLocation());
        for (const FunctionDecl *r : f->redecls()) {
            fix(return_node(r), why);
            for (const ParmVarDecl *p : r->parameters()) fix(decl_node(p), why);
        }
        return true;
    }

    // Catches an address that silently turns into another type, such as a double * given to a void
    // * parameter: code behind it may depend on the size of what it points to. Array decay passes,
    // because same_indirection treats arrays and pointers alike.
    bool VisitImplicitCastExpr(ImplicitCastExpr *c) {
        const Expr *sub = c->getSubExpr();
        if (!indirect_fp(sub->getType()) || !given(c->getBeginLoc()) || allowed_casts_.count(c)) return true;
        const QualType to = c->getType();
        if (!(to->isPointerType() || to->isReferenceType()) || same_indirection(to, sub->getType())) return true;
        fix(origin(sub), "its address becomes a " + to.getAsString() + " at " + where(c->getBeginLoc()));
        return true;
    }

    // Splits by what is on each side. Between addresses of the same type the cast and its operand
    // are tied; between float * and double * both are fixed. From void * the cast is tied to the
    // sizeof in an allocation, and from anything else, such as char *, it is fixed. An address
    // cast away to another type fixes its operand.
    bool VisitExplicitCastExpr(ExplicitCastExpr *c) {
        if (!given(c->getBeginLoc())) return true;
        const Expr *sub = c->getSubExprAsWritten();
        const QualType to = c->getType(), from = sub->getType();
        if (indirect_fp(to)) {
            const int node = cast_node(c);
            if (indirect_fp(from)) {
                if (same_indirection(to, from)) tie(node, origin(sub), "converted by a cast at " + where(c->getBeginLoc()));
                else {
                    fix(node, "a cast between two floating-point types' addresses at " + where(c->getBeginLoc()));
                    fix(origin(sub), "a cast between two floating-point types' addresses at " + where(c->getBeginLoc()));
                }
            } else if (from->isPointerType() && from->getPointeeType()->isVoidType()) {
                // In (double *)malloc(n * sizeof(double)) both spellings of double must change
                // together, or the block would have the wrong size.
                tie(node, allocation_size(sub), "the size of what it allocates, at " + where(c->getBeginLoc()));
            } else {
                fix(node, "a cast that reinterprets another type at " + where(c->getBeginLoc()));
            }
        } else if (indirect_fp(from) && (to->isPointerType() || to->isReferenceType())) {
            fix(origin(sub), "its address is cast to " + to.getAsString() + " at " + where(c->getBeginLoc()));
        }
        return true;
    }

    // Records the spelling even where the result of new goes nowhere that origin would follow.
    bool VisitCXXNewExpr(CXXNewExpr *e) {
        if (given(e->getBeginLoc())) new_node(e);
        return true;
    }

    // Type-dependent operators in a template's pattern are skipped, as their operand types are not
    // known yet.
    bool VisitBinaryOperator(BinaryOperator *op) {
        if (!given(op->getOperatorLoc()) || op->isTypeDependent()) return true;
        const Expr *lhs = op->getLHS(), *rhs = op->getRHS();
        const BinaryOperatorKind k = op->getOpcode();
        // Assigning a pointer requires equal pointee types, so both sides join one group.
        // Assigning a plain value converts and ties nothing.
        if (k == BO_Assign && indirect_fp(lhs->getType()))
            tie(origin(lhs), origin(rhs), "assigned at " + where(op->getOperatorLoc()));
        if ((op->isComparisonOp() || k == BO_Sub) && indirect_fp(lhs->getType()) && indirect_fp(rhs->getType()))
            tie(origin(lhs), origin(rhs), "compared or subtracted at " + where(op->getOperatorLoc()));
        // Plain assignment is not in this list: there a literal is converted to the target's type
        // and widens no arithmetic.
        const bool arithmetic = k == BO_Add || k == BO_Sub || k == BO_Mul || k == BO_Div || op->isComparisonOp() ||
                                k == BO_AddAssign || k == BO_SubAssign || k == BO_MulAssign || k == BO_DivAssign;
        if (arithmetic) {
            // In x * 0.5 the first call finds the literal and the second finds none; in 0.5 * x it
            // is the other way round. The left side of a compound assignment is its target and
            // cannot be a literal.
            meet_literal(rhs, lhs);
            if (!op->isCompoundAssignmentOp()) meet_literal(lhs, rhs);
        }
        return true;
    }

    // Tying the two branches here is what lets origin follow the true branch alone.
    bool VisitConditionalOperator(ConditionalOperator *op) {
        if (given(op->getBeginLoc()) && indirect_fp(op->getType()))
            tie(origin(op->getTrueExpr()), origin(op->getFalseExpr()),
                "the two branches of ?: at " + where(op->getQuestionLoc()));
        return true;
    }

    // Only results returned by address or reference are tied; a returned value converts to the
    // result's type. The stack is empty outside functions.
    bool VisitReturnStmt(ReturnStmt *r) {
        if (functions_.empty() || !r->getRetValue() || !given(r->getReturnLoc())) return true;
        const FunctionDecl *f = functions_.back();
        if (indirect_fp(f->getReturnType()))
            tie(return_node(f), origin(r->getRetValue()), "returned at " + where(r->getReturnLoc()));
        return true;
    }

    // A static assertion holds for the types it was written for.
    bool VisitStaticAssertDecl(StaticAssertDecl *d) {
        if (given(d)) fix_referenced(d->getAssertExpr(), "used in a static assertion at " + where(d->getLocation()));
        return true;
    }

    // Constraints and instructions are written for the operand's present type, so both outputs and
    // inputs keep theirs.
    bool VisitGCCAsmStmt(GCCAsmStmt *s) {
        if (!given(s->getAsmLoc())) return true;
        const std::string why = "an operand of inline assembly at " + where(s->getAsmLoc());
        for (unsigned i = 0; i < s->getNumOutputs(); ++i) fix_expression(s->getOutputExpr(i), why);
        for (unsigned i = 0; i < s->getNumInputs(); ++i) fix_expression(s->getInputExpr(i), why);
        return true;
    }

private:
    // --- places -----------------------------------------------------------

    int file_index(FileID fid) {
        // Remembers the answer by FileID, including -1 for files that were not given. A header
        // entered twice has two ids but gets the same index.
        if (auto it = file_index_.find(fid); it != file_index_.end()) return it->second;
        int index = -1;
        if (const FileEntry *fe = sm_.getFileEntryForID(fid)) {
            std::string path = fe->tryGetRealPathName().str();
            std::error_code ec;
            // If clang has no real path for the file, its name is made canonical, because index_of
            // compares whole strings.
            if (path.empty()) path = fs::weakly_canonical(fe->getName().str(), ec).string();
            index = sources_.index_of(path);
        }
        file_index_.emplace(fid, index);
        return index;
    }

    // A place in a given file, for a location written there (not by a macro).
    std::optional<Place> place_of(SourceLocation loc) {
        // Text that comes from a macro has no single place that could be edited for this use
        // alone, so callers get nothing and leave it be.
        if (loc.isInvalid() || loc.isMacroID()) return std::nullopt;
        const FileID fid = sm_.getFileID(loc);
        const int index = file_index(fid);
        if (index < 0) return std::nullopt;
        return Place{index, sm_.getFileOffset(loc), sm_.getSpellingLineNumber(loc), sm_.getSpellingColumnNumber(loc)};
    }

    // Looks at where a macro is expanded, so a declaration made by a macro in a given file counts
    // as given, though place_of refuses its spelling. System headers do not count even if their
    // path is in the list.
    bool given(SourceLocation loc) {
        if (loc.isInvalid()) return false;
        const SourceLocation at = sm_.getExpansionLoc(loc);
        return !sm_.isInSystemHeader(at) && file_index(sm_.getFileID(at)) >= 0;
    }
    bool given(const Decl *d) { return given(d->getLocation()); }

    // Used for reasons shown to people: it follows #line directives and drops the directory, so it
    // must not serve as an edit position.
    std::string where(SourceLocation loc) {
        const PresumedLoc p = sm_.getPresumedLoc(sm_.getExpansionLoc(loc));
        if (p.isInvalid()) return "an unknown place";
        return fs::path(p.getFilename()).filename().string() + ":" + std::to_string(p.getLine()) + ":" +
               std::to_string(p.getColumn());
    }
    std::string file_of(const Decl *d) {
        const PresumedLoc p = sm_.getPresumedLoc(sm_.getExpansionLoc(d->getLocation()));
        return p.isInvalid() ? std::string("the compiler") : fs::path(p.getFilename()).filename().string();
    }

    // The innermost function or type a declaration lies in, for names.
    std::string scope_of(const Decl *d) {
        // Walks outwards past namespaces and unnamed records. A variable in main gives "main", one
        // at file scope gives an empty string. The lambda test comes first because a call operator
        // is also a function and would be named operator().
        for (const DeclContext *c = d->getDeclContext(); c; c = c->getParent()) {
            if (const auto *m = dyn_cast<CXXMethodDecl>(c); m && m->getParent()->isLambda()) return "lambda";
            if (const auto *f = dyn_cast<FunctionDecl>(c)) return f->getNameAsString();
            if (const auto *r = dyn_cast<RecordDecl>(c); r && !r->getName().empty()) return r->getNameAsString();
        }
        return "";
    }

    // --- nodes ------------------------------------------------------------

    void tie(int a, int b, const std::string &why) { model_.tie(a, b, why); }
    // Joins a node to a name that translation units share; the reason is
    // worth listing only once some other declaration has met the name.
    int share(int node, const std::string &key, const std::string &why) {
        // Read before shared_name is called, so that it tells of earlier declarations and not of
        // this one. The first declaration is tied with an empty reason, and so is a later one that
        // is already in the same group.
        const bool met = model_.has_shared_name(key);
        const int n = model_.shared_name(key);
        model_.tie(node, n, met && !model_.joined(node, n) ? why : std::string());
        return n;
    }
    void fix(int node, const std::string &why) { model_.fix(node, why); }

    static constexpr int kFollows = -2;  // auto, decltype: the type follows its initialiser

    // The node of the floating-point type a written type ends in, kNone
    // when it has none, kFollows when it is deduced.
    int type_node(TypeLoc tl, bool for_sizeof) {
        // Peels the written type and not the canonical one, because the goal is the place in the
        // source. From const double *const * it arrives at the word double. Class types such as
        // std::vector<double> are not entered and end as kNone.
        for (;;) {
            tl = tl.getUnqualifiedLoc();
            if (auto p = tl.getAs<PointerTypeLoc>()) tl = p.getPointeeLoc();
            else if (auto r = tl.getAs<ReferenceTypeLoc>()) tl = r.getPointeeLoc();
            else if (auto a = tl.getAs<ArrayTypeLoc>()) tl = a.getElementLoc();
            else if (auto pa = tl.getAs<ParenTypeLoc>()) tl = pa.getInnerLoc();
            else if (auto at = tl.getAs<AttributedTypeLoc>()) tl = at.getModifiedLoc();
            else if (auto mq = tl.getAs<MacroQualifiedTypeLoc>()) tl = mq.getInnerLoc();
            else if (auto el = tl.getAs<ElaboratedTypeLoc>()) tl = el.getNamedTypeLoc();
            else break;
        }
        const QualType t = tl.getType();
        // Types in a template's pattern are left alone. For a deduced type there is nothing to
        // rewrite, and the caller decides whether to follow the initialiser; it must turn kFollows
        // into kNone before storing the node.
        if (t->isDependentType() || t->getAs<AutoType>() || isa<DecltypeType>(t.getTypePtr()) ||
            isa<TypeOfExprType>(t.getTypePtr()) || isa<TypeOfType>(t.getTypePtr()))
            return t->isDependentType() ? kNone : kFollows;
        const auto type = fp_name(t);
        // A use of a typedef shares the typedef's node, so all its users have one type and the
        // edit is made where the typedef is written.
        if (auto td = tl.getAs<TypedefTypeLoc>()) return type ? typedef_node(td.getTypedefNameDecl()) : kNone;
        if (!type) return kNone;
        // The source says T here, not a floating-point type, so there is no spelling to replace at
        // this place.
        if (tl.getAs<SubstTemplateTypeParmTypeLoc>()) return model_.fixed("its type is a template argument");
        auto b = tl.getAs<BuiltinTypeLoc>();
        if (!b) return model_.fixed("its type is written in a form the annotator does not rewrite");
        const SourceRange r = b.getLocalSourceRange();
        // A macro's body may serve many declarations, so a type it spells is not changed for one
        // of them.
        if (r.getBegin().isMacroID() || r.getEnd().isMacroID())
            return model_.fixed("its type is spelled by a macro, at " + where(r.getBegin()));
        const auto begin = place_of(r.getBegin()), end = place_of(r.getEnd());
        if (!begin || !end || begin->file != end->file)
            return model_.fixed("its type is spelled outside the annotated files, at " + where(r.getBegin()));
        // The range ends at the start of its last token, so that token's length is added. For long
        // double at offset 100 the last token starts at 105 and is 6 long: 105 + 6 - 100 = 11.
        const unsigned length = end->offset + Lexer::MeasureTokenLength(r.getEnd(), sm_, ctx_.getLangOpts()) - begin->offset;
        const std::string text(sm_.getCharacterData(r.getBegin()), length);
        // Runs of blanks, tabs and newlines become one space, so long and double on two lines
        // still compare equal to "long double".
        std::string words;
        for (char c : text)
            if (!(c == ' ' || c == '\t' || c == '\n') || (!words.empty() && words.back() != ' ')) words += c == '\t' || c == '\n' ? ' ' : c;
        // Rejects other orders such as double long, and spellings with a comment between the
        // words.
        if (words != *type)
            return model_.fixed("its type is spelled '" + text + "', which the annotator does not rewrite");
        // The same place can arrive more than once: double a, b; brings it for both variables, and
        // a header brings it from every unit that includes it. The edit is recorded whether or not
        // the group ends up a quantity, as that is known only after the scan.
        const int node = model_.spelling(*begin, length, *type, for_sizeof);
        GroupEdit e;
        e.kind = GroupEdit::Kind::type;
        e.at = *begin;
        e.length = length;
        e.original = text;
        e.type = *type;
        e.nodes = {node};
        model_.add_edit(std::move(e));
        return node;
    }

    int typedef_node(const TypedefNameDecl *t) {
        // With typedef double real; typedef real step_t; the second leads through type_node to the
        // first, so both names share one node and one edit.
        if (auto it = typedefs_.find(t); it != typedefs_.end()) return it->second;
        typedefs_[t] = kNone;
        int node = kNone;
        if (!has_fp(t->getUnderlyingType())) node = kNone;
        else if (!given(t))
            node = model_.fixed("its type " + t->getNameAsString() + " is declared outside the annotated files (" +
                                file_of(t) + ")");
        else {
            node = type_node(t->getTypeSourceInfo()->getTypeLoc(), false);
            if (const auto at = place_of(t->getLocation()))
                model_.add_member(node, Member{t->getNameAsString(), scope_of(t), "typedef", *at,
                                               fp_name(innermost(t->getUnderlyingType())).value_or("")});
        }
        typedefs_[t] = node;
        return node;
    }

    // The node of a variable, parameter or field.
    int decl_node(const DeclaratorDecl *d) {
        // The first call does more than look up: it records the member, fixes union members and
        // joins globals across units. The result is then remembered, so callers may ask in any
        // order and as often as they like.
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
            node = type_node(d->getTypeSourceInfo()->getTypeLoc(), false);
            if (node == kFollows) {
                node = kNone;
                // With auto *p = q; the pointer p takes the node of q. An auto variable that holds
                // a plain value gets no node, since it simply takes its initialiser's type.
                if (const auto *v = dyn_cast<VarDecl>(d); v && v->getInit() && indirect_fp(v->getType()))
                    node = origin(v->getInit());
            }
            const auto at = place_of(sm_.getExpansionLoc(d->getLocation()));
            const auto *p = dyn_cast<ParmVarDecl>(d);
            if (at && node >= 0) {
                std::string name = d->getNameAsString();
                // Unnamed parameters are listed by position, counted from 1: the second becomes
                // param2.
                if (name.empty() && p) name = "param" + std::to_string(p->getFunctionScopeIndex() + 1);
                const char *role = isa<FieldDecl>(d) ? "field" : p ? "parameter" : "variable";
                model_.add_member(node, Member{name, scope_of(d), role, *at, fp_name(innermost(d->getType())).value_or("")});
            }
            // Union members share their bytes, so changing the type of one would change what is
            // read through the others.
            if (const auto *f = dyn_cast<FieldDecl>(d); f && f->getParent()->isUnion())
                fix(node, "a member of a union");
            // File-level variables with external linkage are joined by qualified name, since
            // declarations in different units have no tree in common. Static variables stay out,
            // as the same name elsewhere is another variable.
            if (const auto *v = dyn_cast<VarDecl>(d);
                v && !p && v->hasExternalFormalLinkage() && v->isFileVarDecl() && node >= 0) {
                const std::string key = "variable " + v->getQualifiedNameAsString();
                share(node, key, "one global variable " + what + ", declared in several places");
                external_[key].push_back(model_.shared_name(key));
                // A tentative definition such as double x; in C counts as defining it, while
                // extern double x; does not.
                if (v->isThisDeclarationADefinition() != VarDecl::DeclarationOnly) defined_.insert(key);
            }
        }
        decls_[d] = node;
        return node;
    }

    // The counterpart of decl_node for results, remembered per declaration because each
    // redeclaration spells its result type itself.
    int return_node(const FunctionDecl *f) {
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
            // A result declared auto has no spelling to change and is not followed into the return
            // statements.
            if (node == kFollows) node = kNone;
            if (const auto at = place_of(sm_.getExpansionLoc(f->getLocation())); at && node >= 0) {
                std::string scope;
                // Methods are listed with their class; free functions get an empty scope.
                if (const auto *m = dyn_cast<CXXMethodDecl>(f)) scope = m->getParent()->getNameAsString();
                model_.add_member(node, Member{f->getNameAsString(), scope, "return", *at,
                                               fp_name(innermost(f->getReturnType())).value_or("")});
            }
        }
        returns_[f] = node;
        return node;
    }

    // A function's parameters and result, one with every other declaration
    // of it (in this unit, across units by name, and the methods it overrides).
    void function_nodes(const FunctionDecl *f) {
        // Nodes are made for this declaration first, then tied one by one to the matching parts of
        // the others. If a single declaration were left out, the copies could disagree and no
        // longer declare the same function.
        const int ret = return_node(f);
        std::vector<int> params;
        for (const ParmVarDecl *p : f->parameters()) params.push_back(decl_node(p));
        const std::string name = f->getNameAsString();
        for (const FunctionDecl *r : f->redecls()) {
            // Parameters are paired by index, so a declaration with another number of them, such
            // as an empty list in C, is passed over.
            if (r == f || r->getNumParams() != f->getNumParams()) continue;
            const std::string why = name + " is declared again at " + where(r->getLocation());
            tie(ret, return_node(r), why);
            for (unsigned i = 0; i < f->getNumParams(); ++i) tie(params[i], decl_node(r->getParamDecl(i)), why);
        }
        // An override must keep the parameter types of the method it overrides, and a result
        // returned by pointer must still fit.
        if (const auto *m = dyn_cast<CXXMethodDecl>(f))
            for (const CXXMethodDecl *o : m->overridden_methods()) {
                const std::string why = name + " overrides " + o->getQualifiedNameAsString();
                tie(ret, return_node(o), why);
                for (unsigned i = 0; i < f->getNumParams() && i < o->getNumParams(); ++i)
                    tie(params[i], decl_node(o->getParamDecl(i)), why);
            }
        // Functions with internal linkage and main have no partner in other units. For step with
        // two parameters the keys are "function step/2#result", "function step/2#0" and "function
        // step/2#1"; the count keeps overloads of different length apart.
        if (f->hasExternalFormalLinkage() && !f->isMain() && !f->getDeclContext()->isDependentContext()) {
            const std::string key = "function " + f->getQualifiedNameAsString() + "/" + std::to_string(f->getNumParams());
            const std::string why = "one function " + name + " across the annotated files";
            auto &shared = external_[key];
            if (ret >= 0) shared.push_back(share(ret, key + "#result", why));
            for (std::size_t i = 0; i < params.size(); ++i)
                if (params[i] >= 0) shared.push_back(share(params[i], key + "#" + std::to_string(i), why));
            // A prototype alone does not count as a definition, so scan_sources later fixes
            // functions that no given file implements.
            if (f->doesThisDeclarationHaveABody()) defined_.insert(key);
        }
    }

    // Both VisitExplicitCastExpr and origin ask for the same cast. The stored node keeps it from
    // being listed twice.
    int cast_node(const ExplicitCastExpr *c) {
        if (auto it = casts_.find(c); it != casts_.end()) return it->second;
        int node = kNone;
        if (c->getTypeInfoAsWritten()) node = type_node(c->getTypeInfoAsWritten()->getTypeLoc(), false);
        if (node == kFollows) node = kNone;
        if (const auto at = place_of(sm_.getExpansionLoc(c->getBeginLoc())); at && node >= 0)
            model_.add_member(node, Member{"cast", functions_.empty() ? "" : functions_.back()->getNameAsString(),
                                           "cast", *at, fp_name(innermost(c->getType())).value_or("")});
        casts_[c] = node;
        return node;
    }

    // For new double[n] the node is that of the word double, so the pointer that receives the
    // block is tied to the type it was allocated with.
    int new_node(const CXXNewExpr *e) {
        if (auto it = news_.find(e); it != news_.end()) return it->second;
        int node = kNone;
        if (e->getAllocatedTypeSourceInfo() && has_fp(e->getAllocatedType()))
            node = type_node(e->getAllocatedTypeSourceInfo()->getTypeLoc(), false);
        if (node == kFollows) node = kNone;
        if (const auto at = place_of(sm_.getExpansionLoc(e->getBeginLoc())); at && node >= 0)
            model_.add_member(node, Member{"new", functions_.empty() ? "" : functions_.back()->getNameAsString(),
                                           "new", *at, fp_name(innermost(e->getAllocatedType())).value_or("")});
        news_[e] = node;
        return node;
    }

    // The spelling inside the first sizeof(float/double/long double) of an
    // allocation's arguments: it is the size of what the pointer points to.
    int allocation_size(const Expr *e) {
        // In malloc(n * sizeof(double)) it finds the node of the double inside sizeof. Anything
        // other than a call of a library allocation function gives kNone, as does a function of
        // such a name in the given files.
        e = e->IgnoreParenImpCasts();
        const auto *call = dyn_cast<CallExpr>(e);
        const FunctionDecl *f = call ? call->getDirectCallee() : nullptr;
        if (!f || given(f) || !is_allocation(f->getNameAsString())) return kNone;
        int found = kNone;
        // Goes through the arguments depth first and stops at the first sizeof of a type that it
        // accepts. sizeof *p is not a type argument and needs no tie, because its value already
        // follows p.
        std::function<void(const Stmt *)> look = [&](const Stmt *s) {
            if (!s || found != kNone) return;
            if (const auto *u = dyn_cast<UnaryExprOrTypeTraitExpr>(s);
                u && u->getKind() == UETT_SizeOf && u->isArgumentType() && given(u->getBeginLoc())) {
                const TypeLoc tl = u->getArgumentTypeInfo()->getTypeLoc().getUnqualifiedLoc();
                // Only the bare type counts: sizeof(double *) is the size of a pointer and gives
                // nothing.
                if (tl.getAs<BuiltinTypeLoc>() && fp_name(tl.getType())) found = type_node(tl, true);
                return;
            }
            for (const Stmt *child : s->children()) look(child);
        };
        for (const Expr *arg : call->arguments()) look(arg);
        return found < 0 ? kNone : found;
    }

    // --- expressions -------------------------------------------------------

    // The node whose type an expression of pointer, reference or array type
    // (or an lvalue, for &) carries; a fixed node when it cannot be followed.
    int origin(const Expr *e) {
        // Follows the expression inwards until it meets a declaration, cast, new or call. For
        // &a[i] it goes through the address, the subscript and the array's decay to a, and returns
        // a's node. Depth does not matter, since a node stands for the innermost type.
        if (!e) return kNone;
        e = e->IgnoreParens();
        if (const auto *c = dyn_cast<ImplicitCastExpr>(e)) {
            // The first group of conversions leaves the innermost type alone. A null pointer,
            // among the rest, has no type to agree with and gives kNone.
            switch (c->getCastKind()) {
            case CK_LValueToRValue:
            case CK_NoOp:
            case CK_ArrayToPointerDecay:
            case CK_UncheckedDerivedToBase:
            case CK_DerivedToBase: return origin(c->getSubExpr());
            case CK_BitCast:
                if (indirect_fp(c->getSubExpr()->getType())) return origin(c->getSubExpr());
                // In C the result of malloc turns into double * without a written cast, so the
                // sizeof is looked for here as well.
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
            // A field has one node for all objects of its type.
            if (const auto *d = dyn_cast<DeclaratorDecl>(m->getMemberDecl()); d && !isa<FunctionDecl>(d))
                return decl_node(d);
            return kNone;
        }
        if (const auto *a = dyn_cast<ArraySubscriptExpr>(e)) return origin(a->getBase());
        if (const auto *u = dyn_cast<UnaryOperator>(e)) {
            switch (u->getOpcode()) {
            // Taking an address, dereferencing and stepping a pointer leave its innermost type as
            // it was.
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
            // The pointer may stand on either side, as in 2 + p, so the side with the
            // floating-point address is chosen.
            if (b->isAdditiveOp())
                return indirect_fp(b->getLHS()->getType()) ? origin(b->getLHS()) : origin(b->getRHS());
            return kNone;
        }
        if (const auto *c = dyn_cast<ConditionalOperator>(e)) return origin(c->getTrueExpr());
        if (const auto *c = dyn_cast<ExplicitCastExpr>(e)) return indirect_fp(c->getType()) ? cast_node(c) : kNone;
        if (const auto *n = dyn_cast<CXXNewExpr>(e)) return new_node(n);
        if (const auto *call = dyn_cast<CallExpr>(e)) {
            // The call's declared result is needed here, because the type of the expression itself
            // has lost its reference.
            if (!indirect_fp(call->getCallReturnType(ctx_))) return kNone;
            if (const FunctionDecl *f = call->getDirectCallee()) return return_node(f);
            return model_.fixed("returned through a function pointer at " + where(call->getBeginLoc()));
        }
        // What is left is fixed if it is an address or lvalue of floating-point type, so that an
        // unfamiliar form keeps its type and is not missed. Plain values and dependent expressions
        // give kNone.
        if (!(indirect_fp(e->getType()) || (e->isLValue() && has_fp(e->getType()))) || e->isTypeDependent())
            return kNone;
        return model_.fixed(std::string("an expression the annotator does not follow (") + e->getStmtClassName() +
                            ") at " + where(e->getBeginLoc()));
    }

    // Requires the global or std scope as well as the name, so a given file's own round or a
    // class's method of that name is treated as an ordinary function.
    bool follows_argument(const FunctionDecl *f) {
        return !given(f) && libm_names().count(f->getNameAsString()) &&
               (f->getDeclContext()->isTranslationUnit() || f->getDeclContext()->isStdNamespace());
    }

    // The nodes that decide the floating-point type of a value.
    void value_nodes(const Expr *e, std::vector<int> &out) {
        // Unlike origin this may give several nodes, because arithmetic takes its type from all
        // its operands. For 2.0 * sqrt(x) + y it gives x and y; the literal adds none.
        if (!e) return;
        e = e->IgnoreParens();
        if (const auto *c = dyn_cast<ImplicitCastExpr>(e)) {
            // Any other conversion, such as int or float to double, sets the type by itself, so
            // what lies beneath it does not decide and is not added.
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
            // Comparisons and the other operators left out here give no floating-point result, so
            // their operands do not count.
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
            if (f && follows_argument(f)) {
                // The type of the result comes from the arguments, so pow(x, y) stands for both x
                // and y.
                for (const Expr *arg : call->arguments()) value_nodes(arg, out);
            } else if (fp_name(call->getType())) {
                const int n = f ? return_node(f) : kNone;
                if (n >= 0) out.push_back(n);
            }
        }
    }

    // Covers both ways of handing something over: for a value x the first part fixes it, for &x
    // the second does, as an address yields no value nodes.
    void fix_expression(const Expr *e, const std::string &why) {
        std::vector<int> nodes;
        value_nodes(e, nodes);
        for (int n : nodes) fix(n, why);
        if (indirect_fp(e->getType()) || (e->isLValue() && has_fp(e->getType()))) fix(origin(e), why);
    }

    // Every variable, field and result an expression names.
    void fix_referenced(const Stmt *s, const std::string &why) {
        // Goes into every subexpression, whatever its role. In sizeof(x) == 8 the whole is an
        // integer comparison and value_nodes would give nothing, yet its truth depends on the type
        // of x.
        if (!s) return;
        if (const auto *r = dyn_cast<DeclRefExpr>(s)) {
            if (const auto *d = dyn_cast<DeclaratorDecl>(r->getDecl()); d && !isa<FunctionDecl>(d)) fix(decl_node(d), why);
        } else if (const auto *m = dyn_cast<MemberExpr>(s)) {
            if (const auto *d = dyn_cast<DeclaratorDecl>(m->getMemberDecl()); d && !isa<FunctionDecl>(d))
                fix(decl_node(d), why);
        } else if (const auto *c = dyn_cast<CallExpr>(s)) {
            if (const FunctionDecl *f = c->getDirectCallee()) fix(return_node(f), why);
        }
        for (const Stmt *child : s->children()) fix_referenced(child, why);
    }

    // What an initialiser gives a declaration of type `to`.
    void init_flow(int to_node, QualType to, const Expr *init, bool braced, SourceLocation at) {
        // Calls itself for nested lists until it reaches single expressions, and ties those to the
        // node of the array, field or scalar they initialise. For double a[2] = {x, y} the target
        // remains a's node both times.
        if (!init) return;
        if (const auto *w = dyn_cast<ExprWithCleanups>(init)) init = w->getSubExpr();
        if (const auto *list = dyn_cast<InitListExpr>(init->IgnoreParens())) {
            const QualType t = to.getCanonicalType();
            if (const auto *a = dyn_cast<ArrayType>(t.getTypePtr())) {
                for (const Expr *e : list->inits()) init_flow(to_node, a->getElementType(), e, true, at);
            } else if (const auto *r = t->getAsRecordDecl()) {
                // A union's list sets one member only, so it is matched to that member and not by
                // position.
                if (const FieldDecl *u = list->getInitializedFieldInUnion()) {
                    if (list->getNumInits() == 1) init_flow(decl_node(u), u->getType(), list->getInit(0), true, at);
                    return;
                }
                unsigned i = 0;
                // Fields and initialisers are paired by position; fields beyond the end of the
                // list receive nothing.
                for (const FieldDecl *f : r->fields()) {
                    if (i >= list->getNumInits()) break;
                    init_flow(decl_node(f), f->getType(), list->getInit(i++), true, at);
                }
            } else if (list->getNumInits() == 1) {
                init_flow(to_node, to, list->getInit(0), true, at);
            }
            return;
        }
        if (indirect_fp(to)) {
            // Addresses must agree in type with or without braces.
            tie(to_node, origin(init), "initialised at " + where(at));
        } else if (braced && ctx_.getLangOpts().CPlusPlus && fp_name(to)) {
            std::vector<int> nodes;
            value_nodes(init, nodes);
            for (int n : nodes) tie(to_node, n, "initialised in braces at " + where(at) + ", where narrowing is an error");
        }
    }

    // Arguments meet parameters: by address they are one type; past the
    // parameters of a variadic function, or read through a format string,
    // they stay as they are; two arguments of one deduced template parameter
    // are one type.
    void pass_arguments(const FunctionDecl *f, const std::vector<const Expr *> &args, bool explicit_template,
                        SourceLocation at) {
        const std::string name = f->getNameAsString();
        const bool library = !given(f);
        // Only a deduced template has a pattern here. With written arguments, as in f<double>(x),
        // the parameter type is set by the call and does not follow x.
        const FunctionDecl *pattern = f->getPrimaryTemplate() && !explicit_template ? f->getTemplateInstantiationPattern() : nullptr;
        if (library && is_allocation(name))
            for (const Expr *arg : args)
                if (const auto *c = dyn_cast<ImplicitCastExpr>(arg)) allowed_casts_.insert(c);
        const bool c_math = library && !ctx_.getLangOpts().CPlusPlus && follows_argument(f);
        std::map<const Type *, std::vector<std::size_t>> by_parameter;  // deduced together
        for (std::size_t i = 0; i < args.size(); ++i) {
            const Expr *arg = args[i];
            if (i < f->getNumParams()) {
                const ParmVarDecl *p = f->getParamDecl(unsigned(i));
                if (pattern && i < pattern->getNumParams() && pattern->getParamDecl(unsigned(i))->getType()->isDependentType()) {
                    // With max(const T &, const T &) both parameters reduce to T and land in one
                    // list. A parameter such as T * is dependent too but is not collected.
                    QualType pt = pattern->getParamDecl(unsigned(i))->getType().getNonReferenceType().getUnqualifiedType();
                    if (pt->getAs<TemplateTypeParmType>()) by_parameter[pt.getCanonicalType().getTypePtr()].push_back(i);
                    continue;  // the instantiation follows the argument
                }
                // A parameter declared outside the given files is a fixed node, so this tie is
                // also what keeps x a double when &x goes to a library's double *.
                if (indirect_fp(p->getType()))
                    tie(decl_node(p), origin(arg), "passed by address to " + name + " at " + where(at));
                if (c_math) guard_math_argument(arg, p->getType());
            } else if (has_fp(arg->IgnoreParenImpCasts()->getType())) {
                const std::string why = f->hasAttr<FormatAttr>()
                                            ? "read or written through the format string of " + name + " at " + where(at)
                                            : "passed to the variadic function " + name + " at " + where(at);
                // Implicit conversions are stripped first, or the promotion of a float to double
                // for printf would hide the variable behind it.
                fix_expression(arg->IgnoreParenImpCasts(), why);
            }
        }
        for (const auto &[param, indices] : by_parameter) {
            // One argument alone cannot disagree with another, so T simply follows it.
            if (indices.size() < 2) continue;
            const std::string why = "deduced as one template parameter of " + name + " at " + where(at);
            std::vector<std::vector<int>> nodes(indices.size());
            bool some_fixed_type = false;
            // All arguments are looked at before anything is fixed, since one without nodes may
            // come after the others. In std::max(x, 0.0) the literal yields no nodes but is a
            // double, so x has to remain double for T to be deduced.
            for (std::size_t k = 0; k < indices.size(); ++k) {
                value_nodes(args[indices[k]], nodes[k]);
                some_fixed_type |= nodes[k].empty() && has_fp(args[indices[k]]->getType());
            }
            int first = kNone;
            for (const auto &list : nodes)
                for (int n : list) {
                    // The first node found is the anchor that all later ones are tied to, which
                    // puts them into one group.
                    if (first == kNone) first = n;
                    tie(first, n, why);
                    if (some_fixed_type) fix(n, "deduced as one template parameter of " + name +
                                                    " with a value of a fixed type at " + where(at));
                }
        }
    }

    // In C, <tgmath.h> picks a math function by its argument's type: an
    // argument of another type than the function's parameter keeps the
    // parameter's, so that the defaults call what the original called.
    void guard_math_argument(const Expr *arg, QualType param) {
        const Expr *inner = arg->IgnoreParenImpCasts();
        const auto from = fp_name(inner->getType()), to = fp_name(param);
        // Nothing is needed if the types agree already. An integer argument is left alone too,
        // because <tgmath.h> treats it as double.
        if (!from || !to || *from == *to) return;
        const SourceLocation b = arg->getBeginLoc(), e = arg->getEndLoc();
        const auto begin = place_of(b), end = place_of(e);
        if (!begin || !end) return;
        const unsigned end_offset = end->offset + Lexer::MeasureTokenLength(e, sm_, ctx_.getLangOpts());
        // With a float f, sqrt(f) becomes sqrt((double)(f)). The two insertions have length 0 and
        // differ in the after flag, so they stay outside a replacement made at the same offset.
        model_.add_edit(PlainEdit{*begin, 0, "(" + *to + ")(", false});
        Place after = *end;
        // The end place is the start of the last token; only its offset is moved behind that
        // token.
        after.offset = end_offset;
        model_.add_edit(PlainEdit{after, 0, ")", true});
    }

    // A literal beside a value of its own type: it takes that value's
    // quantity, so that a float quantity is not promoted back by 0.1.
    void meet_literal(const Expr *literal_side, const Expr *other) {
        // Signs are stripped so that just the digits are cast: x * -0.5 keeps its minus in front
        // of the cast literal.
        const Expr *l = literal_side->IgnoreParenImpCasts();
        while (const auto *u = dyn_cast<UnaryOperator>(l)) {
            if (u->getOpcode() != UO_Minus && u->getOpcode() != UO_Plus) break;
            l = u->getSubExpr()->IgnoreParenImpCasts();
        }
        const auto *lit = dyn_cast<FloatingLiteral>(l);
        if (!lit) return;
        const auto lit_type = fp_name(lit->getType()), other_type = fp_name(other->IgnoreParenImpCasts()->getType());
        // The types are compared as written, before promotion. In f * 0.5 with a float f the
        // literal is a double, so it is left alone and the product is computed in double as
        // before.
        if (!lit_type || lit_type != other_type) return;
        const auto at = place_of(lit->getLocation());
        // A literal that comes from a macro has no place to edit and stays as it is.
        if (!at) return;
        std::vector<int> nodes;
        value_nodes(other->IgnoreParenImpCasts(), nodes);
        // Without nodes, as in 1.0 + 2.0, there is no quantity the literal could take.
        if (nodes.empty()) return;
        const unsigned length = Lexer::MeasureTokenLength(lit->getLocation(), sm_, ctx_.getLangOpts());
        GroupEdit e;
        e.kind = GroupEdit::Kind::literal;
        e.at = *at;
        e.length = length;
        e.original = std::string(sm_.getCharacterData(lit->getLocation()), length);
        e.type = *lit_type;
        // All nodes are kept, because ties found later can still change which groups are
        // quantities; the choice is made when the text is produced.
        e.nodes = nodes;
        model_.add_edit(std::move(e));
    }

    ASTContext &ctx_;
    SourceManager &sm_;
    const SourceSet &sources_;
    QuantityModel &model_;
    // The functions being walked, innermost last; empty at file scope.
    std::vector<const FunctionDecl *> functions_;
    std::map<FileID, int> file_index_;
    // Keyed by the single declaration and not the canonical one, because redeclarations have
    // spellings and nodes of their own.
    std::map<const DeclaratorDecl *, int> decls_;
    std::map<const FunctionDecl *, int> returns_;
    std::map<const TypedefNameDecl *, int> typedefs_;
    std::map<const ExplicitCastExpr *, int> casts_;
    std::map<const CXXNewExpr *, int> news_;
    // References that are the callee of a call, noted by VisitCallExpr and read by
    // VisitDeclRefExpr.
    std::set<const DeclRefExpr *> callees_;
    // Conversions to a library allocation function's parameter, noted by pass_arguments and
    // excused in VisitImplicitCastExpr.
    std::set<const ImplicitCastExpr *> allowed_casts_;

public:
    // External functions and variables: the shared nodes of each, and which
    // of them some given file defines. Kept across translation units.
    static std::map<std::string, std::vector<int>> external_;
    // Holds the same keys as external_. After all units are done, a key found there but not here
    // names something the given files use but do not define.
    static std::set<std::string> defined_;
};

std::map<std::string, std::vector<int>> Scanner::external_;
std::set<std::string> Scanner::defined_;

// #include <math.h> in C becomes <tgmath.h>, so that math calls follow
// their arguments.
class MathInclude : public PPCallbacks {
public:
    MathInclude(SourceManager &sm, const SourceSet &sources, QuantityModel &model)
        : sm_(sm), sources_(sources), model_(model) {}
    void InclusionDirective(SourceLocation, const Token &, StringRef name, bool angled, CharSourceRange range,
                            const FileEntry *, StringRef, StringRef, const Module *, SrcMgr::CharacteristicKind) override {
        // Includes written with quotes or produced by a macro are left as they are.
        if (!angled || name != "math.h" || range.getBegin().isMacroID()) return;
        const FileEntry *fe = sm_.getFileEntryForID(sm_.getFileID(range.getBegin()));
        if (!fe) return;
        std::string path = fe->tryGetRealPathName().str();
        const int index = sources_.index_of(path);
        // Headers outside the given files are not edited, even if they include <math.h>
        // themselves.
        if (index < 0) return;
        // The range covers the name with its angle brackets and ends just behind them, so <math.h>
        // gives a length of 8.
        const unsigned begin = sm_.getFileOffset(range.getBegin()), end = sm_.getFileOffset(range.getEnd());
        model_.add_edit(PlainEdit{Place{index, begin, sm_.getSpellingLineNumber(range.getBegin()), 0}, end - begin,
                                  "<tgmath.h>", false});
    }

private:
    SourceManager &sm_;
    const SourceSet &sources_;
    QuantityModel &model_;
};

class ScanConsumer : public ASTConsumer {
public:
    ScanConsumer(const SourceSet &sources, QuantityModel &model) : sources_(sources), model_(model) {}
    // Called once the whole unit is parsed, so redeclarations and definitions further down are
    // already known to the scanner.
    void HandleTranslationUnit(ASTContext &context) override {
        Scanner scanner(context, sources_, model_);
        scanner.TraverseDecl(context.getTranslationUnitDecl());
    }

private:
    const SourceSet &sources_;
    QuantityModel &model_;
};

class ScanAction : public ASTFrontendAction {
public:
    ScanAction(const SourceSet &sources, QuantityModel &model) : sources_(sources), model_(model) {}
    std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance &ci, StringRef) override {
        // Registered for C only: in C++ the overloads of the math functions already follow their
        // arguments. It must be in place before preprocessing starts, and the consumer is created
        // before that.
        if (!ci.getLangOpts().CPlusPlus)
            ci.getPreprocessor().addPPCallbacks(std::make_unique<MathInclude>(ci.getSourceManager(), sources_, model_));
        return std::make_unique<ScanConsumer>(sources_, model_);
    }

private:
    const SourceSet &sources_;
    QuantityModel &model_;
};

class ScanFactory : public tooling::FrontendActionFactory {
public:
    ScanFactory(const SourceSet &sources, QuantityModel &model) : sources_(sources), model_(model) {}
    // The tool asks for a new action per unit. All of them refer to the same model, which is how
    // nodes and ties from many units come together; sources and model must outlive the run.
    std::unique_ptr<FrontendAction> create() override { return std::make_unique<ScanAction>(sources_, model_); }

private:
    const SourceSet &sources_;
    QuantityModel &model_;
};

}  // namespace

bool scan_sources(const SourceSet &sources, const std::vector<std::string> &flags, QuantityModel &model) {
    std::vector<std::string> units;
    for (const auto &f : sources.files)
        if (is_translation_unit(f)) units.push_back(f);
    // Warnings are silenced, since they say nothing about the annotation. The resource directory
    // is where clang finds its built-in headers, such as stddef.h. The user's flags follow, so
    // they come later on the command line.
    std::vector<std::string> args{"-w", "-resource-dir", ANNOTATE_RESOURCE_DIR};
    args.insert(args.end(), flags.begin(), flags.end());
    // The same flags serve for all units, with relative paths taken from the current directory.
    tooling::FixedCompilationDatabase db(".", args);
    tooling::ClangTool tool(db, units);
    // The language's standard unless the flags name one.
    tool.appendArgumentsAdjuster([](const tooling::CommandLineArguments &in, StringRef file) {
        tooling::CommandLineArguments out = in;
        for (const auto &a : in)
            if (StringRef(a).startswith("-std=")) return out;
        // Goes in right behind the program's name, and only when no flag starts with -std=. A .c
        // file is read as C11, anything else as C++20.
        out.insert(out.begin() + 1, fs::path(file.str()).extension() == ".c" ? "-std=c11" : "-std=c++20");
        return out;
    });
    // These sets are static and would otherwise carry node numbers of an earlier run into this
    // model.
    Scanner::external_.clear();
    Scanner::defined_.clear();
    ScanFactory factory(sources, model);
    // Must finish for all units before the loop below, because a function declared in one may be
    // defined in a later one.
    const int status = tool.run(&factory);
    // What is declared in the given files but defined elsewhere keeps the
    // type its definition has.
    for (const auto &[key, nodes] : Scanner::external_)
        if (!Scanner::defined_.count(key))
            for (int n : nodes) model.fix(n, key + " is defined outside the annotated files");
    // The model keeps what was scanned even when a unit failed, so the caller has to look at the
    // result before using it.
    return status == 0;
}

}  // namespace annotate
