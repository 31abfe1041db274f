// The driver of the scan: one Scanner per translation unit, run by clang's
// tooling over every unit with the state they share held by the factory.
#include "declaration_scan.h"
#include "scanner.h"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Lex/Lexer.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Tooling/ArgumentsAdjusters.h>
#include <clang/Tooling/CompilationDatabase.h>
#include <clang/Tooling/Tooling.h>

#include <filesystem>

namespace annotate {

namespace fs = std::filesystem;
using namespace clang;

// Exact string comparison: the caller must pass a canonical path, and gets -1 for a file that
// wasn't given.
int SourceSet::index_of(const std::string &canonical_path) const {
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i] == canonical_path) return int(i);
    return -1;
}

// The case of the extension counts: .C is a unit, while .h and extensions not listed here are not.
bool is_translation_unit(const std::string &path) {
    const std::string ext = fs::path(path).extension().string();
    return ext == ".c" || ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".C";
}

// Keeps functions_ as a stack whose top is the innermost function around the node being visited.
// The pop follows the traversal even when that returns false, so pushes and pops stay paired. A
// null declaration is passed on without a push.
bool Scanner::TraverseDecl(Decl *d) {
    auto *f = dyn_cast_or_null<FunctionDecl>(d);
    if (f) functions_.push_back(f);
    const bool ok = RecursiveASTVisitor::TraverseDecl(d);
    if (f) functions_.pop_back();
    return ok;
}
bool Scanner::TraverseLambdaExpr(LambdaExpr *e) {
    // A lambda's body is reached through its expression, so the call operator is pushed here;
    // otherwise a return inside the lambda would seem to belong to the function around it.
    functions_.push_back(e->getCallOperator());
    const bool ok = RecursiveASTVisitor::TraverseLambdaExpr(e);
    functions_.pop_back();
    return ok;
}

namespace {

// #include <math.h> in C becomes <tgmath.h>, so that math calls follow
// their arguments.
class MathInclude : public PPCallbacks {
public:
    MathInclude(SourceManager &sm, const SourceSet &sources, QuantityModel &model)
        : sm_(sm), sources_(sources), model_(model) {}
    // Called by the preprocessor for each include directive of the unit, those inside headers as
    // well, which is why the file is looked up among the given ones.
    void InclusionDirective(SourceLocation, const Token &, StringRef name, bool angled, CharSourceRange range,
                            const FileEntry *, StringRef, StringRef, const Module *, SrcMgr::CharacteristicKind) override {
        // A name produced by a macro has no spelling at the directive that could be replaced.
        if (!angled || name != "math.h" || range.getBegin().isMacroID()) return;
        const FileEntry *fe = sm_.getFileEntryForID(sm_.getFileID(range.getBegin()));
        if (!fe) return;
        std::string path = fe->tryGetRealPathName().str();
        const int index = sources_.index_of(path);
        if (index < 0) return;
        // The range covers the name with its angle brackets. For an include of math.h at the very
        // start of a file it runs from 9 to 17, so 8 bytes are replaced and the directive's
        // keyword stays.
        const unsigned begin = sm_.getFileOffset(range.getBegin()), end = sm_.getFileOffset(range.getEnd());
        // The column is left at 0, as annotated_texts places edits by offset.
        model_.add_edit(PlainEdit{Place{index, begin, sm_.getSpellingLineNumber(range.getBegin()), 0}, end - begin,
                                  "<tgmath.h>", false});
    }

private:
    SourceManager &sm_;
    const SourceSet &sources_;
    QuantityModel &model_;
};

// Runs once a unit is fully parsed. The scanner lives for that one unit, because its AST context
// goes away afterwards; what must last goes into the model and the shared state.
class ScanConsumer : public ASTConsumer {
public:
    ScanConsumer(const SourceSet &sources, const ScanOptions &options, QuantityModel &model, CrossUnit &shared)
        : sources_(sources), options_(options), model_(model), shared_(shared) {}
    void HandleTranslationUnit(ASTContext &context) override {
        Scanner scanner(context, sources_, options_, model_, shared_);
        scanner.TraverseDecl(context.getTranslationUnitDecl());
    }

private:
    const SourceSet &sources_;
    const ScanOptions &options_;
    QuantityModel &model_;
    CrossUnit &shared_;
};

class ScanAction : public ASTFrontendAction {
public:
    ScanAction(const SourceSet &sources, const ScanOptions &options, QuantityModel &model, CrossUnit &shared)
        : sources_(sources), options_(options), model_(model), shared_(shared) {}
    // The callbacks have to be registered here, before parsing starts, or the first includes would
    // pass unseen. C++ units are left out, since math.h overloads its functions by type there.
    std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance &ci, StringRef) override {
        if (!ci.getLangOpts().CPlusPlus)
            ci.getPreprocessor().addPPCallbacks(std::make_unique<MathInclude>(ci.getSourceManager(), sources_, model_));
        return std::make_unique<ScanConsumer>(sources_, options_, model_, shared_);
    }

private:
    const SourceSet &sources_;
    const ScanOptions &options_;
    QuantityModel &model_;
    CrossUnit &shared_;
};

// The tool asks for a new action per unit, but all of them get references to this one shared_, so
// it gathers entries across units. The factory must therefore outlive the run, as must the
// sources, options and model it refers to.
class ScanFactory : public tooling::FrontendActionFactory {
public:
    ScanFactory(const SourceSet &sources, const ScanOptions &options, QuantityModel &model)
        : sources_(sources), options_(options), model_(model) {}
    std::unique_ptr<FrontendAction> create() override {
        return std::make_unique<ScanAction>(sources_, options_, model_, shared_);
    }
    // What every unit's scanner adds to, read once all have run.
    const CrossUnit &shared() const { return shared_; }

private:
    const SourceSet &sources_;
    const ScanOptions &options_;
    QuantityModel &model_;
    CrossUnit shared_;
};

}  // namespace

bool scan_sources(const SourceSet &sources, const std::vector<std::string> &units,
                  const tooling::CompilationDatabase &db, const ScanOptions &options, QuantityModel &model) {
    tooling::ClangTool tool(db, units);
    // Warnings are the project's business; the headers of clang's own
    // include directory are not beside this program.
    tool.appendArgumentsAdjuster(tooling::getInsertArgumentAdjuster({"-w", "-resource-dir", ANNOTATE_RESOURCE_DIR},
                                                                    tooling::ArgumentInsertPosition::BEGIN));
    // The language's standard unless the flags name one.
    tool.appendArgumentsAdjuster([](const tooling::CommandLineArguments &in, StringRef file) {
        tooling::CommandLineArguments out = in;
        for (const auto &a : in)
            if (StringRef(a).startswith("-std=")) return out;
        // Inserted right after the compiler's name, which is the first argument: "cc -O2 -c a.c"
        // turns into "cc -std=c11 -O2 -c a.c". Extensions other than .c get the C++ standard.
        out.insert(out.begin() + 1, fs::path(file.str()).extension() == ".c" ? "-std=c11" : "-std=c++20");
        return out;
    });
    ScanFactory factory(sources, options, model);
    // A unit may use a name that a later unit defines, so whether a definition exists can be
    // decided only after the whole run. The loop that fixes external names must stay below this
    // line.
    const int status = tool.run(&factory);
    // What is declared in the given files but defined elsewhere keeps the
    // type its definition has.
    for (const auto &[key, nodes] : factory.shared().external)
        if (!factory.shared().defined.count(key))
            for (int n : nodes) model.fix(n, key + " is defined outside the annotated files");
    // The model has already been filled from the units that did parse when this gives false, so
    // the caller has to look at the result before using the model.
    return status == 0;
}

}  // namespace annotate
