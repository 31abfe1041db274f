// Applies the model's edits to the given files with clang's Rewriter, on a
// source manager of its own, and writes the results.
#include "annotated_output.h"

#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Basic/FileManager.h>
#include <clang/Basic/LangOptions.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Rewrite/Core/Rewriter.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <unistd.h>

namespace annotate {

namespace fs = std::filesystem;

namespace {

// Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about chains of
// operator+ on strings.
std::string covtune_type(const std::string &name, const std::string &type) {
    std::string s = "COVTUNE_T(";
    s.append(name).append(", ").append(type).append(")");
    return s;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s.append(p);
    return s;
}

// For the name dt, the type double and the literal 0.5 this gives ((COVTUNE_T(dt, double))0.5).
// The outer parentheses keep the cast a single operand wherever the literal stood.
std::string literal_cast(const std::string &name, const std::string &type, const std::string &literal) {
    std::string s = "((";
    s.append(covtune_type(name, type)).append(")").append(literal).append(")");
    return s;
}

// The quantity a literal takes: the first of its nodes whose group is a
// quantity of the literal's own type.
const Group *literal_quantity(const QuantityModel &model, const std::vector<Group> &groups, const GroupEdit &e) {
    // The nodes are tried in their stored order, and a quantity of another type is passed over.
    // The pointer returned points into groups, so it holds as long as that vector isn't changed.
    for (int n : e.nodes) {
        const int g = model.group_of(groups, n);
        if (g >= 0 && groups[std::size_t(g)].quantity && groups[std::size_t(g)].type == e.type)
            return &groups[std::size_t(g)];
    }
    return nullptr;
}

}  // namespace

// Each file goes through the same stages: plain edits, group edits, the include line, then the
// text is taken from the rewriter. Offsets in the edits refer to the file as it was read; the
// rewriter adjusts them for the changes already made, so earlier edits don't shift later ones.
std::vector<std::string> annotated_texts(const SourceSet &sources, const QuantityModel &model,
                                         const std::vector<Group> &groups) {
    using namespace clang;
    IntrusiveRefCntPtr<DiagnosticIDs> ids(new DiagnosticIDs);
    IntrusiveRefCntPtr<DiagnosticOptions> options(new DiagnosticOptions);
    DiagnosticsEngine diagnostics(ids, options, new IgnoringDiagConsumer);
    FileManager files{FileSystemOptions{}};
    SourceManager sm(diagnostics, files);
    Rewriter rewriter(sm, LangOptions{});

    std::vector<std::string> out;
    for (std::size_t i = 0; i < sources.files.size(); ++i) {
        auto entry = files.getFileRef(sources.files[i]);
        if (!entry) {
            // The empty entry keeps out[i] in step with sources.files[i], the pairing by which
            // write_annotated picks each text.
            out.emplace_back();
            continue;
        }
        const FileID fid = sm.createFileID(*entry, SourceLocation(), SrcMgr::C_User);
        const SourceLocation start = sm.getLocForStartOfFile(fid);
        // Set once a COVTUNE_T has been written into this file, which is what makes the include
        // necessary.
        bool quantities = false;
        // Insertions before, then replacements, then insertions after, so
        // that edits at one offset nest as written.
        for (const PlainEdit &e : model.plain_edits())
            if (e.at.file == int(i) && e.length == 0 && !e.after)
                rewriter.InsertTextBefore(start.getLocWithOffset(int(e.at.offset)), e.text);
        for (const PlainEdit &e : model.plain_edits())
            if (e.at.file == int(i) && e.length > 0)
                rewriter.ReplaceText(start.getLocWithOffset(int(e.at.offset)), e.length, e.text);
        for (const auto &[key, e] : model.group_edits()) {
            if (e.at.file != int(i)) continue;
            if (e.kind == GroupEdit::Kind::type) {
                // The first node decides the group of a type edit, whereas a literal looks through
                // all its nodes for a fitting quantity.
                const int g = model.group_of(groups, e.nodes.front());
                const bool quantity = g >= 0 && groups[std::size_t(g)].quantity;
                // A type outside any quantity keeps its original spelling, unless the edit is
                // marked always; then the plain type is written between before and after.
                if (!quantity && !e.always) continue;
                const std::string &spelled = e.spelled.empty() ? e.type : e.spelled;
                rewriter.ReplaceText(start.getLocWithOffset(int(e.at.offset)), e.length,
                                     joined({e.before, quantity ? covtune_type(groups[std::size_t(g)].name, spelled)
                                                                : spelled,
                                             e.after}));
                // An edit written without the macro doesn't call for covtune.h, so the flag stays
                // as it was.
                if (!quantity) continue;
            } else {
                const Group *q = literal_quantity(model, groups, e);
                if (!q) continue;
                rewriter.ReplaceText(start.getLocWithOffset(int(e.at.offset)), e.length,
                                     literal_cast(q->name, e.type, e.original));
            }
            quantities = true;
        }
        for (const PlainEdit &e : model.plain_edits())
            if (e.at.file == int(i) && e.length == 0 && e.after)
                rewriter.InsertTextAfter(start.getLocWithOffset(int(e.at.offset)), e.text);
        // Inserting before puts the line ahead of what earlier edits inserted at offset 0, so the
        // macro is declared above every use in the file.
        if (quantities) rewriter.InsertTextBefore(start, "#include \"covtune.h\"\n");
        // The rewriter has a buffer just for files it changed; an untouched file is copied from
        // the source manager byte for byte.
        if (const RewriteBuffer *buffer = rewriter.getRewriteBufferFor(fid))
            out.emplace_back(buffer->begin(), buffer->end());
        else
            out.emplace_back(sm.getBufferData(fid).str());
    }
    return out;
}

// Starts at the first file's directory and climbs while some file's directory can be reached from
// it by ".." alone. For /p/src/a.c and /p/lib/b.c it starts at /p/src, finds "../lib", climbs to
// /p, finds "lib" and stops. Climbing keeps the earlier files below the result, so one round over
// the files is enough. The list must not be empty, since front() is read first.
std::string common_directory(const SourceSet &sources) {
    fs::path common = fs::path(sources.files.front()).parent_path();
    for (const auto &f : sources.files) {
        const fs::path dir = fs::path(f).parent_path();
        while (!common.empty() && dir.lexically_relative(common).string().rfind("..", 0) == 0)
            common = common.parent_path();
    }
    return common.string();
}

// Works in two rounds: all targets are computed and checked before the first file is written. A
// failure in the second round returns at once, and the copies already renamed stay in place.
std::optional<std::string> write_annotated(const SourceSet &sources, const std::vector<std::string> &texts,
                                           const std::string &out_dir) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec || !fs::is_directory(out_dir)) return joined({"cannot make the directory '", out_dir, "': ", ec.message()});
    const fs::path base = common_directory(sources);
    std::vector<fs::path> targets;
    for (const auto &f : sources.files) {
        // With the base /p, the file /p/src/a.c goes to src/a.c below out_dir.
        const fs::path target = fs::path(out_dir) / fs::path(f).lexically_relative(base);
        // Compares the files themselves and not their spelled paths, so a target that reaches an
        // input through a link is caught too. A target that doesn't exist yet counts as different.
        if (fs::equivalent(target, f, ec)) return joined({"'", target.string(), "' is '", f, "' itself: choose another -o"});
        targets.push_back(target);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // If the directory can't be made, opening the temporary fails as well, and the test of the
        // stream reports it.
        fs::create_directories(targets[i].parent_path(), ec);
        // The temporary sits in the target's own directory, so the rename stays on one file
        // system; the process id keeps two concurrent runs from sharing a name.
        const fs::path temporary = joined({targets[i].string(), ".annotate-", std::to_string(::getpid())});
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << texts[i];
            // Closing before the test flushes the buffered bytes, so a full disk shows up in the
            // stream's state instead of going unnoticed in the destructor.
            out.close();
            if (!out) {
                fs::remove(temporary, ec);
                return joined({"cannot write '", temporary.string(), "'"});
            }
        }
        fs::rename(temporary, targets[i], ec);
        if (ec) {
            fs::remove(temporary, ec);
            return joined({"cannot write '", targets[i].string(), "': ", ec.message()});
        }
    }
    return std::nullopt;
}

}  // namespace annotate
