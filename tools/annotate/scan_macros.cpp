// Types spelled by a macro: an object-like macro whose whole replacement is
// float, double or long double (`#define MINIFE_SCALAR double`, often given
// as -D) is one quantity with every place the given files spell it, as a
// typedef is under --by-typedef. Each spelling becomes
// COVTUNE_T(minife_scalar, MINIFE_SCALAR), so the defaults keep what the
// macro says; the macro itself is never rewritten. One quantity and not one
// per spelling, because the macro names a template's argument as readily as
// a declaration's type (driver<MINIFE_SCALAR>(...), a specialization for
// CSRMatrix<MINIFE_SCALAR>), and those must keep agreeing.
#include "scanner.h"

#include <clang/Lex/Lexer.h>

#include <cctype>

namespace annotate {

using namespace clang;

namespace {

// The quantity's name: the macro's in lower case, since COVTUNE_LIST would
// expand the macro's own name where it is an argument.
std::string lowered(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int Scanner::macro_spelling(SourceRange r, const TypeName &type, bool for_sizeof) {
    const SourceLocation begin = r.getBegin(), end = r.getEnd();
    if (!begin.isMacroID() || !end.isMacroID()) return kNone;
    const LangOptions &lo = ctx_.getLangOpts();
    // The type is the whole of one object-like macro's expansion: its
    // expansion is the one token of its name, and the type's first and last
    // tokens are the expansion's.
    const CharSourceRange expansion = sm_.getImmediateExpansionRange(begin);
    if (expansion.getBegin() != expansion.getEnd() || sm_.getImmediateExpansionRange(end).getBegin() != expansion.getBegin())
        return kNone;
    SourceLocation first, last;
    if (!Lexer::isAtStartOfMacroExpansion(begin, sm_, lo, &first) || !Lexer::isAtEndOfMacroExpansion(end, sm_, lo, &last))
        return kNone;
    const std::string macro = Lexer::getImmediateMacroName(begin, sm_, lo).str();
    if (macro.empty()) return kNone;
    const int shared = model_.shared_name("macro " + macro);
    const SourceLocation at = expansion.getBegin();
    if (at.isMacroID()) {
        fix(shared, "the macro " + macro + " is spelled inside another macro's expansion, at " + where(at));
        return shared;
    }
    const auto place = place_of(at);
    if (!place) {
        fix(shared, "the macro " + macro + " is spelled outside the annotated files, at " + where(at));
        return shared;
    }
    const unsigned length = Lexer::MeasureTokenLength(at, sm_, lo);
    const int node = model_.spelling(*place, length, type, for_sizeof);
    if (!spellings_.count(node)) {
        GroupEdit e;
        e.kind = GroupEdit::Kind::type;
        e.at = *place;
        e.length = length;
        e.original = macro;
        e.type = type;
        e.spelled = macro;
        e.nodes = {node};
        spellings_[node] = e;
        model_.add_edit(std::move(e));
    }
    model_.add_member(node, Member{lowered(macro), "", "macro", *place, type, {}, {}, {}});
    share(node, "macro " + macro, "every spelling of the macro " + macro + " is one type");
    return node;
}

// Spellings that no declaration reaches: a template's explicit argument
// (driver<MINIFE_SCALAR>(...)), the head of a specialization, a cast.
bool Scanner::VisitBuiltinTypeLoc(BuiltinTypeLoc tl) {
    const SourceRange r = tl.getLocalSourceRange();
    if (!r.getBegin().isMacroID() || !given(r.getBegin()) || macro_typedefs_.count(r.getBegin().getRawEncoding()))
        return true;
    if (const auto type = fp_name(tl.getType())) macro_spelling(r, *type, false);
    return true;
}

}  // namespace annotate
