// Places: where a location lies among the given files, and how it is named
// in messages and quantity names.
#include "scanner.h"

#include <filesystem>

namespace annotate {

namespace fs = std::filesystem;
using namespace clang;

int Scanner::file_index(FileID fid) {
    if (auto it = file_index_.find(fid); it != file_index_.end()) return it->second;
    int index = -1;
    if (const FileEntry *fe = sm_.getFileEntryForID(fid)) {
        std::string path = fe->tryGetRealPathName().str();
        std::error_code ec;
        if (path.empty()) path = fs::weakly_canonical(fe->getName().str(), ec).string();
        index = sources_.index_of(path);
    }
    file_index_.emplace(fid, index);
    return index;
}

// A place in a given file, for a location written there (not by a macro).
std::optional<Place> Scanner::place_of(SourceLocation loc) {
    if (loc.isInvalid() || loc.isMacroID()) return std::nullopt;
    const FileID fid = sm_.getFileID(loc);
    const int index = file_index(fid);
    if (index < 0) return std::nullopt;
    return Place{index, sm_.getFileOffset(loc), sm_.getSpellingLineNumber(loc), sm_.getSpellingColumnNumber(loc)};
}

bool Scanner::given(SourceLocation loc) {
    if (loc.isInvalid()) return false;
    const SourceLocation at = sm_.getExpansionLoc(loc);
    return !sm_.isInSystemHeader(at) && file_index(sm_.getFileID(at)) >= 0;
}

std::string Scanner::where(SourceLocation loc) {
    const PresumedLoc p = sm_.getPresumedLoc(sm_.getExpansionLoc(loc));
    if (p.isInvalid()) return "an unknown place";
    return fs::path(p.getFilename()).filename().string() + ":" + std::to_string(p.getLine()) + ":" +
           std::to_string(p.getColumn());
}

std::string Scanner::file_of(const Decl *d) {
    const PresumedLoc p = sm_.getPresumedLoc(sm_.getExpansionLoc(d->getLocation()));
    return p.isInvalid() ? std::string("the compiler") : fs::path(p.getFilename()).filename().string();
}

// The innermost function or type a declaration lies in, for names.
std::string Scanner::scope_of(const Decl *d) {
    for (const DeclContext *c = d->getDeclContext(); c; c = c->getParent()) {
        if (const auto *m = dyn_cast<CXXMethodDecl>(c); m && m->getParent()->isLambda()) return "lambda";
        if (const auto *f = dyn_cast<FunctionDecl>(c)) return f->getNameAsString();
        if (const auto *r = dyn_cast<RecordDecl>(c); r && !r->getName().empty()) return r->getNameAsString();
    }
    return "";
}

}  // namespace annotate
