/*
 * Reads the bytes of a result log or a specification file into numbered entries and compares the
 * two sets index by index. Both readers cut the bytes into fgets-sized pieces and pass value lines
 * to the same token reader, which writes over entries already filled, so a later line wins
 * wherever it has a token. The comparison then records a difference or a reason for each index and
 * fixes the verdict at the first failure.
 */
#include "values/checker_model.h"

#include "token_codec.h"

#include <cstring>
#include <limits>
#include <optional>

namespace covrun {

namespace {

constexpr std::size_t kLineBuffer = 1000000;
constexpr std::size_t kDeltaLineBuffer = 80;

// fgets on a buffer of `size` bytes: a piece ends after a line feed, at the
// end, or after size - 1 characters.
class PieceCursor {
public:
    explicit PieceCursor(std::string_view bytes) : bytes_(bytes) {}
    // size must be at least 2: with 1 the window would be empty and the position would never
    // advance. With 80, a line of 100 characters comes back as 79 characters and then 21.
    std::optional<std::string_view> next(std::size_t size) {
        if (pos_ >= bytes_.size()) return std::nullopt;
        const std::size_t limit = std::min(size - 1, bytes_.size() - pos_);
        std::string_view window = bytes_.substr(pos_, limit);
        const std::size_t nl = window.find('\n');
        if (nl != std::string_view::npos) window = window.substr(0, nl + 1);
        pos_ += window.size();
        return window;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

std::string_view up_to_nul(std::string_view s) {
    const std::size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool line_end_only(std::string_view s) { return s.find_first_not_of("\r\n") == std::string_view::npos; }

// Filling restarts at entry 0 for every piece, and entries behind the last token keep what an
// earlier line gave them.
void take_tokens(std::string_view line, std::vector<ModelEntry> &entries) {
    line = up_to_nul(line);
    std::size_t index = 0, p = 0;
    while (p < line.size() && index < entries.size()) {
        while (p < line.size() && line[p] == ' ') ++p;
        if (p == line.size()) break;
        std::size_t q = line.find(' ', p);
        if (q == std::string_view::npos) q = line.size();
        const std::string_view tok = line.substr(p, q - p);
        ModelEntry &e = entries[index++];
        // A line feed behind a trailing space is a token of its own and clears the entry it falls
        // on. After "1 2 3 4 ", a line "5 " therefore leaves 5, unset, 3, 4.
        if (line_end_only(tok)) {
            e = ModelEntry{};
        } else {
            covlog::decode_image(tok.data(), tok.size(), 10, e.image.data());
            e.set = true;
        }
        p = q;
    }
}

}  // namespace

std::vector<ModelEntry> read_logged(std::string_view bytes, int32_t count) {
    std::vector<ModelEntry> entries(std::size_t(count < 0 ? 0 : count));
    PieceCursor in(bytes);
    while (auto line = in.next(kLineBuffer)) {
        // The rest of an overlong line arrives as a piece of its own and is judged by its own
        // first character, so a '#' there drops it.
        if (!line->empty() && (*line)[0] == '#') continue;
        take_tokens(*line, entries);
    }
    return entries;
}

SpecModel read_specification(std::string_view bytes, int32_t count) {
    SpecModel spec;
    spec.ideal.resize(std::size_t(count < 0 ? 0 : count));
    PieceCursor in(bytes);
    while (auto line = in.next(kLineBuffer)) {
        if (line->substr(0, 6) == "#ideal") {
            // The piece below the header is used up as values whatever it holds: a "#delta"
            // directly below "#ideal" opens no delta section.
            if (auto values = in.next(kLineBuffer)) take_tokens(*values, spec.ideal);
        } else if (line->substr(0, 6) == "#delta") {
            if (auto d = in.next(kDeltaLineBuffer)) {
                const std::string_view text = up_to_nul(*d);
                // A blank delta line keeps the delta that was there before, and delta_set with it.
                if (!line_end_only(text)) {
                    covlog::decode_image(text.data(), text.size(), 10, spec.delta.data());
                    spec.delta_set = true;
                }
            }
        }
    }
    return spec;
}

bool within_delta(const Image &logged, const Image &ideal, long double delta) {
    if (!is_finite(logged)) return false;
    // A NaN on either side (or an encoding computed as one) gives a NaN
    // difference, and a NaN never fails; nor does a NaN delta.
    if (computes_as_nan(ideal)) return true;
    const long double l = value_of(logged), id = value_of(ideal);
    const long double diff = l > id ? l - id : id - l;
    return !(diff > delta);
}

ModelVerdict compare_entries(const std::vector<ModelEntry> &logged, const SpecModel &spec) {
    ModelVerdict v;
    const long double delta = computes_as_nan(spec.delta) ? std::numeric_limits<long double>::quiet_NaN()
                                                         : value_of(spec.delta);
    // Indexes beyond the shorter list are not compared. If either list is empty, the verdict stays
    // true and first_failure stays -1.
    const std::size_t n = std::min(logged.size(), spec.ideal.size());
    v.entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        EntryComparison c;
        c.index = int32_t(i);
        c.logged = logged[i];
        c.ideal = spec.ideal[i];
        if (!c.logged.set) {
            c.reason = "no logged value";
        } else if (!c.ideal.set) {
            c.reason = "no ideal value";
        } else {
            const bool nan_side = computes_as_nan(c.logged.image) || computes_as_nan(c.ideal.image);
            if (!nan_side) {
                const long double l = value_of(c.logged.image), id = value_of(c.ideal.image);
                c.difference = image_of(l > id ? l - id : id - l);
            } else {
                c.difference = image_of(std::numeric_limits<long double>::quiet_NaN());
            }
            c.has_difference = true;
            // An infinite logged value fails here even if the ideal value is the same infinity or
            // delta is infinite.
            if (!is_finite(c.logged.image)) c.reason = "logged value is NaN or infinite";
            else if (within_delta(c.logged.image, c.ideal.image, delta)) c.pass = true;
            else c.reason = "difference exceeds delta";
        }
        if (!c.pass && v.first_failure < 0) {
            v.first_failure = c.index;
            v.verdict = false;
        }
        v.entries.push_back(c);
    }
    return v;
}

}  // namespace covrun
