// Two walks over the resolved parse tree: the first makes a spelling for
// each declaration and knows each declared symbol's node, the second ties,
// fixes and finds the literals, by symbols, so that a name seen through
// use or host association is the symbol it names.
#include "fortran_scan.h"

#include <flang/Evaluate/tools.h>
#include <flang/Parser/parse-tree-visitor.h>
#include <flang/Parser/parse-tree.h>
#include <flang/Semantics/scope.h>
#include <flang/Semantics/symbol.h>
#include <flang/Semantics/tools.h>
#include <flang/Semantics/type.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace annotate {

namespace parser = Fortran::parser;
namespace semantics = Fortran::semantics;
namespace evaluate = Fortran::evaluate;
using Fortran::common::Indirection;
using Fortran::common::TypeCategory;
using semantics::Symbol;

// The type text that is given to the model for a kind, so a declaration written DOUBLE PRECISION
// and one written REAL*8 both read real(8) once their kind is 8.
std::string kind_type_name(int kind) { return "real(" + std::to_string(kind) + ")"; }

namespace {

// Arguments that must have one kind (the standard's "same kind as A").
const std::set<std::string> kSameKindIntrinsics{"max", "min", "sign", "mod", "modulo", "dim", "atan2", "hypot", "merge"};

// Specific intrinsics, which take one kind only (DSQRT double), and their
// generic names, which take any.
const std::map<std::string, std::string> kGenericOf{
    {"dsqrt", "sqrt"},   {"dabs", "abs"},     {"dexp", "exp"},     {"dlog", "log"},     {"dlog10", "log10"},
    {"dsin", "sin"},     {"dcos", "cos"},     {"dtan", "tan"},     {"dasin", "asin"},   {"dacos", "acos"},
    {"datan", "atan"},   {"datan2", "atan2"}, {"dsinh", "sinh"},   {"dcosh", "cosh"},   {"dtanh", "tanh"},
    {"dmax1", "max"},    {"dmin1", "min"},    {"dsign", "sign"},   {"dmod", "mod"},     {"ddim", "dim"},
    {"dint", "aint"},    {"dnint", "anint"},  {"idnint", "nint"},  {"idint", "int"},    {"alog", "log"},
    {"alog10", "log10"}, {"amax1", "max"},    {"amin1", "min"},    {"amod", "mod"}};

// Conversions to a real kind: DBLE(i), DFLOAT(i), FLOAT(i), SNGL(x), REAL(x[, kind]).
const std::set<std::string> kConversions{"dble", "dfloat", "float", "sngl", "real"};

// A name outside the table comes back unchanged, so callers can ask about any intrinsic: "dmax1"
// gives "max", and "max" gives "max".
std::string generic_name(const std::string &name) {
    const auto it = kGenericOf.find(name);
    return it == kGenericOf.end() ? name : it->second;
}

// The kind semantic analysis settled on, not the one spelled. There is none for an untyped symbol,
// for an integer, complex, character or derived type, or for a kind that does not fold to a
// constant.
std::optional<int> real_kind(const Symbol &s) {
    const semantics::DeclTypeSpec *type = s.GetType();
    // The numeric type spec may be read only after the category is known to be Numeric, so this
    // test must come first.
    if (!type || type->category() != semantics::DeclTypeSpec::Numeric) return std::nullopt;
    const auto &numeric = type->numericTypeSpec();
    if (numeric.category() != TypeCategory::Real) return std::nullopt;
    const auto kind = evaluate::ToInt64(numeric.kind());
    if (!kind) return std::nullopt;
    return int(*kind);
}

// Looks at syntax alone: REAL in its various forms, or DOUBLE PRECISION. The kind itself comes
// later from the symbols, through real_kind().
bool is_real_spec(const parser::DeclarationTypeSpec &spec) {
    const auto *intrinsic = std::get_if<parser::IntrinsicTypeSpec>(&spec.u);
    return intrinsic && (std::holds_alternative<parser::IntrinsicTypeSpec::Real>(intrinsic->u) ||
                         std::holds_alternative<parser::IntrinsicTypeSpec::DoublePrecision>(intrinsic->u));
}

// Compares the length first because cooked text is a slice with no terminating zero; a word cut
// off by the end of the slice must not match.
bool starts_with(const char *p, const char *end, const char *word) {
    const std::size_t n = std::strlen(word);
    return std::size_t(end - p) >= n && std::strncmp(p, word, n) == 0;
}

// The cooked text of the REAL or DOUBLE PRECISION type spec that starts
// the first such word of [begin, end): REAL, REAL(...), REAL*n, DOUBLE
// PRECISION. Nothing need follow it but the rest of the statement: fixed
// form's cooked text has no blanks ("doubleprecisionx").
std::optional<parser::CharBlock> type_spec_in(const char *begin, const char *end) {
    for (const char *p = begin; p < end; ++p) {
        // A match must start a word: the "real" inside "unreal" or "my_real" is passed over. What
        // follows the word is not tested.
        if (p > begin && (std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_')) continue;
        const char *q = nullptr;
        // Blanks after the word are looked past but are not part of the result unless a
        // parenthesis or a star follows: "real :: x" gives just "real".
        if (starts_with(p, end, "real")) {
            q = p + 4;
            const char *r = q;
            while (r < end && *r == ' ') ++r;
            if (r < end && *r == '(') {
                // Counts nesting so that real(selected_real_kind(15)) ends at the outer
                // parenthesis: the depth goes 1, 2, 1, 0, and the loop stops at 0.
                int depth = 0;
                for (; r < end; ++r) {
                    if (*r == '(') ++depth;
                    if (*r == ')' && --depth == 0) break;
                }
                // The slice ended inside the parentheses, so the spec's extent is unknown. The
                // caller then treats the type as one it cannot rewrite.
                if (r == end) return std::nullopt;
                q = r + 1;
            } else if (r < end && *r == '*') {
                // The older form REAL*8: the star, optional blanks and the digits all belong to
                // the spec.
                ++r;
                while (r < end && *r == ' ') ++r;
                while (r < end && std::isdigit(static_cast<unsigned char>(*r))) ++r;
                q = r;
            }
        } else if (starts_with(p, end, "double")) {
            // Accepts "double precision" and "doubleprecision". After "double" with another word,
            // as in DOUBLE COMPLEX, q stays null and the search goes on.
            const char *r = p + 6;
            while (r < end && *r == ' ') ++r;
            if (starts_with(r, end, "precision")) q = r + 9;
        }
        if (q) return parser::CharBlock(p, std::size_t(q - p));
    }
    return std::nullopt;
}

// The symbol whose type a data reference has: the last component of a structure reference, or the
// array under its subscripts. For a%b(i)%c it is c, for x(i) it is x. Symbols used in the
// subscripts play no part.
const Symbol *designated(const parser::DataRef &ref) {
    return std::visit(
        [](const auto &x) -> const Symbol * {
            using T = std::decay_t<decltype(x)>;
            // A plain name ends the recursion; its symbol may be null if name resolution gave it
            // none, and node_of() accepts that.
            if constexpr (std::is_same_v<T, parser::Name>) return x.symbol;
            else if constexpr (std::is_same_v<T, Indirection<parser::StructureComponent>>) return x.value().component.symbol;
            else return designated(x.value().base);
        },
        ref.u);
}

// A designator that is not a data reference, such as a substring, has no real symbol and gives
// null.
const Symbol *designated(const parser::Designator &d) {
    if (const auto *ref = std::get_if<parser::DataRef>(&d.u)) return designated(*ref);
    return nullptr;
}

// A literal alone, signed or not.
const parser::RealLiteralConstant *literal_of(const parser::Expr &e) {
    // Signs are peeled off by recursion, so -1.0d0 gives the literal 1.0d0. Parentheses are not
    // peeled here; meet() steps through them itself.
    if (const auto *c = std::get_if<parser::LiteralConstant>(&e.u))
        return std::get_if<parser::RealLiteralConstant>(&c->u);
    if (const auto *n = std::get_if<parser::Expr::Negate>(&e.u)) return literal_of(n->v.value());
    if (const auto *n = std::get_if<parser::Expr::UnaryPlus>(&e.u)) return literal_of(n->v.value());
    return nullptr;
}

// A visitor that stops at the first statement it comes to. The general Pre refuses to descend once
// a place is held, and the Statement overload never descends, so the rest of the tree costs little
// and cannot overwrite the answer.
struct FirstStatement {
    const char *at = nullptr;
    template <typename T> bool Pre(const T &) { return !at; }
    template <typename T> void Post(const T &) {}
    template <typename T> bool Pre(const parser::Statement<T> &s) {
        if (!at) at = s.source.begin();
        return false;
    }
};

// The names of the units around the current point, empty where there is none. An inner unit starts
// from a copy of the outer one, so a procedure in a module still knows its module.
struct Scope {
    std::string module, procedure, type, program;
};

// The parse tree visitor that does both walks. The first fills symbol_node_ and kind_of_node_ and
// records the type edits, splits and hosts; the second looks nodes up there to tie, fix and edit
// the uses; finish() then settles what needs all units at once. Pre and Post calls push and pop
// the scope and host stacks, so each push needs its matching pop.
class Walker {
public:
    Walker(FortranProgram &program, const SourcePlaces &places, FortranScan &scan)
        : program_(program), context_(program.context()), places_(places), scan_(scan), model_(scan.model) {}

    void run() {
        // Two passes are needed because a use may come before the declaration it refers to, for
        // example a call above the procedure it calls. By the second pass each declaration has had
        // its turn to get a node.
        for (pass_ = 1; pass_ <= 2; ++pass_) {
            // Host numbers are handed out in walking order. Starting again from 0 gives a unit the
            // same number in both passes, and that number is its index in scan_.hosts, which only
            // the first pass fills.
            next_host_ = 0;
            parser::Walk(program_.program(), *this);
        }
        finish();
    }

    template <typename T> bool Pre(const T &) { return true; }
    template <typename T> void Post(const T &) {}
    // Keeps the source of the current statement for messages made deeper in the tree. Statement
    // kinds with a more specific overload below do not pass here and leave statement_ as it was.
    template <typename T> bool Pre(const parser::Statement<T> &s) {
        statement_ = s.source;
        return true;
    }

    // Scoping units and their hosts of kind constants.
    bool Pre(const parser::MainProgram &x) {
        // The PROGRAM statement is optional in Fortran. Without one the scope is called "main" and
        // enter_host() gets a null header, which makes it look for another insertion point.
        const auto &header = std::get<std::optional<parser::Statement<parser::ProgramStmt>>>(x.t);
        scopes_.push_back(top());
        scopes_.back().program = header ? header->statement.v.ToString() : "main";
        enter_unit(header ? &header->source : nullptr, std::get<parser::SpecificationPart>(x.t), false);
        return true;
    }
    void Post(const parser::MainProgram &) { leave_unit(); }
    bool Pre(const parser::Module &x) {
        const auto &header = std::get<parser::Statement<parser::ModuleStmt>>(x.t);
        scopes_.push_back(top());
        scopes_.back().module = header.statement.v.ToString();
        enter_unit(&header.source, std::get<parser::SpecificationPart>(x.t), true);
        return true;
    }
    void Post(const parser::Module &) { leave_unit(); }
    bool Pre(const parser::Submodule &x) {
        const auto &header = std::get<parser::Statement<parser::SubmoduleStmt>>(x.t);
        scopes_.push_back(top());
        scopes_.back().module = std::get<parser::Name>(header.statement.t).ToString();
        enter_unit(&header.source, std::get<parser::SpecificationPart>(x.t), true);
        return true;
    }
    void Post(const parser::Submodule &) { leave_unit(); }
    // Block data adds no name to the scope but still pushes one, because leave_unit() pops both
    // stacks.
    bool Pre(const parser::BlockData &x) {
        scopes_.push_back(top());
        enter_unit(&std::get<parser::Statement<parser::BlockDataStmt>>(x.t).source,
                   std::get<parser::SpecificationPart>(x.t), false);
        return true;
    }
    void Post(const parser::BlockData &) { leave_unit(); }
    // Whether the function gets a host of its own or shares its container's is decided in
    // enter_procedure(), from the host stack at this moment.
    bool Pre(const parser::FunctionSubprogram &x) {
        const auto &header = std::get<parser::Statement<parser::FunctionStmt>>(x.t);
        enter_procedure(std::get<parser::Name>(header.statement.t).ToString(), header.source,
                        std::get<parser::SpecificationPart>(x.t), false);
        return true;
    }
    void Post(const parser::FunctionSubprogram &) { leave_procedure(); }
    bool Pre(const parser::SubroutineSubprogram &x) {
        const auto &header = std::get<parser::Statement<parser::SubroutineStmt>>(x.t);
        enter_procedure(std::get<parser::Name>(header.statement.t).ToString(), header.source,
                        std::get<parser::SpecificationPart>(x.t), false);
        return true;
    }
    void Post(const parser::SubroutineSubprogram &) { leave_procedure(); }
    bool Pre(const parser::SeparateModuleSubprogram &x) {
        const auto &header = std::get<parser::Statement<parser::MpSubprogramStmt>>(x.t);
        enter_procedure(header.statement.v.ToString(), header.source, std::get<parser::SpecificationPart>(x.t), false);
        return true;
    }
    void Post(const parser::SeparateModuleSubprogram &) { leave_procedure(); }
    bool Pre(const parser::InterfaceBody::Function &x) {
        const auto &header = std::get<parser::Statement<parser::FunctionStmt>>(x.t);
        enter_procedure(std::get<parser::Name>(header.statement.t).ToString(), header.source,
                        std::get<Indirection<parser::SpecificationPart>>(x.t).value(), true);
        // Waits for the second pass, when the dummies of both the interface and a definition
        // further down have their nodes.
        if (pass_ == 2) tie_interface(std::get<parser::Name>(header.statement.t).symbol);
        return true;
    }
    void Post(const parser::InterfaceBody::Function &) { leave_procedure(); }
    bool Pre(const parser::InterfaceBody::Subroutine &x) {
        const auto &header = std::get<parser::Statement<parser::SubroutineStmt>>(x.t);
        enter_procedure(std::get<parser::Name>(header.statement.t).ToString(), header.source,
                        std::get<Indirection<parser::SpecificationPart>>(x.t).value(), true);
        if (pass_ == 2) tie_interface(std::get<parser::Name>(header.statement.t).symbol);
        return true;
    }
    void Post(const parser::InterfaceBody::Subroutine &) { leave_procedure(); }
    // A derived type pushes a scope but no host: edits to its components use the host of the unit
    // around it.
    bool Pre(const parser::DerivedTypeDef &x) {
        scopes_.push_back(top());
        scopes_.back().type = std::get<parser::Name>(std::get<parser::Statement<parser::DerivedTypeStmt>>(x.t).statement.t).ToString();
        return true;
    }
    void Post(const parser::DerivedTypeDef &) { scopes_.pop_back(); }

    // Declarations.
    bool Pre(const parser::Statement<Indirection<parser::TypeDeclarationStmt>> &x) {
        const auto &stmt = x.statement.value();
        const auto &spec = std::get<parser::DeclarationTypeSpec>(stmt.t);
        // The test is on the statement's type spec, so a statement of another type costs nothing
        // here and its symbols get no node from it.
        if (pass_ == 1 && is_real_spec(spec)) {
            std::vector<std::pair<const parser::Name *, const char *>> names;
            for (const auto &e : std::get<std::list<parser::EntityDecl>>(stmt.t))
                names.emplace_back(&std::get<parser::ObjectName>(e.t), "");
            declare(x.source, names, false);
        }
        // Runs for declarations of any type: a symbol that is not real has no node, and meet()
        // then does nothing. For real(8) :: x = 0.0d0 the literal takes the node of x.
        if (pass_ == 2)
            for (const auto &e : std::get<std::list<parser::EntityDecl>>(stmt.t))
                initialised(std::get<parser::ObjectName>(e.t).symbol, std::get<std::optional<parser::Initialization>>(e.t));
        return true;
    }
    bool Pre(const parser::Statement<parser::ComponentDefStmt> &x) {
        const auto *data = std::get_if<parser::DataComponentDefStmt>(&x.statement.u);
        // A procedure component has no data type spec to rewrite; the walk still goes into its
        // children.
        if (!data) return true;
        if (pass_ == 1 && is_real_spec(std::get<parser::DeclarationTypeSpec>(data->t))) {
            std::vector<std::pair<const parser::Name *, const char *>> names;
            // The list may also hold fill items, which name no component and are skipped here and
            // below.
            for (const auto &c : std::get<std::list<parser::ComponentOrFill>>(data->t))
                if (const auto *decl = std::get_if<parser::ComponentDecl>(&c.u))
                    names.emplace_back(&std::get<parser::Name>(decl->t), "component");
            declare(x.source, names, true);
        }
        if (pass_ == 2)
            for (const auto &c : std::get<std::list<parser::ComponentOrFill>>(data->t))
                if (const auto *decl = std::get_if<parser::ComponentDecl>(&c.u))
                    initialised(std::get<parser::Name>(decl->t).symbol,
                                std::get<std::optional<parser::Initialization>>(decl->t));
        return true;
    }
    // REAL(8) FUNCTION f(x): the type spelled among the prefixes.
    bool Pre(const parser::Statement<parser::FunctionStmt> &x) {
        // The type is recorded once, in the first pass; returning true lets the walk reach the
        // names in the statement in both passes.
        if (pass_ != 1) return true;
        bool typed = false;
        // Prefixes such as PURE or RECURSIVE are not type specs and leave the flag alone, so their
        // order around the type does not matter.
        for (const auto &p : std::get<std::list<parser::PrefixSpec>>(x.statement.t))
            if (const auto *spec = std::get_if<parser::DeclarationTypeSpec>(&p.u)) typed = is_real_spec(*spec);
        if (!typed) return true;
        const parser::Name &name = std::get<parser::Name>(x.statement.t);
        // The statement up to the function's name holds the prefixes.
        const parser::CharBlock prefixes(x.source.begin(), std::size_t(name.source.begin() - x.source.begin()));
        // The kind belongs to the result variable, which a RESULT clause can name differently from
        // the function. For a function f with result(r), the symbol declared here is r.
        const Symbol *result = nullptr;
        if (name.symbol)
            if (const auto *details = name.symbol->GetUltimate().detailsIf<semantics::SubprogramDetails>();
                details && details->isFunction())
                result = &details->result();
        // Remembering the count shows whether the next call added an edit. It adds none when no
        // kind is known or the type cannot be rewritten, and edits.back() would then belong to
        // another statement.
        const std::size_t edits = scan_.edits.size();
        declare_symbols(prefixes, {{result, name.source.begin()}}, "result", false);
        // The result's name is noted on the edit only for a function with a host of its own, whose
        // insertion point comes after this header. The walk has already been through
        // enter_procedure(), so own_host_.back() speaks of this function.
        if (result && scan_.edits.size() > edits && !own_host_.empty() && own_host_.back())
            scan_.edits.back().declares = result->name().ToString();
        return true;
    }

    // Uses.
    bool Pre(const parser::CallStmt &x) {
        if (pass_ != 2) return true;
        const Symbol *proc = nullptr;
        if (x.typedCall) {
            // RANDOM_NUMBER, CPU_TIME, ...: generic, any kind will do.
            if (x.typedCall->proc().GetSpecificIntrinsic()) return true;
            proc = x.typedCall->proc().GetSymbol();
        }
        const auto &designator = std::get<parser::ProcedureDesignator>(x.call.t);
        bool bound = false;
        if (const auto *name = std::get_if<parser::Name>(&designator.u)) {
            if (!proc) proc = name->symbol;
        } else {
            // A call such as obj%add(x) may pass obj as an argument that is not in the written
            // list; call() needs the flag to line up the rest.
            bound = true;
            if (!proc) proc = std::get<parser::ProcComponentRef>(designator.u).v.thing.component.symbol;
        }
        call(proc, std::get<std::list<parser::ActualArgSpec>>(x.call.t), x.source, bound);
        return true;
    }
    // Handles function references and intrinsic operators. It returns true throughout, so nested
    // expressions are visited after the ones around them, and an inner call inside an argument
    // gets its own turn.
    bool Pre(const parser::Expr &e) {
        if (pass_ != 2) return true;
        if (const auto *ref = std::get_if<Indirection<parser::FunctionReference>>(&e.u)) {
            const auto &c = ref->value().v;
            const Symbol *proc = nullptr;
            if (const auto *typed = semantics::GetExpr(context_, e))
                if (const auto *procRef = evaluate::UnwrapProcedureRef(*typed)) {
                    // An intrinsic has no dummies in the program to tie to, so it takes a separate
                    // path, where only agreement among its own arguments matters.
                    if (procRef->proc().GetSpecificIntrinsic()) {
                        intrinsic_call(ref->value(), std::get<std::list<parser::ActualArgSpec>>(c.t));
                        return true;
                    }
                    proc = procRef->proc().GetSymbol();
                }
            const auto &designator = std::get<parser::ProcedureDesignator>(c.t);
            bool bound = false;
            if (const auto *name = std::get_if<parser::Name>(&designator.u)) {
                if (!proc) proc = name->symbol;
            } else {
                bound = true;
                if (!proc) proc = std::get<parser::ProcComponentRef>(designator.u).v.thing.component.symbol;
            }
            call(proc, std::get<std::list<parser::ActualArgSpec>>(c.t), ref->value().source, bound);
            return true;
        }
        std::visit(
            [&](const auto &x) {
                using T = std::decay_t<decltype(x)>;
                // Each side meets the quantity of the other. In x + 1.0d0 the left side gives the
                // node of x, which the literal takes; the literal gives -1, so nothing happens to
                // x. Two variables of different nodes are not tied, since Fortran converts mixed
                // operands.
                if constexpr (std::is_base_of_v<parser::Expr::IntrinsicBinary, T>) {
                    const parser::Expr &l = std::get<0>(x.t).value(), &r = std::get<1>(x.t).value();
                    meet(l, dominant(r));
                    meet(r, dominant(l));
                }
            },
            e.u);
        return true;
    }
    // A name anywhere but in its declaration uses its entity.
    bool Pre(const parser::Name &n) {
        // Declaring names were gathered by address in the first pass. Both passes walk the same
        // tree, so the same occurrence is recognised here and does not count as a use.
        if (pass_ != 2 || !n.symbol || declaring_names_.count(&n)) return true;
        const Symbol *u = &n.symbol->GetUltimate();
        // A function's name stands for its result, as in node_of(), so a mention of the function
        // marks the result's node as used.
        if (const auto *d = u->detailsIf<semantics::SubprogramDetails>(); d && d->isFunction()) u = &d->result().GetUltimate();
        if (const auto it = symbol_node_.find(u); it != symbol_node_.end()) used_nodes_.insert(it->second);
        return true;
    }
    bool Pre(const parser::AssignmentStmt &x) {
        if (pass_ != 2) return true;
        const auto &var = std::get<parser::Variable>(x.t);
        // Assignment converts the value to the variable's kind, so the two sides are not tied;
        // only literals and conversions on the right take the variable's node. In x = 1.0d0 the
        // literal follows x.
        if (const auto *d = std::get_if<Indirection<parser::Designator>>(&var.u))
            meet(std::get<parser::Expr>(x.t), node_of(designated(d->value())));
        return true;
    }
    bool Pre(const parser::PointerAssignmentStmt &x) {
        if (pass_ != 2) return true;
        // Unlike assignment, a pointer assignment converts nothing: pointer and target must have
        // one kind, so the nodes found on the right are tied to the pointer's.
        const int pointer = node_of(designated(std::get<parser::DataRef>(x.t)));
        std::vector<int> targets;
        anchors(std::get<parser::Expr>(x.t), targets);
        for (const int t : targets) model_.tie(pointer, t, "pointer assignment at " + where(statement_));
        return true;
    }
    bool Pre(const parser::Statement<Indirection<parser::EquivalenceStmt>> &x) {
        if (pass_ != 2) return true;
        // Equivalenced entities overlap in storage, so a new size for one would move what the
        // others overlay. Their kinds are therefore fixed and not merely tied.
        for (const auto &set : x.statement.value().v)
            for (const auto &object : set)
                model_.fix(node_of(designated(object.v.value())), "equivalenced at " + where(x.source));
        return true;
    }

private:
    // Returns a copy, or empty names outside any unit. A unit being entered pushes this copy and
    // changes only its own fields, and popping it brings back the outer names.
    Scope top() const { return scopes_.empty() ? Scope{} : scopes_.back(); }

    // A readable place for messages. Text that maps to no place in a given file gets a phrase
    // instead, so the result can be used without a check.
    std::string where(parser::CharBlock at) const {
        const auto p = places_.place_of(at.begin());
        if (!p) return "an included or expanded line";
        // The file's name as the listing writes it.
        return file_names_.at(std::size_t(p->file)) + ":" + std::to_string(p->line) + ":" + std::to_string(p->column);
    }

    // A program unit at the top of a file, or an interface body, gets a
    // host of its own; a procedure inside one uses its host's.
    void enter_host(const parser::CharBlock *header, const parser::SpecificationPart &spec, bool in_module) {
        // The number is taken in both passes, even though the KindHost is built only in the first,
        // to keep the two numberings equal.
        const int id = next_host_++;
        if (pass_ == 1) {
            KindHost h;
            // Finds the last statement that must stay ahead of new declarations. Fortran puts USE
            // before IMPORT and IMPORT before IMPLICIT, so the later loops may overwrite the
            // earlier ones. end() - 1 is a character of the statement itself, which puts the place
            // after the line where a continued statement ends.
            const char *after = header ? header->end() - 1 : nullptr;
            for (const auto &u : std::get<std::list<parser::Statement<Indirection<parser::UseStmt>>>>(spec.t))
                after = u.source.end() - 1;
            for (const auto &i : std::get<std::list<parser::Statement<Indirection<parser::ImportStmt>>>>(spec.t))
                after = i.source.end() - 1;
            for (const auto &p : std::get<parser::ImplicitPart>(spec.t).v)
                if (const auto *i = std::get_if<parser::Statement<Indirection<parser::ImplicitStmt>>>(&p.u))
                    after = i->source.end() - 1;
            std::optional<Place> at = after ? places_.line_after(after) : std::nullopt;
            if (!after) at = first_statement_line(spec);
            // File -1 marks a host for which no insertion place was found.
            h.insert = at.value_or(Place{-1, 0, 0, 0});
            h.in_module = in_module;
            scan_.hosts.push_back(h);
        }
        // Pushed in both passes, as edits made in either one take their host from the top of this
        // stack.
        hosts_.push_back(id);
    }
    // A main program without a PROGRAM statement: before its first line.
    std::optional<Place> first_statement_line(const parser::SpecificationPart &spec) {
        FirstStatement first;
        parser::Walk(spec, first);
        // The walk covers the specification part alone; with no statement there, no place is
        // found.
        if (!first.at) return std::nullopt;
        auto p = places_.place_of(first.at);
        if (p) {
            // Moves back to the start of the line: a statement at offset 57 and column 7 becomes
            // offset 51, column 1.
            p->offset -= p->column - 1;
            p->column = 1;
        }
        return p;
    }
    void enter_unit(const parser::CharBlock *header, const parser::SpecificationPart &spec, bool in_module) {
        enter_host(header, spec, in_module);
    }
    // Undoes enter_unit() and the scope its caller pushed. Units with procedure headers go through
    // leave_procedure() instead, because they do not always hold a host.
    void leave_unit() {
        hosts_.pop_back();
        scopes_.pop_back();
    }
    void enter_procedure(const std::string &name, parser::CharBlock header, const parser::SpecificationPart &spec,
                         bool interface_body) {
        scopes_.push_back(top());
        scopes_.back().procedure = name;
        // The type name is cleared because add_member() prefers it to the procedure's name when it
        // chooses a member's scope.
        scopes_.back().type.clear();
        // A contained procedure sees its container's constants by host association, so it can
        // share that host. An interface body does not see them without IMPORT, and a procedure at
        // the top of a file has no container.
        if (hosts_.empty() || interface_body) {
            enter_host(&header, spec, false);
            own_host_.push_back(true);
        } else {
            own_host_.push_back(false);
        }
    }
    void leave_procedure() {
        // own_host_ has one entry per open procedure and tells whether enter_procedure() pushed a
        // host. Popping without this test would take away the host of the module or program around
        // it.
        if (own_host_.back()) hosts_.pop_back();
        own_host_.pop_back();
        scopes_.pop_back();
    }

    // Turns parse tree names into symbols with their places in the cooked text, and marks each
    // name as a declaring one so that the second pass does not take it for a use.
    void declare(parser::CharBlock statement, const std::vector<std::pair<const parser::Name *, const char *>> &names,
                 bool components) {
        std::vector<std::pair<const Symbol *, const char *>> symbols;
        for (const auto &[name, role] : names) {
            symbols.emplace_back(name->symbol, name->source.begin());
            declaring_names_.insert(name);
        }
        declare_symbols(statement, symbols, components ? "component" : "", true);
    }

    // Asked only where the caller gives no role of its own: components and results typed in a
    // function's prefix arrive with theirs.
    std::string role_of(const Symbol &s) const {
        if (semantics::IsDummy(s)) return "dummy";
        if (semantics::IsFunctionResult(s)) return "result";
        if (s.attrs().test(semantics::Attr::PARAMETER)) return "constant";
        return "variable";
    }

    // The statement's type spelling; each entity its own quantity where the
    // statement can be written again once per entity, else one for all.
    void declare_symbols(parser::CharBlock statement, const std::vector<std::pair<const Symbol *, const char *>> &symbols,
                         const std::string &role, bool leading) {
        // The first symbol with a known real kind speaks for the statement. If there is none,
        // nothing is recorded, and node_of() may still make a fixed node later.
        std::optional<int> kind;
        for (const auto &[s, at] : symbols)
            if (s && !kind) kind = real_kind(*s);
        if (!kind) return;
        // In an ordinary declaration the type spec comes first, so only the first 40 characters
        // are searched; a spec not closed within them is not found and leads to a fixed node
        // below. In a function's prefix other words may precede the type, so the whole prefix is
        // searched.
        const auto spec = type_spec_in(statement.begin(), leading ? std::min(statement.end(), statement.begin() + 40) : statement.end());
        const auto range = spec ? places_.range_of(*spec) : std::nullopt;
        const std::string type = kind_type_name(*kind);
        std::vector<std::pair<const Symbol *, const char *>> entities;
        // An entity whose kind differs from the statement's gets no part in this node, since a
        // single type spelling cannot speak for both.
        for (const auto &[s, at] : symbols)
            if (s && real_kind(*s) == kind) entities.emplace_back(s, at);
        // Splitting is worth trying only for several entities. real(8) :: a, b can become one
        // statement each for a and b, which lets the two take different kinds.
        auto split = range && entities.size() > 1 ? split_statement(statement, entities, *range) : std::nullopt;
        if (split) {
            for (std::size_t i = 0; i < entities.size(); ++i) {
                // Reading the place without a check relies on split_statement(), which gives up
                // when an entity's name has no place.
                const auto place = places_.place_of(entities[i].second);
                // The spelling has length 0 because the type text is shared by the entities; the
                // split records where that text lies, and each entity's node marks its own name.
                const int node = model_.spelling(*place, 0, type, false);
                split->entities[i].node = node;
                declared_nodes_.insert(node);
                kind_of_node_[node] = *kind;
                // Only kinds 4, 8 and 10 may vary. A real(16) still gets a node, so its uses can
                // be tied to it, but that node is fixed.
                if (*kind != 4 && *kind != 8 && *kind != 10)
                    model_.fix(node, "kind " + std::to_string(*kind) + " is none of 4, 8 and 10");
                add_member(node, entities[i], type, role);
            }
            split->host = hosts_.empty() ? -1 : hosts_.back();
            split->kind_number = *kind;
            // A split statement is rewritten as a whole, so no KindEdit for the type is added as
            // well.
            scan_.splits.push_back(std::move(*split));
            return;
        }
        int node;
        if (range) {
            // One node for the whole statement, placed on the type text itself: changing its kind
            // replaces that text for each entity together.
            node = model_.spelling(range->first, range->second, type, false);
            KindEdit e;
            e.kind = KindEdit::Kind::type;
            e.at = range->first;
            e.length = range->second;
            e.original = std::string(spec->begin(), spec->size());
            e.node = node;
            e.host = hosts_.empty() ? -1 : hosts_.back();
            e.kind_number = *kind;
            scan_.edits.push_back(e);
            if (*kind != 4 && *kind != 8 && *kind != 10)
                model_.fix(node, "kind " + std::to_string(*kind) + " is none of 4, 8 and 10");
        } else {
            // Without a file range there is nothing to edit, yet the entities still need a node so
            // that what they are tied to is held to their kind.
            node = model_.fixed("its type is spelled where it cannot be rewritten (a macro, an included file or a "
                                "continued line) at " + where(statement));
        }
        kind_of_node_[node] = *kind;
        declared_nodes_.insert(node);
        for (const auto &entity : entities) add_member(node, entity, type, role);
        // The entities already share this node, so the tie names it twice: it joins nothing new
        // and serves to state why they go together.
        if (range && entities.size() > 1)
            model_.tie(node, node, "declared in one statement that cannot be written again per entity at " + where(statement));
    }

    void add_member(int node, const std::pair<const Symbol *, const char *> &entity, const std::string &type,
                    const std::string &role) {
        const Symbol &u = entity.first->GetUltimate();
        // Keyed by the ultimate symbol, as in node_of(), so a module variable renamed in a USE
        // finds the same node. This comes before the place is checked: an entity with no place
        // still needs its node, though it is not listed as a member.
        symbol_node_[&u] = node;
        const auto place = places_.place_of(entity.second);
        if (!place) return;
        const Scope scope = top();
        Member m;
        m.name = u.name().ToString();
        m.role = role.empty() ? role_of(u) : role;
        // A result is listed under its module, with its function in m.function. Others take the
        // innermost name there is: component v of type t in module m has scope "t" and record "m".
        if (m.role == "result") m.scope = scope.module;
        else m.scope = !scope.type.empty() ? scope.type
                       : !scope.procedure.empty() ? scope.procedure
                       : !scope.module.empty() ? scope.module
                                               : scope.program;
        m.at = *place;
        m.type = type;
        m.function = scope.procedure;
        m.record = scope.module;
        model_.add_member(node, m);
    }

    // Where each entity of a declaration lies in its file, when the whole
    // statement is the file's own text (no macro, no included line) and no
    // preprocessor line lies within it: entity i from its name to the last
    // character before the comma that ends it.
    std::optional<SplitStatement> split_statement(parser::CharBlock statement,
                                                  const std::vector<std::pair<const Symbol *, const char *>> &entities,
                                                  const std::pair<Place, unsigned> &spec) {
        const auto first = places_.place_of(statement.begin());
        // The statement's start and its type spec must lie in one file, since the split is
        // described by offsets into a single text.
        if (!first || first->file != spec.first.file) return std::nullopt;
        SplitStatement split;
        split.file = first->file;
        split.begin = first->offset;
        split.spec = spec.first.offset;
        split.spec_length = spec.second;
        // Steps back over blanks and commas but never before the entity's name, so the end falls
        // right after the entity's own text.
        auto last_before = [](const char *from, const char *floor) {
            while (from > floor && (from[-1] == ' ' || from[-1] == ',')) --from;
            return from;  // one past the entity's last character
        };
        unsigned previous = split.begin;
        for (std::size_t i = 0; i < entities.size(); ++i) {
            const char *name = entities[i].second;
            const char *end = statement.end();
            if (i + 1 < entities.size()) {
                // Works back from the next name to the comma before it. For "a(2,3) , b" it starts
                // at b, stops after the second comma, and last_before() then drops that comma and
                // the blank, leaving "a(2,3)". The comma within the parentheses is never reached.
                end = entities[i + 1].second;
                while (end > name && end[-1] != ',') --end;
            }
            end = last_before(end, name);
            // The last character is looked up rather than the one past it, which could belong to
            // another line or file.
            const auto b = places_.place_of(name), e = end > name ? places_.place_of(end - 1) : std::nullopt;
            // Entities must follow one another in the file as they do in the cooked text. An
            // offset that runs backwards means the text was not simply copied from the file, and
            // the statement is left whole.
            if (!b || !e || b->file != split.file || e->file != split.file || b->offset < previous || e->offset < b->offset)
                return std::nullopt;
            // The node is -1 until declare_symbols() has made one for the entity.
            split.entities.push_back({b->offset, e->offset + 1, -1});
            previous = e->offset + 1;
        }
        // The statement ends after its last entity, so a comment that trails it on the line is not
        // part of the range.
        split.end = previous;
        const std::string &text = places_.text_of(split.file);
        // The type spec must lie inside the statement and end before the first entity. The caller
        // passes at least two entities, so front() exists.
        if (split.spec < split.begin || split.spec + split.spec_length > split.entities.front().begin) return std::nullopt;
        // A directive line within the statement would be lost.
        for (unsigned i = split.begin; i < split.end; ++i)
            if (text[i] == '\n' && i + 1 < split.end && text[i + 1] == '#') return std::nullopt;
        // The next lines start where this one does.
        unsigned line = split.begin;
        while (line > 0 && text[line - 1] != '\n') --line;
        std::string prefix = text.substr(line, split.begin - line);
        // Something other than blanks stands before the statement on its line, such as a label or
        // another statement, and must not be repeated. Fixed form then gets six blanks, to reach
        // column 7; free form keeps only the leading blanks, so "  integer i; real x, y" gives
        // two.
        if (prefix.find_first_not_of(" \t") != std::string::npos) {
            const auto blanks = prefix.find_first_not_of(" \t");
            prefix = places_.fixed_form(split.file) ? std::string(6, ' ') : prefix.substr(0, blanks);
        }
        split.indent = prefix;
        return split;
    }

    // The node of a symbol's kind: its declaration's, a function's result's;
    // a fixed one for a real that the given files do not declare.
    int node_of(const Symbol *s) {
        // -1 means "no node" throughout: for a null symbol here, and further down for one that is
        // not real. meet() and call() test for it.
        if (!s) return -1;
        const Symbol *u = &s->GetUltimate();
        if (const auto *d = u->detailsIf<semantics::SubprogramDetails>(); d && d->isFunction()) u = &d->result().GetUltimate();
        if (const auto it = symbol_node_.find(u); it != symbol_node_.end()) return it->second;
        const auto kind = real_kind(*u);
        if (!kind) return -1;
        // A real symbol without a node was never met in a declaration of the first pass. If its
        // name lies in the given files, its type came from an implicit rule; if not, it comes from
        // elsewhere. Either way there is no spelling to change.
        const bool given = places_.place_of(u->name().begin()).has_value();
        const int node = model_.fixed(given ? u->name().ToString() + " is typed by an implicit rule"
                                            : u->name().ToString() + " is declared outside the given files");
        // Remembered so that a second request gives the same node, and so that finish() sees this
        // symbol along with the declared ones.
        symbol_node_[u] = node;
        kind_of_node_[node] = *kind;
        return node;
    }

    // Kind 0 for an unknown node, including -1, is below any real kind, which lets dominant()
    // compare operands without special cases.
    int node_kind(int node) const {
        const auto it = kind_of_node_.find(node);
        return it == kind_of_node_.end() ? 0 : it->second;
    }

    // The kind after semantic analysis, so a default or named kind is already resolved. There is
    // none for an expression that is not real or was not analysed.
    std::optional<int> expr_kind(const parser::Expr &e) {
        if (const auto *typed = semantics::GetExpr(context_, e))
            if (const auto type = typed->GetType(); type && type->category() == TypeCategory::Real) return type->kind();
        return std::nullopt;
    }

    // The node whose kind an expression has: its variable's, its function's
    // result's, or its widest operand's; -1 for none (a literal, an integer).
    int dominant(const parser::Expr &e) {
        return std::visit(
            [&](const auto &x) -> int {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Indirection<parser::Designator>>) {
                    return node_of(designated(x.value()));
                } else if constexpr (std::is_same_v<T, Indirection<parser::FunctionReference>>) {
                    if (const auto *typed = semantics::GetExpr(context_, e))
                        if (const auto *procRef = evaluate::UnwrapProcedureRef(*typed)) {
                            // A function of the program lends its result's node; its arguments do
                            // not matter here, as they are tied to the dummies in call().
                            if (!procRef->proc().GetSpecificIntrinsic()) return node_of(procRef->proc().GetSymbol());
                            // A conversion follows what it meets, not its argument.
                            if (conversion_name(x.value())) return -1;
                            // An elemental intrinsic keeps its argument's kind.
                            const auto kind = expr_kind(e);
                            // The first argument whose node has the same kind as the result stands
                            // for it: sqrt(x) follows x. An intrinsic with an integer result, such
                            // as nint(x), has no real kind and falls through to -1.
                            for (const auto &a : std::get<std::list<parser::ActualArgSpec>>(x.value().v.t))
                                if (const auto *arg = std::get_if<Indirection<parser::Expr>>(&std::get<parser::ActualArg>(a.t).u))
                                    if (const int n = dominant(arg->value()); n >= 0 && kind && node_kind(n) == *kind) return n;
                        }
                    return -1;
                } else if constexpr (std::is_base_of_v<parser::Expr::IntrinsicUnary, T>) {
                    return dominant(x.v.value());
                } else if constexpr (std::is_base_of_v<parser::Expr::IntrinsicBinary, T>) {
                    const int l = dominant(std::get<0>(x.t).value()), r = dominant(std::get<1>(x.t).value());
                    // On equal kinds the left operand wins. With x of kind 4 and y of kind 8, x +
                    // y gives the node of y; if neither side has a node, the result is -1.
                    return node_kind(r) > node_kind(l) ? r : l;
                } else {
                    return -1;
                }
            },
            e.u);
    }

    // Every node whose kind the value of `e` depends on, for an argument
    // whose kind must be its dummy's; literals are left to meet().
    void anchors(const parser::Expr &e, std::vector<int> &out) {
        std::visit(
            [&](const auto &x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Indirection<parser::Designator>>) {
                    if (const int n = node_of(designated(x.value())); n >= 0) out.push_back(n);
                } else if constexpr (std::is_same_v<T, Indirection<parser::FunctionReference>>) {
                    // A function reference counts as one quantity, so its own arguments are not
                    // gathered.
                    if (const int n = dominant(e); n >= 0) out.push_back(n);
                } else if constexpr (std::is_base_of_v<parser::Expr::IntrinsicUnary, T>) {
                    anchors(x.v.value(), out);
                } else if constexpr (std::is_base_of_v<parser::Expr::IntrinsicBinary, T>) {
                    anchors(std::get<0>(x.t).value(), out);
                    anchors(std::get<1>(x.t).value(), out);
                }
            },
            e.u);
    }

    // What meets `node` takes its kind where it has the node's default: a
    // literal, a conversion, and within an expression of no quantity of its
    // own (1.0d0 / dble(n)), each of its operands.
    void meet(const parser::Expr &e, int node) {
        if (node < 0) return;
        // Literals and conversions are tried before dominant(), which gives -1 for both and could
        // not tell them from an expression with nothing to change.
        if (literal_of(e)) return meet_literal(e, node);
        if (const auto *ref = std::get_if<Indirection<parser::FunctionReference>>(&e.u)) {
            if (const auto name = conversion_name(ref->value())) return meet_conversion(e, ref->value(), *name, node);
        }
        // An expression with a quantity of its own keeps its own kind. In x = y + 1.0d0 the
        // literal follows y, not x, which Pre(Expr) sees to when it visits the addition.
        if (dominant(e) >= 0) return;
        // Goes down only through parentheses, signs and the four basic operators, handing on the
        // same node. For x = 1.0d0 / dble(n) both the literal and the conversion take the node of
        // x. Another operator, such as a power, is left as written.
        std::visit(
            [&](const auto &x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, parser::Expr::Parentheses> || std::is_same_v<T, parser::Expr::Negate> ||
                              std::is_same_v<T, parser::Expr::UnaryPlus>) {
                    meet(x.v.value(), node);
                } else if constexpr (std::is_same_v<T, parser::Expr::Add> || std::is_same_v<T, parser::Expr::Subtract> ||
                                     std::is_same_v<T, parser::Expr::Multiply> || std::is_same_v<T, parser::Expr::Divide>) {
                    meet(std::get<0>(x.t).value(), node);
                    meet(std::get<1>(x.t).value(), node);
                } else if constexpr (std::is_same_v<T, Indirection<parser::FunctionReference>>) {
                    // An elemental intrinsic of its argument's kind: sqrt(dble(n)).
                    const auto kind = expr_kind(e);
                    const auto *typed = semantics::GetExpr(context_, e);
                    const auto *procRef = typed ? evaluate::UnwrapProcedureRef(*typed) : nullptr;
                    // The result must already have the node's kind and come from an intrinsic.
                    // Then only arguments of that kind are met: in sqrt(dble(n)) it is dble(n),
                    // and the integer n is never reached.
                    if (!kind || *kind != node_kind(node) || !procRef || !procRef->proc().GetSpecificIntrinsic()) return;
                    for (const auto &a : std::get<std::list<parser::ActualArgSpec>>(x.value().v.t))
                        if (const auto *arg = std::get_if<Indirection<parser::Expr>>(&std::get<parser::ActualArg>(a.t).u))
                            if (expr_kind(arg->value()) == kind) meet(arg->value(), node);
                }
            },
            e.u);
    }

    void meet_literal(const parser::Expr &e, int node) {
        const auto *literal = literal_of(e);
        const auto kind = expr_kind(e);
        // Only a literal already of the node's kind follows it. Beside a real(8) x, the default
        // literal 0.1 stays as it is, since 0.1 and 0.1d0 are different numbers.
        if (!kind || *kind != node_kind(node)) return;
        const parser::CharBlock digits = literal->real.source;
        const char *end = digits.end();
        // The parser's source for the number stops before a kind suffix, so the suffix is added by
        // hand. For 1.5_dp the digits are 3 characters and the whole is 6: the edit covers 6, and
        // original holds "3" to tell where the digits end.
        if (literal->kind && *end == '_') {
            ++end;
            while (std::isalnum(static_cast<unsigned char>(*end)) || *end == '_') ++end;
        }
        const parser::CharBlock whole(digits.begin(), std::size_t(end - digits.begin()));
        const auto range = places_.range_of(whole);
        // Without a range in a file the literal cannot be edited and keeps its spelling.
        if (!range) return;
        const auto digits_range = places_.range_of(digits);
        if (!digits_range) return;
        KindEdit edit;
        edit.kind = KindEdit::Kind::literal;
        edit.at = range->first;
        edit.length = range->second;
        edit.original = std::to_string(digits_range->second);  // the digits' length in the file
        edit.node = node;
        edit.host = hosts_.empty() ? -1 : hosts_.back();
        edit.kind_number = *kind;
        // One literal can be met twice, through the expression around it and again when its own
        // part of the tree is visited. The first meeting wins, as two edits at one place would
        // clash.
        if (literal_seen_.insert({edit.at.file, edit.at.offset}).second) scan_.edits.push_back(edit);
    }

    // The intrinsic conversion a reference calls, by its name as written.
    std::optional<std::string> conversion_name(const parser::FunctionReference &ref) {
        const auto *name = std::get_if<parser::Name>(&std::get<parser::ProcedureDesignator>(ref.v.t).u);
        if (!name || !kConversions.count(name->ToString()) || !name->symbol ||
            !name->symbol->GetUltimate().attrs().test(semantics::Attr::INTRINSIC))
            return std::nullopt;
        return name->ToString();
    }

    // DBLE(i) -> REAL(i, kind=covtune_k_x); REAL(x, 8) -> REAL(x, covtune_k_x).
    void meet_conversion(const parser::Expr &e, const parser::FunctionReference &ref, const std::string &name, int node) {
        const auto kind = expr_kind(e);
        if (!kind || *kind != node_kind(node)) return;
        const auto &args = std::get<std::list<parser::ActualArgSpec>>(ref.v.t);
        if (args.empty()) return;
        const auto &head = std::get<parser::Name>(std::get<parser::ProcedureDesignator>(ref.v.t).u);
        // Edits are gathered here first and handed over together at the end, so a failure halfway
        // leaves no half-written conversion.
        std::vector<KindEdit> edits;
        auto add = [&](parser::CharBlock where, const std::string &text) {
            const auto range = places_.range_of(where);
            if (!range) return false;
            KindEdit edit;
            edit.kind = KindEdit::Kind::text;
            edit.at = range->first;
            edit.length = where.empty() ? 0 : range->second;
            edit.original = text;
            edit.node = node;
            edit.host = hosts_.empty() ? -1 : hosts_.back();
            edit.kind_number = *kind;
            edits.push_back(edit);
            return true;
        };
        const parser::Expr *kind_arg = nullptr;
        std::size_t position = 0;
        for (const auto &a : args) {
            const auto &keyword = std::get<std::optional<parser::Keyword>>(a.t);
            // The kind is the argument with the keyword kind or the second one without a keyword.
            // In real(x, 8) position is 1 at the 8, which becomes kind_arg.
            if ((keyword && keyword->v.ToString() == "kind") || (!keyword && position == 1))
                kind_arg = std::get_if<Indirection<parser::Expr>>(&std::get<parser::ActualArg>(a.t).u)
                               ? &std::get<Indirection<parser::Expr>>(std::get<parser::ActualArg>(a.t).u).value()
                               : nullptr;
            ++position;
        }
        if (kind_arg) {
            // With a kind argument present, replacing its text is enough.
            if (!add(kind_arg->source, "{k}")) return;
        } else {
            // Without one there are up to two edits. dble(i) has its name changed to real and ",
            // kind={k}" put in before the parenthesis, giving real(i, kind={k}); for real(i) the
            // name stays.
            if (name != "real" && !add(head.source, "real")) return;
            // Before the closing parenthesis: a zero-length edit at it.
            const parser::CharBlock close(ref.source.end() - 1, 1);
            // The insertion counts on the reference's source ending at its closing parenthesis; if
            // it does not, the call is left unchanged.
            if (*close.begin() != ')') return;
            const auto range = places_.range_of(close);
            if (!range) return;
            KindEdit edit = edits.empty() ? KindEdit{} : edits.back();
            edit.kind = KindEdit::Kind::text;
            edit.at = range->first;
            edit.length = 0;
            edit.original = ", kind={k}";
            edit.node = node;
            edit.host = hosts_.empty() ? -1 : hosts_.back();
            edit.kind_number = *kind;
            edits.push_back(edit);
        }
        // Keyed by the last edit, which lies inside this reference's own parentheses, so a
        // conversion met from two sides is rewritten once.
        if (!literal_seen_.insert({edits.back().at.file, edits.back().at.offset}).second) return;
        for (auto &edit : edits) scan_.edits.push_back(edit);
    }

    // DSQRT(x) -> SQRT(x) where x may change kind: the specific name takes
    // only its own kind, the generic any.
    void make_generic(const parser::Name &name, const std::list<parser::ActualArgSpec> &args) {
        const std::string generic = generic_name(name.ToString());
        const auto range = places_.range_of(name.source);
        if (!range) return;
        for (const auto &a : args)
            if (const auto *e = std::get_if<Indirection<parser::Expr>>(&std::get<parser::ActualArg>(a.t).u)) {
                std::vector<int> nodes;
                anchors(e->value(), nodes);
                // The first node found in the arguments is enough: one edit is tied to it and the
                // function returns. With only literals for arguments there is no node, and the
                // specific name stays.
                for (const int n : nodes) {
                    KindEdit edit;
                    edit.kind = KindEdit::Kind::text;
                    edit.at = range->first;
                    edit.length = range->second;
                    edit.original = generic;
                    edit.node = n;
                    // The new name mentions no kind constant, so the edit needs no host.
                    edit.host = -1;
                    scan_.edits.push_back(edit);
                    scan_.notes.push_back({n, where(name.source) + ": " + name.ToString() + " becomes " + generic +
                                                  ", which takes any kind: its argument may change kind"});
                    return;
                }
            }
    }

    void initialised(const Symbol *s, const std::optional<parser::Initialization> &init) {
        if (!s || !init) return;
        // Only an initial value given by an expression is met; other forms, such as a pointer's
        // target, hold no literal to change.
        if (const auto *e = std::get_if<parser::ConstantExpr>(&init->u)) meet(e->thing.value(), node_of(s));
    }

    // A procedure's definition in the given files, for a symbol that names
    // it: through use association, a binding, an interface or an external
    // declaration of it, by its name in the global scope.
    const Symbol *definition(const Symbol *proc, bool &passes_object) {
        passes_object = false;
        if (!proc) return nullptr;
        const Symbol *u = &proc->GetUltimate();
        if (const auto *binding = u->detailsIf<semantics::ProcBindingDetails>()) {
            // A type-bound procedure receives its object as an argument unless NOPASS says
            // otherwise; the binding then leads to the procedure itself.
            passes_object = !u->attrs().test(semantics::Attr::NOPASS);
            u = &binding->symbol().GetUltimate();
        }
        const auto *sub = u->detailsIf<semantics::SubprogramDetails>();
        // A real definition counts only if its name lies in the given files; one known just from a
        // compiled module is treated as outside.
        if (sub && !sub->isInterface()) return places_.place_of(u->name().begin()) ? u : nullptr;
        if (sub || u->has<semantics::ProcEntityDetails>()) {
            // An interface body or an EXTERNAL declaration holds only a name. External procedures
            // are global in Fortran, so the global scope leads from that name to the definition.
            if (const Symbol *global = context_.globalScope().FindSymbol(u->name()))
                if (const auto *d = global->GetUltimate().detailsIf<semantics::SubprogramDetails>();
                    d && !d->isInterface() && places_.place_of(global->name().begin()))
                    return &global->GetUltimate();
            // An interface body of the given files stands for a procedure
            // outside them: its dummies are fixed where it is read.
            if (sub && places_.place_of(u->name().begin())) return u;
        }
        return nullptr;
    }

    void call(const Symbol *proc, const std::list<parser::ActualArgSpec> &args, parser::CharBlock at, bool bound) {
        // Intrinsics reached by name have no definition here, and without this test their
        // arguments would be fixed as if passed to an outside procedure.
        if (proc && proc->GetUltimate().attrs().test(semantics::Attr::INTRINSIC)) return;
        bool passes_object = false;
        const Symbol *target = definition(proc, passes_object);
        const std::string name = proc ? proc->name().ToString() : "a procedure";
        if (!target) {
            const bool mpi = name.rfind("mpi_", 0) == 0;
            const std::string why = mpi ? "an MPI buffer, passed to " + name + " at " + where(at)
                                        : "passed to " + name + ", outside the given files, at " + where(at);
            for (const auto &a : args)
                if (const auto *e = std::get_if<Indirection<parser::Expr>>(&std::get<parser::ActualArg>(a.t).u)) {
                    // The receiving side cannot be changed, so each quantity in the argument must
                    // keep its kind. Literals are not touched, since they already have the kind
                    // the procedure expects.
                    std::vector<int> nodes;
                    anchors(e->value(), nodes);
                    for (const int n : nodes) model_.fix(n, why);
                }
            return;
        }
        const auto &dummies = target->get<semantics::SubprogramDetails>().dummyArgs();
        // With a passed object the written arguments start at the second dummy: in obj%add(x), x
        // belongs to dummies[1].
        std::size_t position = (bound && passes_object) ? 1 : 0;
        for (const auto &a : args) {
            const Symbol *dummy = nullptr;
            if (const auto &keyword = std::get<std::optional<parser::Keyword>>(a.t)) {
                // Keyword arguments are matched by name. An alternate return appears as a null
                // dummy, hence the test of d.
                for (const Symbol *d : dummies)
                    if (d && d->name() == keyword->v.source) dummy = d;
            } else if (position < dummies.size()) {
                dummy = dummies[position];
            }
            ++position;
            const auto *e = std::get_if<Indirection<parser::Expr>>(&std::get<parser::ActualArg>(a.t).u);
            // An argument beyond the dummies, or one that is not an expression, has nothing to be
            // tied to.
            if (!dummy || !e) continue;
            const int d = node_of(dummy);
            if (d < 0) continue;
            std::vector<int> nodes;
            anchors(e->value(), nodes);
            // Arguments are not converted at a call, so each quantity in the actual argument must
            // share the dummy's kind. meet() then gives the dummy's node to literals: in f(0.5d0)
            // the literal follows the dummy of f.
            for (const int n : nodes)
                model_.tie(n, d, "passed to " + dummy->name().ToString() + " of " + target->name().ToString() + " at " + where(at));
            meet(e->value(), d);
        }
    }

    // MAX(x, 0.0d0): arguments that must agree in kind are one, and a
    // literal among them takes theirs.
    void intrinsic_call(const parser::FunctionReference &ref, const std::list<parser::ActualArgSpec> &args) {
        const auto &designator = std::get<parser::ProcedureDesignator>(ref.v.t);
        const auto *name = std::get_if<parser::Name>(&designator.u);
        if (!name) return;
        // Independent of the agreement below: dsqrt(x) becomes generic here and then returns, as
        // sqrt has no second argument to agree with.
        if (kGenericOf.count(name->ToString())) make_generic(*name, args);
        if (!kSameKindIntrinsics.count(generic_name(name->ToString()))) return;
        std::vector<const parser::Expr *> exprs;
        for (const auto &a : args)
            if (const auto *e = std::get_if<Indirection<parser::Expr>>(&std::get<parser::ActualArg>(a.t).u))
                if (expr_kind(e->value())) exprs.push_back(&e->value());
        // The first node found stands for the group. In max(x, y, 0.0d0) it is the node of x; y is
        // tied to it.
        int first = -1;
        for (const auto *e : exprs) {
            std::vector<int> nodes;
            anchors(*e, nodes);
            for (const int n : nodes) {
                if (first < 0) first = n;
                else model_.tie(first, n, "arguments of " + name->ToString() + " at " + where(ref.source));
            }
        }
        // A loop of its own, because a literal may come before the variable it agrees with, as in
        // max(0.0d0, x). If there are only literals, first is still -1 and meet() returns at once.
        for (const auto *e : exprs) meet(*e, first);
    }

    // An interface body and the procedure it declares are one; one for a
    // procedure the given files do not define keeps its kinds.
    void tie_interface(const Symbol *interface) {
        if (!interface) return;
        const auto *details = interface->detailsIf<semantics::SubprogramDetails>();
        if (!details) return;
        const Symbol *global = context_.globalScope().FindSymbol(interface->name());
        const semantics::SubprogramDetails *defined = nullptr;
        // The lookup can lead back to the interface itself, which must not count as its own
        // definition.
        if (global && &global->GetUltimate() != interface)
            if (const auto *d = global->GetUltimate().detailsIf<semantics::SubprogramDetails>();
                d && !d->isInterface() && places_.place_of(global->name().begin()))
                defined = d;
        std::vector<std::pair<const Symbol *, const Symbol *>> pairs;
        // Dummies are paired by position, since an interface may name them differently from the
        // definition.
        for (std::size_t i = 0; i < details->dummyArgs().size(); ++i)
            pairs.emplace_back(details->dummyArgs()[i],
                               defined && i < defined->dummyArgs().size() ? defined->dummyArgs()[i] : nullptr);
        if (details->isFunction()) pairs.emplace_back(&details->result(), defined && defined->isFunction() ? &defined->result() : nullptr);
        const std::string name = interface->name().ToString();
        for (const auto &[mine, theirs] : pairs) {
            // An alternate return leaves a null entry among the dummies.
            if (!mine) continue;
            if (defined) model_.tie(node_of(mine), node_of(theirs), "the interface of " + name + " and its definition");
            else model_.fix(node_of(mine), "the interface of " + name + ", which the given files do not define");
        }
    }

    // What only the whole program shows: common blocks, and the external
    // functions whose type a caller declares.
    void finish() {
        // An entity that nothing names but its declaration changes no code
        // with its kind: a quantity of it would make one program of two
        // assignments.
        for (const int node : declared_nodes_)
            if (!used_nodes_.count(node)) model_.fix(node, "never used: its kind changes nothing");
        tie_common_blocks();
        // node_of() may add entries to symbol_node_ during this loop. A std::map keeps its
        // iterators valid on insertion; with a hash map the loop would have to change.
        for (const auto &[symbol, node] : symbol_node_) {
            // An entity such as real(8), external :: f has a node of its own in each unit that
            // declares it. It must agree with the result of f, and is fixed if f is not defined in
            // the given files.
            if (symbol->has<semantics::ProcEntityDetails>()) {
                bool passes_object = false;
                const Symbol *target = definition(symbol, passes_object);
                if (target && target != symbol && target->get<semantics::SubprogramDetails>().isFunction())
                    model_.tie(node, node_of(target), "declares the type of the function " + target->name().ToString());
                else if (!target)
                    model_.fix(node, "the result of " + symbol->name().ToString() + ", outside the given files");
            }
        }
    }

    // A common block is storage that every unit declaring it shares by
    // position: the members at one position of a block declared alike in
    // each unit (as many members, each of one type and size at one offset)
    // are one quantity, and a block laid out differently in two units keeps
    // its members' kinds, as would a change of one unit's layout alone.
    void tie_common_blocks() {
        // Each unit has its own symbol for a block of the same name. They are found through the
        // real members that have nodes, and seen keeps a block with several such members from
        // being listed more than once.
        std::map<std::string, std::vector<const Symbol *>> blocks;  // by name, each unit's declaration
        std::set<const Symbol *> seen;
        for (const auto &[symbol, node] : symbol_node_)
            if (const Symbol *block = semantics::FindCommonBlockContaining(*symbol); block && seen.insert(block).second)
                blocks[block->name().ToString()].push_back(block);
        for (const auto &[name, declarations] : blocks) {
            const std::string label = name.empty() ? "the blank common block" : "common /" + name + "/";
            // The first declaration is the pattern the others are compared with; comparing it with
            // itself is harmless.
            const auto &first = declarations.front()->get<semantics::CommonBlockDetails>().objects();
            std::string differs;
            for (const Symbol *other : declarations) {
                const auto &objects = other->get<semantics::CommonBlockDetails>().objects();
                bool alike = objects.size() == first.size();
                for (std::size_t i = 0; alike && i < objects.size(); ++i) {
                    const Symbol &a = *first[i], &b = *objects[i];
                    // The types are compared with their kinds, and the sizes cover array extents
                    // too, so x(10) and x(20) at one offset are not alike.
                    alike = a.offset() == b.offset() && a.size() == b.size() && a.GetType() && b.GetType() &&
                            *a.GetType() == *b.GetType();
                }
                if (!alike) differs = unit_name(*declarations.front()) + " and " + unit_name(*other);
            }
            for (const Symbol *block : declarations) {
                const auto &objects = block->get<semantics::CommonBlockDetails>().objects();
                for (std::size_t i = 0; i < objects.size(); ++i) {
                    const int node = node_of(&*objects[i]);
                    if (node < 0) continue;
                    // One mismatch fixes the members in each unit that declares the block,
                    // including units that agree among themselves, because they all share the
                    // storage.
                    if (!differs.empty()) model_.fix(node, label + " is laid out differently in " + differs);
                    else if (block != declarations.front())
                        model_.tie(node_of(&*first[i]), node,
                                   "member " + std::to_string(i + 1) + " of " + label + " in " + unit_name(*block) +
                                       " and in " + unit_name(*declarations.front()));
                }
            }
        }
    }

    static std::string unit_name(const Symbol &block) {
        // The scope of a main program without a PROGRAM statement has no symbol, hence the
        // fallback name.
        const Symbol *unit = block.owner().symbol();
        return unit ? unit->name().ToString() : "the main program";
    }

public:
    // Must be filled before run(), as where() indexes it by file number.
    std::vector<std::string> file_names_;

private:
    FortranProgram &program_;
    semantics::SemanticsContext &context_;
    const SourcePlaces &places_;
    FortranScan &scan_;
    QuantityModel &model_;
    int pass_ = 1;
    parser::CharBlock statement_;  // the statement being walked
    int next_host_ = 0;
    // Numbers of the open hosts, innermost last; empty outside any unit, where edits record -1.
    std::vector<int> hosts_;
    std::vector<bool> own_host_;
    std::vector<Scope> scopes_;
    // From ultimate symbol to model node. Filled by declarations in the first pass and, for
    // symbols no declaration gave a node, by node_of() on demand.
    std::map<const Symbol *, int> symbol_node_;
    // The kind each node has in the program as written. Literals and conversions are compared with
    // it before they may follow the node.
    std::map<int, int> kind_of_node_;
    // File and offset of literals and conversions already edited.
    std::set<std::pair<int, unsigned>> literal_seen_;
    std::set<const parser::Name *> declaring_names_;
    // Both hold nodes, not symbols; finish() fixes the declared ones that were never used.
    std::set<int> declared_nodes_, used_nodes_;
};

}  // namespace

// Adds its results to scan, through references the walker keeps, so program, places and scan must
// outlive the call to run(). The file names are set first because messages made during the walk
// need them.
void scan_program(FortranProgram &program, const SourcePlaces &places, FortranScan &scan) {
    Walker walker(program, places, scan);
    walker.file_names_ = places.file_names();
    walker.run();
}

}  // namespace annotate
