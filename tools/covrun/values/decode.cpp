#include "values/decode.h"

#include "base/text_table.h"
#include "token_codec.h"
#include "values/value_format.h"

#include <fmt/format.h>

#include <string>

namespace covrun {

namespace {

// Printable form of a piece of a malformed line: control bytes escaped, long
// text cut, so that a message stays on one line.
std::string visible(std::string_view s, std::size_t max = 40) {
    std::string r;
    for (std::size_t i = 0; i < s.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\r') r += "\\r";
        else if (c == '\t') r += "\\t";
        else if (c < 0x20 || c >= 0x7F) r += fmt::format("\\x{:02X}", c);
        else r += char(c);
    }
    if (s.size() > max) r += "...";
    return r;
}

struct Decoder {
    std::string_view name;
    std::ostream &err;
    TextTable table{{"line", "section", "entry", "token", "value", "class"},
                    {Align::right, Align::left, Align::right, Align::left, Align::left, Align::left}};
    bool malformed = false;

    void complain(std::size_t line, const std::string &what) {
        // The name is printed as given: it came from the command line.
        err << fmt::format("covrun: {}:{}: {}\n", name, line, what);
        malformed = true;
    }

    void value_line(std::size_t line_no, std::string_view line, const std::string &section) {
        if (!line.empty() && (line.front() == ' ' || line.find("  ") != std::string_view::npos))
            complain(line_no, "irregular spacing: value tokens are separated by single spaces");
        std::size_t p = 0, entry = 0;
        while (p < line.size()) {
            while (p < line.size() && line[p] == ' ') ++p;
            if (p == line.size()) break;
            std::size_t q = line.find(' ', p);
            if (q == std::string_view::npos) q = line.size();
            const std::string_view tok = line.substr(p, q - p);
            if (auto parsed = parse_token(tok)) {
                const Rendering r = render(*parsed);
                table.add({std::to_string(line_no), section, std::to_string(entry), std::string(tok), r.decimal,
                           r.class_name});
            } else {
                complain(line_no, fmt::format("entry {}: '{}' is {}", entry, visible(tok), parsed.error().message()));
                // Show what the checker would make of it.
                Image image;
                covlog::decode_image(tok.data(), tok.size(), covlog::kImageBytes, image.data());
                const Rendering r = render(image);
                table.add({std::to_string(line_no), section, std::to_string(entry), visible(tok, 20), r.decimal,
                           "malformed; the checker reads " + token_of(image)});
            }
            ++entry;
            p = q;
        }
    }

    void run(std::string_view bytes) {
        std::size_t pos = 0, line_no = 0;
        std::string pending;  // header awaiting its value line
        std::size_t pending_line = 0;
        bool have_pending = false;
        while (pos < bytes.size()) {
            ++line_no;
            std::size_t nl = bytes.find('\n', pos);
            const bool terminated = nl != std::string_view::npos;
            if (!terminated) nl = bytes.size();
            std::string_view line = bytes.substr(pos, nl - pos);
            pos = terminated ? nl + 1 : nl;
            if (!terminated) complain(line_no, "the last line has no line feed");
            if (line.find('\0') != std::string_view::npos) complain(line_no, "holds a NUL byte");
            if (!line.empty() && line.back() == '\r') {
                complain(line_no, "ends in a carriage return");
                line.remove_suffix(1);
            }
            if (!line.empty() && line.front() == '#') {
                if (have_pending) complain(pending_line, fmt::format("header '#{}' has no value line", pending));
                pending = visible(line.substr(1));
                pending_line = line_no;
                have_pending = true;
                continue;
            }
            value_line(line_no, line, have_pending ? pending : std::string("(none)"));
            if (line.find_first_not_of(' ') == std::string_view::npos)
                table.add({std::to_string(line_no), have_pending ? pending : std::string("(none)"), "-", "", "",
                           "no values"});
            have_pending = false;
        }
        if (have_pending) complain(pending_line, fmt::format("header '#{}' has no value line", pending));
    }
};

}  // namespace

int decode_cov(std::string_view bytes, std::string_view file_name, std::ostream &out, std::ostream &err) {
    Decoder d{file_name, err};
    d.run(bytes);
    out << file_name << ":\n";
    if (d.table.rows() == 0) out << "  (no sections)\n";
    else d.table.render(out, "  ");
    return d.malformed ? decode_malformed : decode_clean;
}

}  // namespace covrun
