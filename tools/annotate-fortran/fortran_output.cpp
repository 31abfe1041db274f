/*
 * Builds the annotated copy of each source as text, then writes the copies to disk. Changes are
 * gathered per file as edits whose offsets refer to the unedited source. Statements that must be
 * split are rewritten from those edits, constant declarations are added, and one forward pass
 * applies the sorted result. For fixed form, that pass also reports which ranges it changed, so
 * that only lines touched by an edit are folded. Writing is a separate step that expects the texts
 * in the order of the source list.
 */
#include "fortran_output.h"

#include "fortran_program.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace annotate {

namespace fs = std::filesystem;

namespace {

// Replaces `length` bytes at `offset` of the original text; a length of 0 inserts. Replacements
// have order 0; insertions take -2 (before a replacement at the same place), -1 (the include
// line), 1 (constants) or 3 (the mark).
struct TextEdit {
    unsigned offset = 0, length = 0;
    std::string text;
    int order = 0;  // among insertions at one offset
};

std::string constant_name(const std::string &quantity) { return "covtune_k_" + quantity; }

// 1.0d0 -> 1.0e0_covtune_k_x; 2.5_8 -> 2.5_covtune_k_x.
std::string literal_text(const std::string &digits, const std::string &quantity) {
    // A literal with a kind suffix may only have E as its exponent letter, so D and Q are changed
    // before the suffix is added. `digits` must come without its old suffix.
    std::string out = digits;
    for (char &c : out) {
        if (c == 'd' || c == 'q') c = 'e';
        if (c == 'D' || c == 'Q') c = 'E';
    }
    return out + "_" + constant_name(quantity);
}

}  // namespace

namespace {

// `text` with those of `edits` that lie in [begin, end) made, in order.
std::string edited(const std::string &text, unsigned begin, unsigned end, const std::vector<TextEdit> &edits,
                   std::vector<std::pair<std::size_t, std::size_t>> *changed = nullptr, std::size_t base = 0) {
    // `edits` must be sorted by offset, since `at` only moves forward. With text "abcdef", range
    // [1, 5) and an edit replacing "cd" by "X", the result is "bXe".
    std::string result;
    unsigned at = begin;
    for (const TextEdit &e : edits) {
        // An insertion exactly at `end` belongs to whatever follows the range, so it is left out,
        // unless the range ends with the text and nothing follows to claim it.
        if (e.offset < at || e.offset + e.length > end || (e.offset == end && e.length == 0 && end != text.size()))
            continue;  // outside, or overlaps an edit already made
        result.append(text, at, e.offset - at);
        // Recorded before the append, while result.size() is still where the new text starts. The
        // ranges are thus positions in the result, not in the original.
        if (changed) changed->emplace_back(base + result.size(), base + result.size() + e.text.size());
        result += e.text;
        at = e.offset + e.length;
    }
    result.append(text, at, end - at);
    return result;
}

// Comments, preprocessor lines and blank lines, which must not be folded: a continuation line
// would turn the tail of a comment into code.
bool fixed_comment_line(std::string_view line) {
    if (line.empty()) return true;
    const char c = line.front();
    return c == 'c' || c == 'C' || c == '*' || c == '!' || c == '#' || line.find_first_not_of(' ') == std::string::npos;
}

// A fixed-form line that an edit made longer than 72 columns, continued on
// lines of its own (column 6 '&'), so that what the compiler reads of it,
// columns 7 to 72, is what was written, whatever the build's line length.
// It breaks after the last comma, blank or parenthesis that fits, outside
// character literals; text past 72 that is a comment needs nothing.
std::string folded(std::string line) {
    std::string out;
    while (line.size() > 72) {
        // With no tab, find gives npos, which is not below 6, so the line goes on to be folded.
        if (line.find('\t') < 6) break;  // tab form: its columns are the compiler's to count
        char quote = 0;
        std::size_t cut = 0, code_end = line.size();
        for (std::size_t i = 6; i < line.size(); ++i) {
            const char c = line[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '!') {
                // A '!' outside quotes starts a comment. If the code before it ends within column
                // 72, the line is left whole.
                code_end = i;
                break;
            } else if (i < 72 && i > 6 && (c == ',' || c == ' ' || c == '(' || c == ')')) {
                // `cut` counts the characters that stay, at most 72. Because i > 6 it is at least
                // 8, more than the six columns of the continuation prefix, so the rest gets
                // shorter on each pass and the loop ends.
                cut = i + 1;
            }
        }
        if (code_end <= 72) break;
        // With no place to break, the line is filled to column 72; fixed form reads on from column
        // 7 of the continuation, so a token cut there is joined again.
        if (cut == 0) cut = 72;
        out += line.substr(0, cut) + "\n";
        // A line of 100 characters whose last fitting comma is in column 70 leaves 70 here and
        // carries 30 over, which with the prefix makes 36.
        line = "     &" + line.substr(cut);
    }
    return out + line;
}

// `changed` holds ascending ranges in `text`, as edited() reports them. Lines outside them are
// copied as they are, even when longer than 72 columns.
std::string fold_fixed_lines(const std::string &text, const std::vector<std::pair<std::size_t, std::size_t>> &changed) {
    std::string out;
    std::size_t next = 0;
    std::size_t c = 0;
    while (next < text.size()) {
        std::size_t eol = text.find('\n', next);
        if (eol == std::string::npos) eol = text.size();
        while (c < changed.size() && changed[c].second < next) ++c;
        // The loop above has dropped ranges that end before this line, so the current one touches
        // it if it starts no later than the line's end. A range spanning several lines stays
        // current for each of them.
        const bool touched = c < changed.size() && changed[c].first <= eol;
        const std::string line = text.substr(next, eol - next);
        // A line calling COVTUNE_K is left whole, since a continuation mark inside the call would
        // become part of the macro's arguments.
        out += touched && !fixed_comment_line(line) && line.find("COVTUNE_K(") == std::string::npos ? folded(line) : line;
        // A newline is added only where the text had one, so a last line without it stays that
        // way.
        if (eol < text.size()) out += '\n';
        next = eol + 1;
    }
    return out;
}

std::string constant_line(const std::string &name, int kind, bool in_module, bool fixed_form) {
    const std::string head =
        std::string("      integer, parameter") + (in_module ? ", private" : "") + " :: " + constant_name(name) + " =";
    const std::string value = "COVTUNE_K(" + name + ", " + std::to_string(kind) + ")";
    // Expanded, COVTUNE_K is some 50 columns: on a line of its own in fixed form.
    if (fixed_form) return folded(head) + "\n     &  " + value + "\n";
    return head + " " + value + "\n";
}

// The mark's BLOCK DATA, named by the file's path (a common block is
// global): lines that read alike in fixed and free form, within 72 columns.
std::string mark_unit(const std::string &path) {
    // An FNV-1a hash of the path, printed as eight hex digits, gives names that are valid
    // identifiers whatever the path contains and the same on each run with that path.
    std::uint32_t h = 2166136261u;
    for (const unsigned char c : path) h = (h ^ c) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", h);
    const std::string name = std::string("covtune_mark_") + hex;
    return "\n      block data covtune_bd_" + std::string(hex) + "\n      character*64 text\n      character*(*) mark\n"
           "      parameter (mark = COVTUNE_MARK)\n      common /" + name + "/ text\n      data text /mark/\n      end\n";
}

}  // namespace

std::vector<std::string> fortran_texts(const SourceSet &sources, const std::vector<SourceText> &originals,
                                       const FortranScan &scan, const std::vector<Group> &groups) {
    // Indexed like `originals`, as are `splits` and the returned texts.
    std::vector<std::vector<TextEdit>> per_file(originals.size());
    std::map<int, std::map<std::string, int>> constants;  // host -> quantity -> kind
    std::map<int, std::vector<std::string>> declarations;  // host -> results typed after their constants
    // Null when the node is in no group or its group is not a quantity; the callers then leave the
    // source text as it was.
    auto quantity_of = [&](int node) -> const std::string * {
        const int g = scan.model.group_of(groups, node);
        if (g < 0 || !groups[std::size_t(g)].quantity) return nullptr;
        return &groups[std::size_t(g)].name;
    };
    for (const KindEdit &e : scan.edits) {
        const std::string *name = quantity_of(e.node);
        if (!name) continue;
        const std::string &text = originals[std::size_t(e.at.file)].text;
        TextEdit t{e.at.offset, e.length, "", 0};
        if (e.kind == KindEdit::Kind::type && !e.declares.empty()) {
            // The type is taken off the statement and declared separately after the constants,
            // because the name it uses is itself declared only there. "real(8) function f(x)"
            // becomes "function f(x)" with "real(covtune_k_x) f" further down, for a quantity x.
            declarations[e.host].push_back("      real(" + constant_name(*name) + ") " + e.declares + "\n");
            // Takes the blank after the removed type too, so the statement does not start with a
            // stray one.
            if (e.at.offset + e.length < text.size() && text[e.at.offset + e.length] == ' ') ++t.length;
        } else if (e.kind == KindEdit::Kind::type) {
            t.text = "real(" + constant_name(*name) + ")";
        } else if (e.kind == KindEdit::Kind::literal) {
            // For a literal, `original` holds the number of characters before the kind suffix, as
            // decimal text: with "2.5_8" and "3", only "2.5" is kept. stoul throws if it is not a
            // number.
            t.text = literal_text(text.substr(e.at.offset, std::stoul(e.original)), *name);
        } else {
            // For this kind, `original` is the new text itself, where the first "{k}" stands for
            // the constant's name.
            t.text = e.original;
            if (const auto k = t.text.find("{k}"); k != std::string::npos) t.text.replace(k, 3, constant_name(*name));
            t.order = e.length == 0 ? -2 : 0;  // an insertion before a replacement at its place
        }
        per_file[std::size_t(e.at.file)].push_back(std::move(t));
        // emplace keeps the first kind number seen for a quantity in a host, so the constant is
        // declared once there however often it is used. Text without "{k}" names no constant and
        // needs none.
        if (e.host >= 0 && e.kind != KindEdit::Kind::text) constants[e.host].emplace(*name, e.kind_number);
        if (e.host >= 0 && e.kind == KindEdit::Kind::text && e.original.find("{k}") != std::string::npos)
            constants[e.host].emplace(*name, e.kind_number);
    }
    auto by_place = [](const TextEdit &a, const TextEdit &b) {
        return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
    };
    // Needed before the splits, as edited() skips an edit that lies behind its position. Being
    // stable, the sort keeps scan order among equals.
    for (auto &edits : per_file) std::stable_sort(edits.begin(), edits.end(), by_place);
    // A statement of several entities, written again once per entity with
    // the edits within it made: it replaces the statement's text.
    std::vector<std::vector<TextEdit>> splits(originals.size());
    for (const SplitStatement &s : scan.splits) {
        const std::string &text = originals[std::size_t(s.file)].text;
        bool any = false;
        for (const auto &entity : s.entities) any = any || quantity_of(entity.node);
        // If no entity is in a quantity, the statement stays in one piece.
        if (!any) continue;
        const auto &edits = per_file[std::size_t(s.file)];
        std::string lines;
        for (std::size_t i = 0; i < s.entities.size(); ++i) {
            const auto &entity = s.entities[i];
            const std::string *name = quantity_of(entity.node);
            std::vector<TextEdit> spec;
            if (name) {
                // Only the type is replaced, so attributes between it and the first entity are
                // repeated for each one. With `a` in quantity x, "real(8) a, b" becomes
                // "real(covtune_k_x) a" and "real(8) b".
                spec.push_back(TextEdit{s.spec, s.spec_length, "real(" + constant_name(*name) + ")", 0});
                if (s.host >= 0) constants[s.host].emplace(*name, s.kind_number);
            }
            if (i > 0) lines += "\n" + s.indent;
            lines += edited(text, s.begin, s.entities.front().begin, spec);
            lines += edited(text, entity.begin, entity.end, edits);
        }
        splits[std::size_t(s.file)].push_back(TextEdit{s.begin, s.end - s.begin, lines, 0});
    }
    for (std::size_t f = 0; f < originals.size(); ++f) {
        auto &edits = per_file[f];
        // Edits within a split statement are made in its text.
        for (const TextEdit &split : splits[f]) {
            // These edits must go, or they would compete with the split for the same text. An
            // insertion right at the statement's end is outside it and stays.
            edits.erase(std::remove_if(edits.begin(), edits.end(),
                                       [&](const TextEdit &e) {
                                           return e.offset >= split.offset && e.offset + e.length <= split.offset + split.length &&
                                                  !(e.length == 0 && e.offset == split.offset + split.length);
                                       }),
                        edits.end());
            edits.push_back(split);
        }
    }
    for (const auto &[host, names] : constants) {
        const KindHost &h = scan.hosts[std::size_t(host)];
        if (h.insert.file < 0) continue;
        const std::string &text = originals[std::size_t(h.insert.file)].text;
        const bool fixed_form = is_fixed_form(sources.files[std::size_t(h.insert.file)]);
        std::string lines;
        // Without this newline the first declaration would run on from an unfinished last line.
        if (h.insert.offset == text.size() && !text.empty() && text.back() != '\n') lines = "\n";
        // Constants come before the declarations that use them as a kind.
        for (const auto &[name, kind] : names) lines += constant_line(name, kind, h.in_module, fixed_form);
        for (const auto &d : declarations[host]) lines += d;
        per_file[std::size_t(h.insert.file)].push_back(TextEdit{h.insert.offset, 0, lines, 1});
    }
    std::vector<std::string> out;
    for (std::size_t f = 0; f < originals.size(); ++f) {
        auto &edits = per_file[f];
        const std::string &text = originals[f].text;
        // A file without edits is returned unchanged, with neither include nor mark.
        if (edits.empty()) {
            out.push_back(text);
            continue;
        }
        // Order -1 keeps the include ahead of constants inserted at offset 0, which need the macro
        // it provides.
        edits.push_back(TextEdit{0, 0, "#include \"covtune.fh\"\n", -1});
        edits.push_back(TextEdit{unsigned(text.size()), 0,
                                 (!text.empty() && text.back() != '\n' ? "\n" : "") + mark_unit(sources.files[f]), 3});
        // Sorted again, because splits, constants and these two insertions were appended at the
        // back.
        std::stable_sort(edits.begin(), edits.end(), by_place);
        std::vector<std::pair<std::size_t, std::size_t>> changed;
        std::string result = edited(text, 0, unsigned(text.size()), edits, &changed);
        if (is_fixed_form(sources.files[f])) result = fold_fixed_lines(result, changed);
        out.push_back(std::move(result));
    }
    return out;
}

std::string common_directory(const SourceSet &sources) {
    // Needs at least one file. Starting from the first file's directory, it climbs while another
    // lies outside: for /p/a and /p/b the relative path is "../b", so it moves up to /p.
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
        // Checked for the whole list before anything is written, since a rename onto the source
        // would replace it. A target that does not exist yet compares as false.
        if (fs::equivalent(target, f, ec)) return "'" + target.string() + "' is '" + f + "' itself: choose another -o";
        targets.push_back(target);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // A failure here is not reported at once; it shows when the temporary file cannot be
        // opened.
        fs::create_directories(targets[i].parent_path(), ec);
        // Placed in the target's own directory, so that the rename stays within one file system;
        // the process id keeps concurrent runs apart.
        const fs::path temporary = targets[i].string() + ".annotate-" + std::to_string(::getpid());
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << texts[i];
            // Closed before the test, because buffered data may fail to reach the disk only at
            // this point.
            out.close();
            if (!out) {
                fs::remove(temporary, ec);
                return "cannot write '" + temporary.string() + "'";
            }
        }
        fs::rename(temporary, targets[i], ec);
        // The first failure ends the run; files already renamed into place stay.
        if (ec) {
            fs::remove(temporary, ec);
            return "cannot write '" + targets[i].string() + "': " + ec.message();
        }
    }
    return std::nullopt;
}

}  // namespace annotate
