// Declarators that share a specifier: `float *I, *J, sum;` becomes
// `float *I; float *J; float sum;`, each comma rewritten to `; float `, so
// that each declarator has a spelling of its own and may be a quantity of
// its own. Where a split is no valid C or C++ (the init-statement of a for,
// an if or a switch) or the specifier cannot be written again (a macro, a
// struct defined in it, a qualifier after the type), the declarators keep
// the one spelling and are one quantity.
#include "scanner.h"

#include <clang/Lex/Lexer.h>

namespace annotate {

using namespace clang;

namespace {

// The written type under its pointers, references, arrays and parentheses:
// the specifier's own type, where the declarator's parts are left.
TypeLoc specifier_type(TypeLoc tl) {
    for (;;) {
        if (auto p = tl.getAs<PointerTypeLoc>()) tl = p.getPointeeLoc();
        else if (auto r = tl.getAs<ReferenceTypeLoc>()) tl = r.getPointeeLoc();
        else if (auto a = tl.getAs<ArrayTypeLoc>()) tl = a.getElementLoc();
        else if (auto pa = tl.getAs<ParenTypeLoc>()) tl = pa.getInnerLoc();
        else return tl;
    }
}

bool declarator_kind(const Decl *d) {
    return (isa<VarDecl>(d) && !isa<ParmVarDecl>(d)) || isa<FieldDecl>(d);
}

}  // namespace

bool Scanner::VisitForStmt(ForStmt *s) {
    keep_together(s->getInit());
    return true;
}
bool Scanner::VisitIfStmt(IfStmt *s) {
    keep_together(s->getInit());
    return true;
}
bool Scanner::VisitSwitchStmt(SwitchStmt *s) {
    keep_together(s->getInit());
    return true;
}

void Scanner::keep_together(const Stmt *init) {
    if (const auto *ds = dyn_cast_or_null<DeclStmt>(init))
        for (const Decl *d : ds->decls()) unsplit_.insert(d);
}

const DeclaratorDecl *Scanner::previous_declarator(const DeclaratorDecl *d) {
    const DeclContext *context = d->getDeclContext();
    if (read_contexts_.insert(context).second) {
        const DeclaratorDecl *last = nullptr;
        for (const Decl *each : context->decls()) {
            const auto *dd = dyn_cast<DeclaratorDecl>(each);
            if (!dd || !declarator_kind(dd) || dd->isImplicit()) {
                last = nullptr;
                continue;
            }
            if (last && last->getBeginLoc() == dd->getBeginLoc() && last->getLocation() != dd->getLocation())
                previous_[dd] = last;
            last = dd;
        }
    }
    const auto it = previous_.find(d);
    return it == previous_.end() ? nullptr : it->second;
}

// The node of a declaration's written type: for a declarator after the
// first of a shared specifier, a spelling of its own at the comma before it.
int Scanner::declarator_type(const DeclaratorDecl *d) {
    const TypeLoc tl = d->getTypeSourceInfo()->getTypeLoc();
    const int shared = type_node(tl, false);
    if (shared < 0 || !declarator_kind(d) || unsplit_.count(d)) return shared;
    const DeclaratorDecl *prev = previous_declarator(d);
    const auto spelled = spellings_.find(shared);
    if (!prev || !prev->getTypeSourceInfo() || spelled == spellings_.end()) return shared;
    const TypeLoc spec = specifier_type(tl);
    if (specifier_type(prev->getTypeSourceInfo()->getTypeLoc()).getBeginLoc() != spec.getBeginLoc()) return shared;
    const LangOptions &lang = ctx_.getLangOpts();
    const SourceLocation begin = d->getBeginLoc(), spec_end = spec.getEndLoc();
    const auto from = place_of(begin), to = place_of(spec_end), name = place_of(d->getLocation());
    if (!from || !to || !name || from->file != to->file) return shared;
    const unsigned end = to->offset + Lexer::MeasureTokenLength(spec_end, sm_, lang);
    const GroupEdit &e = spelled->second;
    if (e.at.file != from->file || e.at.offset < from->offset || e.at.offset + e.length > end) return shared;
    const std::string prefix(sm_.getCharacterData(begin), end - from->offset);
    if (prefix.find_first_of("{};#") != std::string::npos) return shared;
    // After the specifier comes the declarator: a qualifier there (`double
    // const a, b`) would be left out of the specifier written again.
    const DeclaratorDecl *lead = prev;
    while (const DeclaratorDecl *before = previous_declarator(lead)) lead = before;
    const auto first = place_of(lead->getLocation());
    if (!first || first->file != from->file || first->offset < end) return shared;
    for (const char *c = sm_.getCharacterData(spec_end) + (end - to->offset); c < sm_.getCharacterData(lead->getLocation());
         ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '_') return shared;
    // The comma that ends the declarator before this one.
    const auto comma = Lexer::findNextToken(prev->getEndLoc(), sm_, lang);
    if (!comma || !comma->is(tok::comma) || comma->getLocation().isMacroID()) return shared;
    const auto at = place_of(comma->getLocation());
    if (!at || at->file != from->file) return shared;
    const int node = model_.spelling(*at, 1, e.type, false);
    GroupEdit split = e;
    split.at = *at;
    split.length = 1;
    // Appended piece by piece: g++ 12 warns (-Wrestrict) about assignments of literals here.
    split.original.assign(1, ',');
    split.before.assign("; ").append(prefix, 0, e.at.offset - from->offset);
    split.after.assign(prefix, e.at.offset + e.length - from->offset);
    if (const char next = *(sm_.getCharacterData(comma->getLocation()) + 1); next != ' ' && next != '\t' && next != '\n')
        split.after.push_back(' ');
    split.always = true;
    split.nodes = {node};
    model_.add_edit(std::move(split));
    return node;
}

}  // namespace annotate
