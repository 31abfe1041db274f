// Places: where a location lies among the given files, and how it is named
// in messages and quantity names.
#include "scanner.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace annotate {

namespace fs = std::filesystem;
using namespace clang;

// The answer is cached per FileID, misses included, so the path is resolved and looked up once
// however many locations of that file are asked about. The result is -1 for a file outside the
// given sources.
int Scanner::file_index(FileID fid) {
    if (auto it = file_index_.find(fid); it != file_index_.end()) return it->second;
    int index = -1;
    // A buffer with no file behind it has no entry and keeps -1.
    if (const FileEntry *fe = sm_.getFileEntryForID(fid)) {
        std::string path = fe->tryGetRealPathName().str();
        std::error_code ec;
        // The error_code overload reports a file system failure through ec instead of throwing.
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
    // The offset counts bytes from 0, while the line and column count from 1.
    return Place{index, sm_.getFileOffset(loc), sm_.getSpellingLineNumber(loc), sm_.getSpellingColumnNumber(loc)};
}

// A location made by a macro counts by where the macro is used, so this can hold where place_of
// gives nothing; callers that need a Place must still test for one.
bool Scanner::given(SourceLocation loc) {
    if (loc.isInvalid()) return false;
    const SourceLocation at = sm_.getExpansionLoc(loc);
    return !sm_.isInSystemHeader(at) && file_index(sm_.getFileID(at)) >= 0;
}

std::string Scanner::where(SourceLocation loc) {
    // A presumed location honours #line directives, so the line in a message can differ from the
    // spelling line that place_of stores.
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
        // This test comes before the FunctionDecl one because a lambda's call operator is a
        // function too and would otherwise be named operator().
        if (const auto *m = dyn_cast<CXXMethodDecl>(c); m && m->getParent()->isLambda()) return "lambda";
        if (const auto *f = dyn_cast<FunctionDecl>(c)) return f->getNameAsString();
        if (const auto *r = dyn_cast<RecordDecl>(c); r && !r->getName().empty()) return r->getNameAsString();
    }
    return "";
}

// Only empty fields are filled on the way outward, so the innermost names win and those the caller
// has set stay. For a lambda inside Solver::step, function becomes "lambda", the unnamed closure
// class is skipped, step finds function taken, and record becomes "Solver".
Member Scanner::located(Member m, const DeclContext *context, QualType written) {
    for (const DeclContext *c = context; c; c = c->getParent()) {
        if (const auto *md = dyn_cast<CXXMethodDecl>(c); md && md->getParent()->isLambda()) {
            if (m.function.empty()) m.function = "lambda";
            continue;
        }
        if (const auto *f = dyn_cast<FunctionDecl>(c); f && m.function.empty()) m.function = f->getNameAsString();
        if (const auto *r = dyn_cast<RecordDecl>(c); r && m.record.empty() && !r->getName().empty())
            m.record = r->getNameAsString();
    }
    // The typedef the written type ends in, under its pointers, references and arrays.
    for (QualType t = written; !t.isNull();) {
        // Taking the bare type pointer drops const and volatile. An array of three const real *
        // goes from array to pointer to the typedef real and stops there, without looking at what
        // real itself stands for.
        const Type *type = t.getTypePtr();
        if (const auto *td = dyn_cast<TypedefType>(type)) {
            m.typedef_name = td->getDecl()->getNameAsString();
            break;
        }
        if (const auto *e = dyn_cast<ElaboratedType>(type)) t = e->getNamedType();
        else if (const auto *pt = dyn_cast<PointerType>(type)) t = pt->getPointeeType();
        else if (const auto *rt = dyn_cast<ReferenceType>(type)) t = rt->getPointeeType();
        else if (const auto *at = dyn_cast<ArrayType>(type)) t = at->getElementType();
        else if (const auto *pa = dyn_cast<ParenType>(type)) t = pa->getInnerType();
        else break;
    }
    return m;
}

std::optional<std::string> Scanner::kept_by_comment(SourceLocation begin, SourceLocation name) {
    const SourceLocation at = sm_.getExpansionLoc(begin);
    const FileID fid = sm_.getFileID(at);
    if (file_index(fid) < 0) return std::nullopt;
    const unsigned line = sm_.getExpansionLineNumber(at);
    // The set is ordered, so the line before is tried first.
    std::set<unsigned> lines{line, sm_.getExpansionLineNumber(name)};
    if (line > 1) lines.insert(line - 1);
    const StringRef buffer = sm_.getBufferData(fid);
    for (unsigned l : lines) {
        const SourceLocation start = sm_.translateLineCol(fid, l, 1);
        if (start.isInvalid()) continue;
        const std::size_t from = sm_.getFileOffset(start);
        // On a last line without a newline, find gives npos and the oversized length is cut at the
        // buffer's end.
        const StringRef text = buffer.substr(from, buffer.find('\n', from) - from);
        // npos is the largest value, so min gives the earlier opener, and npos only when the line
        // has neither.
        const std::size_t comment = std::min(text.find("//"), text.find("/*"));
        // On the line before, a comment of its own line, not another declaration's.
        if (comment == StringRef::npos || (l < line && !text.substr(0, comment).trim().empty())) continue;
        const std::size_t mark = text.find("covtune:", comment);
        // The 8 is the length of "covtune:"; blanks may follow it, and whatever comes after "keep"
        // is ignored.
        if (mark == StringRef::npos || !text.substr(mark + 8).ltrim().startswith("keep")) continue;
        return fs::path(sm_.getFileEntryForID(fid)->getName().str()).filename().string() + ":" + std::to_string(l);
    }
    return std::nullopt;
}

}  // namespace annotate
