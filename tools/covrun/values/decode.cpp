#include "values/decode.h"

#include "base/text_table.h"
#include "token_codec.h"
#include "values/value_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace covrun {

namespace {

// Printable form of the start of a piece of a malformed line, `total` bytes
// long of which `shown` holds the first: control bytes escaped, long text
// cut, so that a message stays on one line.
std::string visible(std::string_view shown, std::size_t total, std::size_t max = 40) {
    std::string r;
    for (std::size_t i = 0; i < shown.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        if (c == '\r') r += "\\r";
        else if (c == '\t') r += "\\t";
        else if (c < 0x20 || c >= 0x7F) r += fmt::format("\\x{:02X}", c);
        else r += char(c);
    }
    if (total > max) r += "...";
    return r;
}

// Enough of a token or header to show it and to decode it as the checker
// does (which reads at most its first 20 characters).
constexpr std::size_t kKept = 41;

// Bytes that no .cov file holds: NUL and the control characters other than
// tab, line feed and carriage return. Damage leaves a few; programs, images
// and compressed data have one in nine or more (random bytes: 30 in 256). A
// first block with at least kBinaryBytes of them, and more than one in 16,
// is not text.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kBinaryBytes = 8;

constexpr std::size_t kColumns = 6;
using Row = std::array<std::string, kColumns>;
const Row kHeader = {"line", "section", "entry", "token", "value", "class"};
constexpr std::array<bool, kColumns> kRightAligned = {true, false, true, false, false, false};

// Rows either measured (the first pass) or printed with the measured widths
// (the second), as TextTable lays them out.
struct Columns {
    std::array<std::size_t, kColumns> width{};
    std::size_t rows = 0;
    Columns() {
        for (std::size_t c = 0; c < kColumns; ++c) width[c] = display_width(kHeader[c]);
    }
    void measure(const Row &row) {
        for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], display_width(row[c]));
        ++rows;
    }
    void print(const Row &row, std::ostream &out) const {
        std::string s = "  ";
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::size_t pad = width[c] - std::min(width[c], display_width(row[c]));
            if (kRightAligned[c]) s += std::string(pad, ' ') + row[c];
            else s += row[c] + (c + 1 == kColumns ? std::string() : std::string(pad, ' '));
            if (c + 1 < kColumns) s += "  ";
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        out << s << '\n';
    }
};

class Decoder {
public:
    // err null: the first pass, which only measures.
    Decoder(std::string_view name, Columns &columns, std::ostream *out, std::ostream *err)
        : name_(name), columns_(columns), out_(out), err_(err) {}

    void feed(const char *data, std::size_t n) {
        if (not_text_) return;
        if (!judged_) {
            const std::size_t take = std::min(n, kHeadBytes - head_.size());
            head_.append(data, take);
            data += take;
            n -= take;
            if (head_.size() < kHeadBytes) return;
            judge_head();
            if (not_text_) return;
        }
        for (std::size_t i = 0; i < n; ++i) byte(data[i]);
    }

    void finish() {
        if (!judged_) judge_head();
        if (not_text_) return;
        if (line_open_) end_line(false);
        if (have_pending_) complain(pending_line_, fmt::format("header '#{}' has no value line", pending_));
    }

    bool malformed() const { return malformed_; }
    bool not_text() const { return not_text_; }

private:
    void complain(std::size_t line, const std::string &what) {
        // The name is printed as given: it came from the command line.
        if (err_) *err_ << fmt::format("covrun: {}:{}: {}\n", name_, line, what);
        malformed_ = true;
    }

    void emit(const Row &row) {
        if (out_) columns_.print(row, *out_);
        else columns_.measure(row);
    }

    void judge_head() {
        judged_ = true;
        std::size_t odd = 0;
        for (unsigned char c : head_) odd += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
        if (odd >= kBinaryBytes && 16 * odd > head_.size()) {
            not_text_ = true;
            malformed_ = true;
            if (err_)
                *err_ << fmt::format("covrun: {}: not text ({} of its first {} bytes are NUL or control "
                                     "characters): not decoded\n",
                                     name_, odd, head_.size());
            return;
        }
        const std::string head = std::move(head_);
        for (char c : head) byte(c);
    }

    void byte(char c) {
        if (!line_open_) start_line();
        if (c == '\n') {
            end_line(true);
            return;
        }
        // A carriage return counts only if more of the line follows: at the
        // line's end it is the CRLF ending, said once and dropped.
        if (pending_cr_) take('\r');
        pending_cr_ = c == '\r';
        if (!pending_cr_) take(c);
    }

    void start_line() {
        line_open_ = true;
        ++line_no_;
        length_ = 0;
        header_ = nul_ = pending_cr_ = in_token_ = previous_space_ = irregular_ = any_value_ = false;
        entry_ = 0;
        kept_.clear();
        kept_length_ = 0;
    }

    void take(char c) {
        if (length_++ == 0) header_ = c == '#';
        if (c == '\0') nul_ = true;
        if (header_) {
            if (length_ > 1) keep(c);
            return;
        }
        if (c == ' ') {
            if ((length_ == 1 || previous_space_) && !irregular_) {
                irregular_ = true;
                complain(line_no_, "irregular spacing: value tokens are separated by single spaces");
            }
            if (in_token_) end_token();
            previous_space_ = true;
            return;
        }
        previous_space_ = false;
        any_value_ = true;
        if (!in_token_) {
            in_token_ = true;
            kept_.clear();
            kept_length_ = 0;
        }
        keep(c);
    }

    void keep(char c) {
        if (kept_.size() < kKept) kept_ += c;
        ++kept_length_;
    }

    std::string section() const { return have_pending_ ? pending_ : std::string("(none)"); }

    void end_token() {
        in_token_ = false;
        const std::string line = std::to_string(line_no_), entry = std::to_string(entry_++);
        // A token longer than what is kept is no value token, and neither is
        // what is kept of it.
        const auto parsed = parse_token(kept_);
        if (parsed) {
            const Rendering r = render(*parsed);
            emit({line, section(), entry, kept_, r.decimal, r.class_name});
            return;
        }
        complain(line_no_,
                 fmt::format("entry {}: '{}' is {}", entry, visible(kept_, kept_length_), parsed.error().message()));
        // Show what the checker would make of it.
        Image image;
        covlog::decode_image(kept_.data(), kept_.size(), covlog::kImageBytes, image.data());
        const Rendering r = render(image);
        emit({line, section(), entry, visible(kept_, kept_length_, 20), r.decimal,
              "malformed; the checker reads " + token_of(image)});
    }

    void end_line(bool terminated) {
        line_open_ = false;
        const bool cr = pending_cr_;
        pending_cr_ = false;
        if (in_token_) end_token();
        if (!terminated) complain(line_no_, "the last line has no line feed");
        if (nul_) complain(line_no_, "holds a NUL byte");
        if (cr) complain(line_no_, "ends in a carriage return");
        if (header_) {
            if (have_pending_) complain(pending_line_, fmt::format("header '#{}' has no value line", pending_));
            pending_ = visible(kept_, kept_length_);
            pending_line_ = line_no_;
            have_pending_ = true;
            return;
        }
        if (!any_value_) emit({std::to_string(line_no_), section(), "-", "", "", "no values"});
        have_pending_ = false;
    }

    std::string_view name_;
    Columns &columns_;
    std::ostream *out_, *err_;
    bool malformed_ = false;

    std::string head_;  // the first block, until it is judged
    bool judged_ = false, not_text_ = false;

    // The line being read.
    bool line_open_ = false;
    std::size_t line_no_ = 0, length_ = 0;
    bool header_ = false, nul_ = false, pending_cr_ = false;
    bool in_token_ = false, previous_space_ = false, irregular_ = false, any_value_ = false;
    std::size_t entry_ = 0;
    std::string kept_;  // the current token's or header name's first bytes
    std::size_t kept_length_ = 0;

    // The latest header, until a value line takes it.
    std::string pending_;
    std::size_t pending_line_ = 0;
    bool have_pending_ = false;
};

void print_head(std::string_view file_name, const Columns &columns, bool not_text, std::ostream &out) {
    out << file_name << ":\n";
    if (not_text) out << "  (not decoded: not text)\n";
    else if (columns.rows == 0) out << "  (no sections)\n";
    else columns.print(kHeader, out);
}

}  // namespace

int decode_cov(std::string_view bytes, std::string_view file_name, std::ostream &out, std::ostream &err) {
    Columns columns;
    Decoder measure(file_name, columns, nullptr, nullptr);
    measure.feed(bytes.data(), bytes.size());
    measure.finish();
    print_head(file_name, columns, measure.not_text(), out);
    Decoder print(file_name, columns, &out, &err);
    print.feed(bytes.data(), bytes.size());
    print.finish();
    return print.malformed() ? decode_malformed : decode_clean;
}

int decode_file(int fd, std::string_view file_name, std::ostream &out, std::ostream &err, std::uint64_t limit) {
    Columns columns;
    std::string buf(65536, '\0');
    // One pass over the file: false, with a message, when it cannot be read
    // to its end within the limit.
    auto pass = [&](Decoder &d) {
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            err << fmt::format("covrun: cannot read '{}': {}\n", file_name, std::strerror(errno));
            return false;
        }
        std::uint64_t total = 0;
        for (;;) {
            if (d.not_text() || !out) return true;
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err << fmt::format("covrun: cannot read '{}': {}\n", file_name, std::strerror(errno));
                return false;
            }
            if (n == 0) break;
            total += std::uint64_t(n);
            if (total > limit) {
                err << fmt::format("covrun: cannot read '{}': larger than {} bytes, the most decode reads\n",
                                   file_name, limit);
                return false;
            }
            d.feed(buf.data(), std::size_t(n));
        }
        d.finish();
        return true;
    };
    Decoder measure(file_name, columns, nullptr, nullptr);
    if (!pass(measure)) return decode_unreadable;
    print_head(file_name, columns, measure.not_text(), out);
    Decoder print(file_name, columns, &out, &err);
    if (!pass(print)) return decode_unreadable;
    return print.malformed() ? decode_malformed : decode_clean;
}

}  // namespace covrun
