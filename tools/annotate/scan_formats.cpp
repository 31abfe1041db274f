// Calls read or written through a literal format string (printf and scanf
// and their kin): a value printed as a floating-point conversion is cast to
// the type the conversion expects, and a value scanned is read into a
// temporary of its original type and then assigned, so that neither fixes
// its quantity. clang's own format string parser reads the conversions.
#include "scanner.h"

#include <clang/AST/Attr.h>
#include <clang/AST/FormatString.h>
#include <clang/Lex/Lexer.h>

#include <map>

namespace annotate {

using namespace clang;

namespace {

namespace afs = analyze_format_string;

struct FormatCall {
    bool scanf = false;
    unsigned format = 0;  // the format string's argument, from 0
    unsigned first = 0;   // the first argument it converts, from 0
};

// The library's printf and scanf functions, for a declaration that comes
// without clang's format attribute.
const std::map<std::string, FormatCall> &format_family() {
    static const std::map<std::string, FormatCall> family{
        {"printf", {false, 0, 1}},  {"fprintf", {false, 1, 2}}, {"sprintf", {false, 1, 2}},
        {"snprintf", {false, 2, 3}}, {"dprintf", {false, 1, 2}}, {"scanf", {true, 0, 1}},
        {"fscanf", {true, 1, 2}},   {"sscanf", {true, 1, 2}}};
    return family;
}

// What a call's callee reads through a format string, from its format
// attribute (counted from 1, `this` first in a method) or its name.
std::optional<FormatCall> format_call(const FunctionDecl *f) {
    if (const auto *a = f->getAttr<FormatAttr>()) {
        const StringRef kind = a->getType()->getName();
        const bool printf_kind = kind == "printf" || kind == "printf0" || kind == "gnu_printf";
        const bool scanf_kind = kind == "scanf" || kind == "gnu_scanf";
        const int implicit_this = isa<CXXMethodDecl>(f) && cast<CXXMethodDecl>(f)->isInstance() ? 1 : 0;
        const int format = a->getFormatIdx() - 1 - implicit_this, first = a->getFirstArg() - 1 - implicit_this;
        if (!(printf_kind || scanf_kind) || format < 0 || first < 0) return std::nullopt;
        return FormatCall{scanf_kind, unsigned(format), unsigned(first)};
    }
    const DeclContext *dc = f->getDeclContext();
    if (!(dc->isTranslationUnit() || dc->isStdNamespace() || dc->isExternCContext())) return std::nullopt;
    const auto it = format_family().find(f->getNameAsString());
    if (it == format_family().end()) return std::nullopt;
    return it->second;
}

// The type each converted argument should have, by its index among the
// converted arguments; for scanf also its place among the conversions that
// count towards the result (%n does not).
class Conversions : public afs::FormatStringHandler {
public:
    explicit Conversions(ASTContext &ctx) : ctx_(ctx) {}

    struct Conversion {
        QualType type;
        unsigned counted = 0;
    };
    std::map<unsigned, Conversion> by_argument;
    bool readable = true;

    bool HandlePrintfSpecifier(const analyze_printf::PrintfSpecifier &fs, const char *, unsigned,
                               const TargetInfo &) override {
        if (fs.consumesDataArgument()) add(fs.getArgIndex(), fs.getArgType(ctx_, false));
        return true;
    }
    bool HandleScanfSpecifier(const analyze_scanf::ScanfSpecifier &fs, const char *, unsigned) override {
        if (!fs.consumesDataArgument()) return true;
        add(fs.getArgIndex(), fs.getArgType(ctx_));
        if (fs.getConversionSpecifier().getKind() != afs::ConversionSpecifier::nArg) ++counted_;
        return true;
    }
    bool HandleInvalidPrintfConversionSpecifier(const analyze_printf::PrintfSpecifier &, const char *,
                                                unsigned) override {
        return readable = false;
    }
    bool HandleInvalidScanfConversionSpecifier(const analyze_scanf::ScanfSpecifier &, const char *,
                                               unsigned) override {
        return readable = false;
    }
    void HandleIncompleteSpecifier(const char *, unsigned) override { readable = false; }

private:
    void add(unsigned index, const afs::ArgType &t) {
        const QualType type = t.isValid() ? t.getRepresentativeType(ctx_) : QualType();
        const auto [it, added] = by_argument.emplace(index, Conversion{type, counted_});
        // Two positional conversions of one argument agree or say nothing.
        if (!added && (type.isNull() || it->second.type.isNull() || !ctx_.hasSameType(type, it->second.type)))
            it->second.type = QualType();
    }

    ASTContext &ctx_;
    unsigned counted_ = 0;
};

// An address the annotator can copy into the statement that reads through
// a temporary: names, members, subscripts, & and *, integers; nothing that
// spells a type or a literal of one.
bool plain_address(const Stmt *s) {
    if (!s) return true;
    if (!(isa<DeclRefExpr>(s) || isa<MemberExpr>(s) || isa<ArraySubscriptExpr>(s) || isa<ImplicitCastExpr>(s) ||
          isa<ParenExpr>(s) || isa<IntegerLiteral>(s) || isa<CXXThisExpr>(s) || isa<UnaryOperator>(s) ||
          isa<BinaryOperator>(s)))
        return false;
    for (const Stmt *child : s->children())
        if (!plain_address(child)) return false;
    return true;
}

}  // namespace

std::string Scanner::source_text(SourceRange r) {
    return Lexer::getSourceText(CharSourceRange::getTokenRange(r), sm_, ctx_.getLangOpts()).str();
}

std::set<std::size_t> Scanner::format_arguments(const FunctionDecl *f, const CallExpr *call,
                                                const std::vector<const Expr *> &args) {
    std::set<std::size_t> handled;
    const auto fc = given(f) && !f->hasAttr<FormatAttr>() ? std::nullopt : format_call(f);
    if (!fc || fc->format >= args.size()) return handled;
    const auto *literal = dyn_cast<StringLiteral>(args[fc->format]->IgnoreParenImpCasts());
    if (!literal || !(literal->isAscii() || literal->isUTF8())) return handled;
    const StringRef text = literal->getString();
    Conversions conversions(ctx_);
    if (fc->scanf)
        afs::ParseScanfString(conversions, text.begin(), text.end(), ctx_.getLangOpts(), ctx_.getTargetInfo());
    else
        afs::ParsePrintfString(conversions, text.begin(), text.end(), ctx_.getLangOpts(), ctx_.getTargetInfo(), false);
    if (!conversions.readable) return handled;

    struct Target {
        std::size_t arg;
        TypeName type;
        unsigned counted;
    };
    std::vector<Target> targets;
    for (std::size_t i = fc->first; i < args.size(); ++i) {
        const auto it = conversions.by_argument.find(unsigned(i - fc->first));
        if (it == conversions.by_argument.end() || it->second.type.isNull()) continue;
        const QualType want = it->second.type;
        const Expr *arg = args[i]->IgnoreParenImpCasts();
        if (!has_fp(arg->getType())) continue;
        if (!fc->scanf) {
            // Only a conversion that reads the promoted argument's own type.
            const auto to = fp_name(want), from = fp_name(arg->getType());
            if (!to || !from || (*from == "float" ? "double" : *from) != *to) continue;
            std::vector<int> nodes;
            value_nodes(arg, nodes);
            if (nodes.empty() || cast_argument(args[i], *to)) handled.insert(i);
        } else if (want->isPointerType() && args[i]->getType()->isPointerType()) {
            const auto to = fp_name(want->getPointeeType());
            if (to && to == fp_name(args[i]->getType()->getPointeeType()) && plain_address(args[i]))
                targets.push_back({i, *to, it->second.counted});
        }
    }
    if (targets.empty()) return handled;

    // scanf(..., &x) becomes
    //   ({ T covtune_in0_; __typeof__(&*(&x)) covtune_to0_ = (&x);
    //      int covtune_read_ = scanf(..., &covtune_in0_);
    //      if (covtune_read_ > 0) *covtune_to0_ = covtune_in0_; covtune_read_; })
    // where T is x's original type: x keeps its value where nothing was read.
    const auto begin = place_of(call->getBeginLoc()), end = place_of(call->getEndLoc());
    if (!begin || !end) return handled;
    std::string before = "({ ", after = "; ";
    std::vector<PlainEdit> replaced;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const Expr *arg = args[targets[k].arg];
        const auto from = place_of(arg->getBeginLoc()), to = place_of(arg->getEndLoc());
        if (!from || !to) return handled;
        const std::string n = std::to_string(k), address = source_text(arg->getSourceRange());
        before += targets[k].type + " covtune_in" + n + "_; __typeof__(&*(" + address + ")) covtune_to" + n +
                  "_ = (" + address + "); ";
        const unsigned length = to->offset + Lexer::MeasureTokenLength(arg->getEndLoc(), sm_, ctx_.getLangOpts()) -
                                from->offset;
        replaced.push_back(PlainEdit{*from, length, "&covtune_in" + n + "_", false});
        after += "if (covtune_read_ > " + std::to_string(targets[k].counted) + ") *covtune_to" + n +
                 "_ = covtune_in" + n + "_; ";
    }
    before += "int covtune_read_ = ";
    after += "covtune_read_; })";
    Place past = *end;
    past.offset += Lexer::MeasureTokenLength(call->getEndLoc(), sm_, ctx_.getLangOpts());
    model_.add_edit(PlainEdit{*begin, 0, before, false});
    for (PlainEdit &e : replaced) model_.add_edit(std::move(e));
    model_.add_edit(PlainEdit{past, 0, after, true});
    for (const Target &t : targets) handled.insert(t.arg);
    return handled;
}

}  // namespace annotate
