// The clang side of the annotator: one visitor per translation unit, which
// turns declarations, expressions and include directives into nodes, ties,
// fixes and edits of the quantity model. Only what lies in the given files is
// ever rewritten; whatever is declared elsewhere is a fixed node. Its parts
// are cut by construct: places (scan_places.cpp), declarations and their
// nodes (scan_declarations.cpp), calls and their arguments (scan_calls.cpp),
// functions and their overloads (scan_overloads.cpp), format strings
// (scan_formats.cpp), allocations and byte copies (scan_memory.cpp), casts,
// operators and literals (scan_casts.cpp), and how an expression's type is
// followed back to a declaration (scan_expressions.cpp).
#ifndef ANNOTATE_SCANNER_H
#define ANNOTATE_SCANNER_H

#include "declaration_scan.h"
#include "fp_types.h"
#include "quantity_model.h"

#include <clang/AST/ASTContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace annotate {

// What several translation units share: the nodes of each external function
// and variable, and which of them some given file defines.
struct CrossUnit {
    std::map<std::string, std::vector<int>> external;
    std::set<std::string> defined;
};

class Scanner : public clang::RecursiveASTVisitor<Scanner> {
public:
    Scanner(clang::ASTContext &context, const SourceSet &sources, const ScanOptions &options, QuantityModel &model,
            CrossUnit &shared)
        : ctx_(context), sm_(context.getSourceManager()), sources_(sources), options_(options), model_(model),
          shared_(shared) {}

    bool TraverseDecl(clang::Decl *d);
    bool TraverseLambdaExpr(clang::LambdaExpr *e);

    // Declarations (scan_declarations.cpp).
    bool VisitVarDecl(clang::VarDecl *v);
    bool VisitFieldDecl(clang::FieldDecl *f);
    bool VisitTypedefNameDecl(clang::TypedefNameDecl *t);
    bool VisitFunctionDecl(clang::FunctionDecl *f);
    bool VisitCXXNewExpr(clang::CXXNewExpr *e);
    // Types spelled by a macro (scan_macros.cpp).
    bool VisitBuiltinTypeLoc(clang::BuiltinTypeLoc tl);
    // Containers' members (scan_containers.cpp).
    bool VisitCXXMemberCallExpr(clang::CXXMemberCallExpr *call);
    bool VisitCXXOperatorCallExpr(clang::CXXOperatorCallExpr *call);
    // Init-statements, whose declarators stay together (scan_declarators.cpp).
    bool VisitForStmt(clang::ForStmt *s);
    bool VisitIfStmt(clang::IfStmt *s);
    bool VisitSwitchStmt(clang::SwitchStmt *s);

    // Calls (scan_calls.cpp).
    bool VisitCallExpr(clang::CallExpr *call);
    bool VisitCXXConstructExpr(clang::CXXConstructExpr *e);
    bool VisitDeclRefExpr(clang::DeclRefExpr *e);

    // Casts, operators and statements (scan_casts.cpp).
    bool VisitImplicitCastExpr(clang::ImplicitCastExpr *c);
    bool VisitExplicitCastExpr(clang::ExplicitCastExpr *c);
    bool VisitBinaryOperator(clang::BinaryOperator *op);
    bool VisitConditionalOperator(clang::ConditionalOperator *op);
    bool VisitReturnStmt(clang::ReturnStmt *r);
    // A static assertion holds for the types it was written for.
    bool VisitStaticAssertDecl(clang::StaticAssertDecl *d);
    bool VisitGCCAsmStmt(clang::GCCAsmStmt *s);

private:
    // --- places (scan_places.cpp) -------------------------------------------
    int file_index(clang::FileID fid);
    // A place in a given file, for a location written there (not by a macro).
    std::optional<Place> place_of(clang::SourceLocation loc);
    bool given(clang::SourceLocation loc);
    bool given(const clang::Decl *d) { return given(d->getLocation()); }
    std::string where(clang::SourceLocation loc);
    std::string file_of(const clang::Decl *d);
    // The innermost function or type a declaration lies in, for names.
    std::string scope_of(const clang::Decl *d);
    // The member with its enclosing function and class and the typedef its
    // written type is spelled with.
    Member located(Member m, const clang::DeclContext *context, clang::QualType written);
    // "FILE:LINE" of a `covtune: keep` comment on the line of `begin` or
    // `name`, or on the line before `begin`.
    std::optional<std::string> kept_by_comment(clang::SourceLocation begin, clang::SourceLocation name);

    // --- nodes (scan_declarations.cpp) --------------------------------------
    void tie(int a, int b, const std::string &why) { model_.tie(a, b, why); }
    // Joins a node to a name that translation units share; the reason is
    // worth listing only once some other declaration has met the name.
    int share(int node, const std::string &key, const std::string &why) {
        const bool met = model_.has_shared_name(key);
        const int n = model_.shared_name(key);
        model_.tie(node, n, met && !model_.joined(node, n) ? why : std::string());
        return n;
    }
    void fix(int node, const std::string &why) { model_.fix(node, why); }

    static constexpr int kFollows = -2;  // auto, decltype: the type follows its initialiser

    // The node of the floating-point type a written type ends in, kNone
    // when it has none, kFollows when it is deduced.
    int type_node(clang::TypeLoc tl, bool for_sizeof);
    int typedef_node(const clang::TypedefNameDecl *t);
    bool per_declaration(const clang::TypedefNameDecl *t);
    int typedef_spelling(clang::TypedefTypeLoc tl, bool for_sizeof);
    // The node of a variable, parameter or field.
    int decl_node(const clang::DeclaratorDecl *d);
    // The node of a type that is the whole of an object-like macro's
    // expansion, one with every other spelling of that macro; kNone for
    // any other spelling by a macro.
    int macro_spelling(clang::SourceRange r, const TypeName &type, bool for_sizeof);
    // --- declarators (scan_declarators.cpp) ---------------------------------
    // The node of a declaration's written type; a declarator after the first
    // of a shared specifier gets a spelling of its own where it can.
    int declarator_type(const clang::DeclaratorDecl *d);
    const clang::DeclaratorDecl *previous_declarator(const clang::DeclaratorDecl *d);
    void keep_together(const clang::Stmt *init);

    // --- containers and templates (scan_containers.cpp) ---------------------
    // The node of a container's element type where its type is written.
    int element_node(clang::TemplateSpecializationTypeLoc ts, bool for_sizeof);
    // A container's member whose i-th parameter is of its element type.
    bool follows_object(const clang::FunctionDecl *f, unsigned i);
    // The node of what a template's call returns where its result is of a
    // template argument: the container's element, an explicit argument,
    // the argument it is deduced from; none for another call.
    std::optional<int> template_result(const clang::CallExpr *call);
    void tie_to_object(const clang::CallExpr *call);
    int construct_origin(const clang::CXXConstructExpr *e);

    int return_node(const clang::FunctionDecl *f);
    // A function's parameters and result, one with every other declaration
    // of it (in this unit, across units by name, and the methods it overrides).
    void function_nodes(const clang::FunctionDecl *f);
    int new_node(const clang::CXXNewExpr *e);
    // What an initialiser gives a declaration of type `to`.
    void init_flow(int to_node, clang::QualType to, const clang::Expr *init, bool braced, clang::SourceLocation at);
    int cast_node(const clang::ExplicitCastExpr *c);

    // --- memory (scan_memory.cpp) -------------------------------------------
    // malloc, calloc, realloc and free, or the program's own wrapper of them.
    bool allocates(const clang::FunctionDecl *f);
    // The spelling inside the first sizeof(float/double/long double) of an
    // allocation's arguments: it is the size of what the pointer points to.
    int allocation_size(const clang::Expr *e);
    // memset, memcpy and memmove over floating-point buffers.
    void copy_bytes(const clang::FunctionDecl *f, const std::vector<const clang::Expr *> &args,
                    clang::SourceLocation at);

    // --- calls (scan_calls.cpp) ---------------------------------------------
    bool follows_argument(const clang::FunctionDecl *f);
    // Arguments meet parameters: by address they are one type; past the
    // parameters of a variadic function, or read through a format string,
    // they stay as they are; two arguments of one deduced template parameter
    // are one type.
    // Arguments in `handled` are taken care of already.
    void pass_arguments(const clang::FunctionDecl *f, const std::vector<const clang::Expr *> &args, bool explicit_template,
                        clang::SourceLocation at, const std::set<std::size_t> &handled = {});
    // A call in a template whose overload the instantiation picks.
    void pass_unresolved(const clang::UnresolvedLookupExpr *lookup, const clang::CallExpr *call);
    // In C, <tgmath.h> picks a math function by its argument's type: an
    // argument of another type than the function's parameter keeps the
    // parameter's, so that the defaults call what the original called.
    void guard_math_argument(const clang::Expr *arg, clang::QualType param);

    // Inserts a cast of a by-value argument to `type` around it; false
    // where the argument is not written in a given file.
    bool cast_argument(const clang::Expr *arg, const TypeName &type);

    // --- format strings (scan_formats.cpp) ----------------------------------
    // The floating-point arguments of a printf- or scanf-like call with a
    // literal format that it casts or reads through a temporary, so that
    // they stay free: their indices.
    std::set<std::size_t> format_arguments(const clang::FunctionDecl *f, const clang::CallExpr *call,
                                           const std::vector<const clang::Expr *> &args);
    std::string source_text(clang::SourceRange r);

    // --- functions and overloads (scan_overloads.cpp) -----------------------
    // The name translation units share for a function: in C++ with its
    // parameter types, so that overloads are separate functions.
    std::string function_key(const clang::FunctionDecl *f);
    // Overloads told apart only by floating-point parameter types keep those
    // types, so that no assignment makes two of them one.
    void keep_overloads_apart(const clang::FunctionDecl *f);
    // The type a by-value argument for parameter i of f is cast to, so that
    // the call keeps the overload it resolved to: f's own when that
    // parameter tells f from an overload, unless f's overloads by that
    // parameter alone are one for each floating-point type.
    std::optional<TypeName> overload_pin(const clang::FunctionDecl *f, unsigned i);

    // --- literals (scan_casts.cpp) ------------------------------------------
    // A literal beside a value of its own type: it takes that value's
    // quantity, so that a float quantity is not promoted back by 0.1.
    void meet_literal(const clang::Expr *literal_side, const clang::Expr *other);

    // --- expressions (scan_expressions.cpp) ---------------------------------
    // The node whose type an expression of pointer, reference or array type
    // (or an lvalue, for &) carries; a fixed node when it cannot be followed.
    int origin(const clang::Expr *e);
    // The nodes that decide the floating-point type of a value.
    void value_nodes(const clang::Expr *e, std::vector<int> &out);
    void fix_expression(const clang::Expr *e, const std::string &why);
    // Every variable, field and result an expression names.
    void fix_referenced(const clang::Stmt *s, const std::string &why);

    clang::ASTContext &ctx_;
    clang::SourceManager &sm_;
    const SourceSet &sources_;
    const ScanOptions &options_;
    QuantityModel &model_;
    CrossUnit &shared_;
    std::vector<const clang::FunctionDecl *> functions_;
    std::map<clang::FileID, int> file_index_;
    std::map<const clang::DeclaratorDecl *, int> decls_;
    std::map<const clang::FunctionDecl *, int> returns_;
    std::map<const clang::TypedefNameDecl *, int> typedefs_;
    std::map<const clang::ExplicitCastExpr *, int> casts_;
    std::map<const clang::CXXNewExpr *, int> news_;
    std::set<const clang::DeclRefExpr *> callees_;
    std::set<const clang::ImplicitCastExpr *> allowed_casts_;
    std::map<int, GroupEdit> spellings_;  // each spelling node's edit
    std::set<const clang::Decl *> unsplit_;
    std::set<const clang::DeclContext *> read_contexts_;
    std::map<const clang::DeclaratorDecl *, const clang::DeclaratorDecl *> previous_;
    std::map<const clang::FunctionDecl *, bool> allocators_;
    // Where a typedef whose declarations are quantities of their own spells
    // a macro: it stays as written, as such a typedef does.
    std::set<clang::SourceLocation::UIntTy> macro_typedefs_;
};

}  // namespace annotate

#endif
