#include "fortran_output.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace annotate {

namespace fs = std::filesystem;

namespace {

struct TextEdit {
    unsigned offset = 0, length = 0;
    std::string text;
    int order = 0;  // among insertions at one offset
};

std::string constant_name(const std::string &quantity) { return "covtune_k_" + quantity; }

// 1.0d0 -> 1.0e0_covtune_k_x; 2.5_8 -> 2.5_covtune_k_x.
std::string literal_text(const std::string &digits, const std::string &quantity) {
    std::string out = digits;
    for (char &c : out) {
        if (c == 'd' || c == 'q') c = 'e';
        if (c == 'D' || c == 'Q') c = 'E';
    }
    return out + "_" + constant_name(quantity);
}

}  // namespace

std::vector<std::string> fortran_texts(const std::vector<SourceText> &originals, const FortranScan &scan,
                                       const std::vector<Group> &groups) {
    std::vector<std::vector<TextEdit>> per_file(originals.size());
    std::map<int, std::map<std::string, int>> constants;  // host -> quantity -> kind
    for (const KindEdit &e : scan.edits) {
        const int g = scan.model.group_of(groups, e.node);
        if (g < 0 || !groups[std::size_t(g)].quantity) continue;
        const std::string &name = groups[std::size_t(g)].name;
        const std::string &text = originals[std::size_t(e.at.file)].text;
        TextEdit t{e.at.offset, e.length, "", 0};
        if (e.kind == KindEdit::Kind::type) t.text = "real(" + constant_name(name) + ")";
        else t.text = literal_text(text.substr(e.at.offset, std::stoul(e.original)), name);
        per_file[std::size_t(e.at.file)].push_back(std::move(t));
        if (e.host >= 0) constants[e.host].emplace(name, e.kind_number);
    }
    for (const auto &[host, names] : constants) {
        const KindHost &h = scan.hosts[std::size_t(host)];
        if (h.insert.file < 0) continue;
        const std::string &text = originals[std::size_t(h.insert.file)].text;
        std::string lines;
        if (h.insert.offset == text.size() && !text.empty() && text.back() != '\n') lines = "\n";
        for (const auto &[name, kind] : names)
            lines += std::string("      integer, parameter") + (h.in_module ? ", private" : "") + " :: " +
                     constant_name(name) + " = COVTUNE_K(" + name + ", " + std::to_string(kind) + ")\n";
        per_file[std::size_t(h.insert.file)].push_back(TextEdit{h.insert.offset, 0, lines, 1});
    }
    std::vector<std::string> out;
    for (std::size_t f = 0; f < originals.size(); ++f) {
        auto &edits = per_file[f];
        const std::string &text = originals[f].text;
        if (edits.empty()) {
            out.push_back(text);
            continue;
        }
        edits.push_back(TextEdit{0, 0, "#include \"covtune.fh\"\n", -1});
        std::stable_sort(edits.begin(), edits.end(), [](const TextEdit &a, const TextEdit &b) {
            return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
        });
        std::string result;
        unsigned at = 0;
        for (const TextEdit &e : edits) {
            if (e.offset < at) continue;  // overlaps an edit already made
            result.append(text, at, e.offset - at);
            result += e.text;
            at = e.offset + e.length;
        }
        result.append(text, at, std::string::npos);
        out.push_back(std::move(result));
    }
    return out;
}

std::string common_directory(const SourceSet &sources) {
    fs::path common = fs::path(sources.files.front()).parent_path();
    for (const auto &f : sources.files) {
        const fs::path dir = fs::path(f).parent_path();
        while (!common.empty() && dir.lexically_relative(common).string().rfind("..", 0) == 0)
            common = common.parent_path();
    }
    return common.string();
}

std::optional<std::string> write_texts(const SourceSet &sources, const std::vector<std::string> &texts,
                                       const std::string &out_dir) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec || !fs::is_directory(out_dir)) return "cannot make the directory '" + out_dir + "': " + ec.message();
    const fs::path base = common_directory(sources);
    std::vector<fs::path> targets;
    for (const auto &f : sources.files) {
        const fs::path target = fs::path(out_dir) / fs::path(f).lexically_relative(base);
        if (fs::equivalent(target, f, ec)) return "'" + target.string() + "' is '" + f + "' itself: choose another -o";
        targets.push_back(target);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        fs::create_directories(targets[i].parent_path(), ec);
        const fs::path temporary = targets[i].string() + ".annotate-" + std::to_string(::getpid());
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << texts[i];
            out.close();
            if (!out) {
                fs::remove(temporary, ec);
                return "cannot write '" + temporary.string() + "'";
            }
        }
        fs::rename(temporary, targets[i], ec);
        if (ec) {
            fs::remove(temporary, ec);
            return "cannot write '" + targets[i].string() + "': " + ec.message();
        }
    }
    return std::nullopt;
}

}  // namespace annotate
