// The scopes file: each quantity's first declaration, where it lies.
#include "annotation_manifest.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace annotate {

namespace fs = std::filesystem;

// The ordered JSON type keeps keys as inserted, so the output is the same for the same groups. A
// quantity is described by its first member alone, even if its other members lie in other files or
// functions.
std::string manifest_text(const SourceSet &sources, const std::string &root, const std::vector<Group> &groups) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Group &g : groups) {
        if (!g.quantity) continue;
        const Member &m = g.members.front();
        nlohmann::ordered_json q;
        q["name"] = g.name;
        q["type"] = *g.type;
        // Works on the text of the paths: /p/src/step.cpp with the root /p gives src/step.cpp,
        // with forward slashes on every platform. The root must be the directory the copies'
        // layout is taken from, or the entry won't name the copy.
        q["file"] = fs::path(sources.files[std::size_t(m.at.file)]).lexically_relative(root).generic_string();
        if (!m.function.empty()) q["function"] = m.function;
        if (!m.record.empty()) q["class"] = m.record;
        if (!m.typedef_name.empty()) q["typedef"] = m.typedef_name;
        list.push_back(std::move(q));
    }
    nlohmann::ordered_json doc;
    doc["format"] = 1;
    doc["quantities"] = std::move(list);
    return doc.dump(1) + "\n";
}

// Doesn't create out_dir, so it has to run after write_annotated or on a directory that exists.
std::optional<std::string> write_manifest(const SourceSet &sources, const std::string &root,
                                          const std::vector<Group> &groups, const std::string &out_dir) {
    const fs::path target = fs::path(out_dir) / kManifestName;
    const fs::path temporary = target.string() + ".annotate-" + std::to_string(::getpid());
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << manifest_text(sources, root, groups);
        // Closed before the test so that a failed flush is seen too, while the target is still
        // untouched.
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return "cannot write '" + temporary.string() + "'";
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return "cannot write '" + target.string() + "': " + ec.message();
    }
    return std::nullopt;
}

}  // namespace annotate
