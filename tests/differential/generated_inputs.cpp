/*
 * Builds random result logs and specifications from a seed, along with the number of entries to
 * compare. A Scenario fixes the true values, the tolerance and the failure rates; the value
 * functions draw numbers around it, which are written as 20 hex digits each and laid out in lines
 * with varied spacing, headers and lengths. The finished text is then read back by coverage(),
 * which follows the reading rules without comparing numbers, to find how many leading entries are
 * set in both files. That result caps the count and decides whether make_check_case keeps the draw
 * or makes another.
 */
#include "generated_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace differential {

namespace {

constexpr std::size_t kLineRead = 1000000;  // fgets size of every line but a delta line
constexpr std::size_t kDeltaRead = 80;
// fgets stores at most size - 1 characters, so a long line is split after every 999,999
// characters.
constexpr std::size_t kPiece = kLineRead - 1;

// Expects long double to be the 10-byte extended format, low byte first. Its storage is usually
// larger, so the image goes through a zeroed slot that gives the padding bytes a fixed content.
long double from_image(const unsigned char image[10]) {
    long double v;
    unsigned char slot[sizeof v] = {};
    std::memcpy(slot, image, 10);
    std::memcpy(&v, slot, sizeof v);
    return v;
}

// ---- the reading rules, for deciding what is defined ----

bool next_piece(std::string_view text, std::size_t &pos, std::size_t size, std::string_view &piece) {
    // Mimics fgets: a piece ends behind its line feed or after size - 1 characters, whichever
    // comes first. With size 80, a line of 100 characters and a line feed comes back as pieces of
    // 79 and 22. A returned piece is never empty, so callers may look at piece[0].
    if (pos >= text.size()) return false;
    const std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    end = std::min(end, pos + size - 1);
    piece = text.substr(pos, end - pos);
    pos = end;
    return true;
}

// Looks at the first 20 characters alone, so a token with a tail, or a whole delta line, can be
// passed in. A leading space makes it fail.
bool well_formed(std::string_view token) {
    if (token.size() < 20) return false;
    for (int i = 0; i < 20; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(token[i]))) return false;
    return true;
}

// Marks are overwritten by position and entries beyond the line keep theirs, so calling this line
// after line leaves the state of the newest token for each entry. A malformed token clears an
// earlier good mark.
void mark_tokens(std::string_view line, std::vector<bool> &set) {
    std::size_t index = 0, i = 0;
    for (;;) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i == line.size()) return;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (set.size() <= index) set.resize(index + 1, false);
        // A line feed is not a separator here. "A B\n" has two tokens, the second with a harmless
        // tail, but "A B \n" has a third, "\n", which marks entry 2 as not set.
        set[index++] = well_formed(line.substr(start, i - start));
    }
}

// ---- values ----

struct Scenario {
    std::vector<long double> truth;  // what the newest ideal section holds
    long double delta = 0;
    double fail_rate = 0;   // chance that a logged value misses its ideal value
    double stale_wild = 0;  // chance that an overwritten value is far off
};

long double wild(Rng &rng) {
    switch (rng.below(4)) {
    case 0: return std::ldexp(1.0L + (long double)(rng.bits() >> 11) * 0x1p-53L, rng.below(200) - 100);
    case 1: return -std::ldexp(1.0L + (long double)(rng.bits() >> 11) * 0x1p-53L, rng.below(40) - 20);
    case 2: return any_value(rng);
    default: return std::ldexp((long double)(rng.bits() >> 11), -16445 + rng.below(40));  // subnormal
    }
}

// Draws the logged counterpart of entry i. Entries past the end of truth have no intended value
// and start from a wild one; older sections may be far off because a later line can overwrite
// them.
long double logged_value(Rng &rng, const Scenario &s, std::size_t i, bool stale) {
    const long double t = i < s.truth.size() ? s.truth[i] : wild(rng);
    if (stale && rng.chance(s.stale_wild)) return wild(rng);
    if (rng.chance(s.fail_rate)) {
        switch (rng.below(6)) {
        case 0: return wild(rng);
        // The next representable number above t + delta, to probe the upper edge of the tolerance
        // from outside.
        case 1: return std::nextafter(t + s.delta, std::numeric_limits<long double>::infinity());
        case 2: return t - 2 * s.delta;
        case 3: return std::numeric_limits<long double>::quiet_NaN();
        case 4: return rng.chance(0.5) ? std::numeric_limits<long double>::infinity()
                                       : -std::numeric_limits<long double>::infinity();
        default: return -t;
        }
    }
    static const long double kSteps[] = {0, 0, 0, 0.25L, -0.25L, 0.5L, -0.5L, 1, -1};
    // Steps of 1 and -1 land on the edge of the tolerance, the others inside it. With a NaN or
    // infinite delta a step of 0 gives NaN, since 0 times either is NaN.
    return t + s.delta * kSteps[rng.below(9)];
}

long double ideal_value(Rng &rng, const Scenario &s, std::size_t i, bool newest) {
    if (i < s.truth.size() && (newest || !rng.chance(s.stale_wild))) return s.truth[i];
    return wild(rng);
}

Scenario make_scenario(Rng &rng, std::size_t entries) {
    Scenario s;
    for (std::size_t i = 0; i < entries; ++i) {
        // Shifting by 1 keeps 63 random bits, which fill the fraction of the 64-bit significand.
        // Magnitudes run from 0.125 to just under 16.
        long double t = std::ldexp(1.0L + (long double)(rng.bits() >> 1) * 0x1p-63L, rng.below(7) - 3);
        if (rng.chance(0.5)) t = -t;
        if (rng.chance(0.02)) t = any_value(rng);  // NaN, infinite or zero ideal values now and then
        s.truth.push_back(t);
    }
    switch (rng.below(10)) {
    case 0: s.delta = 0; break;
    case 1: s.delta = std::numeric_limits<long double>::quiet_NaN(); break;
    case 2: s.delta = std::numeric_limits<long double>::infinity(); break;
    // A power of two from 2^-10 down to 2^-39, small against the usual truth values.
    default: s.delta = std::ldexp(1.0L, -10 - rng.below(30));
    }
    // The rate applies per value, so its effect grows with the width: at 0.01, a line of 40 values
    // has no miss with a probability of about 0.67, at 0.3 hardly ever.
    static const double kFail[] = {0, 0, 0.01, 0.03, 0.1, 0.3};
    s.fail_rate = kFail[rng.below(6)];
    s.stale_wild = rng.chance(0.5) ? 0.0 : 0.2;
    return s;
}

// ---- text ----

std::string decorated_token(Rng &rng, long double v) {
    std::string t = token_text(v, rng.chance(0.1));
    // Characters behind the 20 digits of a token do not change its value.
    if (rng.chance(0.05)) {
        // No tail contains a space, which would split the token and shift the entries behind it.
        static const char *kTails[] = {"X", "#", "0", "\r", "zz9", "-1.5"};
        t += kTails[rng.below(6)];
    }
    return t;
}

// For tokens A and B, terminated gives "A B \n", separated gives "A B\n", and odd uses runs of
// spaces with optional ones at either end, such as "  A   B \n".
enum class Spacing { terminated, separated, odd };

Spacing any_spacing(Rng &rng) {
    const int r = rng.below(10);
    return r < 4 ? Spacing::terminated : r < 8 ? Spacing::separated : Spacing::odd;
}

void append_spaces(std::string &s, Rng &rng, int max_run) { s.append(std::size_t(1 + rng.below(max_run)), ' '); }

std::string value_line(Rng &rng, const std::vector<std::string> &tokens, Spacing spacing) {
    std::string s;
    if (spacing == Spacing::odd && rng.chance(0.5)) s.append(std::size_t(1 + rng.below(3)), ' ');
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0 && spacing != Spacing::terminated) {
            if (spacing == Spacing::odd) append_spaces(s, rng, 4);
            else s += ' ';
        }
        s += tokens[i];
        if (spacing == Spacing::terminated) s += ' ';
    }
    if (spacing == Spacing::odd && rng.chance(0.5)) append_spaces(s, rng, 3);
    return s + '\n';
}

// A value line of two or three fgets pieces. A piece boundary either falls
// on a run of spaces, so that each piece starts afresh with whole tokens, or
// cuts a token in two; now and then a piece after a boundary begins with "#".
template <class Token>
std::string long_value_line(Rng &rng, Token token) {
    std::string s;
    const int pieces = 2 + rng.below(2);
    for (int p = 0; p < pieces - 1; ++p) {
        const std::size_t boundary = std::size_t(p + 1) * kPiece;
        // Token numbering restarts with each piece because the reader starts again at entry 0
        // there.
        std::size_t k = 0;
        // One round adds at most 28 characters: 20 digits, a tail of up to 4 and up to 4 spaces.
        // The margin of 30 therefore keeps s short of the boundary, and the subtraction in the
        // padding below cannot wrap around.
        while (s.size() + 30 < boundary) {
            s += token(k++);
            if (rng.chance(0.01)) append_spaces(s, rng, 4);
            else s += ' ';
        }
        // Padding up to the boundary lets the next piece begin with a whole token. In the other
        // branch a cut token usually leaves a fragment of fewer than 20 digits as entry 0 of the
        // next piece, which in a log clears that entry until a later line sets it.
        if (rng.chance(0.7)) {
            s.append(boundary - s.size(), ' ');
            if (rng.chance(0.2)) s += "#result ";
        } else {
            while (s.size() <= boundary) s += token(k++) + ' ';
        }
    }
    // The last piece holds up to 29 tokens, so it replaces the first few entries and leaves the
    // rest from the piece before.
    const int tail = rng.below(30);
    for (int k = 0; k < tail; ++k) s += token(std::size_t(k)) + ' ';
    return s + '\n';
}

CheckCase generate(Rng &rng, bool long_lines) {
    const std::size_t width = long_lines ? 3000 : std::size_t(1 + rng.below(40));
    const Scenario sc = make_scenario(rng, width);
    CheckCase c;

    // Result log: sections of any name (or none), the newest last.
    const int sections = 1 + rng.below(6);
    const int long_at = long_lines ? rng.below(sections) : -1;
    for (int sec = 0; sec < sections; ++sec) {
        const bool newest = sec == sections - 1;
        switch (rng.below(10)) {
        case 0: break;
        case 1: c.log += "#ideal\n"; break;
        case 2: c.log += "#\n#result\n"; break;
        case 3: c.log += "#run " + std::to_string(sec) + "\n"; break;
        default: c.log += "#result\n";
        }
        if (sec == long_at) {
            c.log += long_value_line(rng, [&](std::size_t k) { return decorated_token(rng, logged_value(rng, sc, k, !newest)); });
            continue;
        }
        // Lines up to twice the width leave surplus tokens; shorter ones
        // keep the older values of the entries beyond them.
        const std::size_t n = std::size_t(rng.below(int(2 * width) + 1));
        std::vector<std::string> tokens;
        for (std::size_t k = 0; k < n; ++k) tokens.push_back(decorated_token(rng, logged_value(rng, sc, k, !newest)));
        c.log += value_line(rng, tokens, any_spacing(rng));
        // An empty line still counts as a value line: its lone "\n" token clears entry 0. Behind
        // the newest section this brings the defined prefix to 0.
        if (rng.chance(0.05)) c.log += "\n";
    }

    // Specification: ideal and delta sections among lines that are neither.
    enum Item { ideal, delta, noise };
    std::vector<Item> items;
    const int n_items = 1 + rng.below(5);
    for (int k = 0; k < n_items; ++k) {
        const int r = rng.below(10);
        items.push_back(r < 5 ? ideal : r < 8 ? delta : noise);
    }
    if (std::find(items.begin(), items.end(), ideal) == items.end()) items.push_back(ideal);
    // Some specifications are left without any delta section; coverage() accepts those.
    if (rng.chance(0.7) && std::find(items.begin(), items.end(), delta) == items.end()) items.push_back(delta);
    // base() of a reverse iterator points one past the element found, hence the - 1. For {ideal,
    // delta, ideal} the last ideal gives 3 - 1 = 2; an absent item gives -1, which matches no k.
    const auto last_of = [&](Item it) { return int(std::find(items.rbegin(), items.rend(), it).base() - items.begin()) - 1; };
    const int newest_ideal = last_of(ideal), newest_delta = last_of(delta);
    // A header is recognised by its first six characters, so "#idealX" and "#deltaideal" still
    // open a section.
    static const char *kSuffixes[] = {"", "", "", "", "X", "_2", "s of run 3", "ideal"};
    for (int k = 0; k < int(items.size()); ++k) {
        if (items[k] == ideal) {
            c.spec += std::string("#ideal") + kSuffixes[rng.below(8)] + "\n";
            const bool newest = k == newest_ideal;
            if (long_lines && newest && rng.chance(0.5)) {
                c.spec += long_value_line(rng, [&](std::size_t i) { return decorated_token(rng, ideal_value(rng, sc, i, true)); });
                continue;
            }
            // The newest ideal line has at least width tokens, so each entry of truth gets its
            // ideal value; older lines may be shorter or empty.
            const std::size_t n = newest ? width + std::size_t(rng.below(int(width) + 1)) : std::size_t(rng.below(int(2 * width) + 1));
            std::vector<std::string> tokens;
            for (std::size_t i = 0; i < n; ++i) tokens.push_back(decorated_token(rng, ideal_value(rng, sc, i, newest)));
            c.spec += value_line(rng, tokens, any_spacing(rng));
        } else if (items[k] == delta) {
            c.spec += std::string("#delta") + kSuffixes[rng.below(8)] + "\n";
            const long double value = k == newest_delta ? sc.delta : wild(rng);
            std::string line = decorated_token(rng, value);
            switch (rng.below(6)) {
            case 0: break;
            case 1: line += "   " + token_text(wild(rng)); break;
            case 2:  // longer than 79 characters: the rest is read as a line of its own
                line += ' ' + std::string(std::size_t(60 + rng.below(80)), 'q');
                break;
            case 3:  // ... and that rest may even be a header, whose delta counts
                line = decorated_token(rng, wild(rng));
                // A delta line is read with size 80, that is 79 characters. Padding to exactly 79
                // puts the appended text at the start of the next piece, where "#delta" opens a
                // new section. "#Ideal" does not match, so the wild delta before it stands.
                line.resize(79, ' ');
                line += rng.chance(0.5) ? "#delta\n" + token_text(value) + " " : "#Ideal";
                break;
            default: line += ' ';
            }
            c.spec += line + "\n";
        } else {
            static const char *kNoise[] = {"#Ideal\n", "#idea\n", "#DELTA\n", "plain text\n", "\n", "#result\n"};
            c.spec += kNoise[rng.below(6)];
        }
    }

    // Dropping the line feed also changes the tokens: "A B \n" loses its third token, so entry 2
    // keeps its earlier mark.
    for (std::string *file : {&c.log, &c.spec})
        if (rng.chance(0.1) && !file->empty() && file->back() == '\n') file->pop_back();  // no final line feed
    // Mostly the entries the scenario is about; sometimes fewer, so that more
    // tokens are surplus, and sometimes every entry that is set.
    const int32_t defined = coverage(c.log, c.spec).defined_prefix();
    const int32_t intended = std::min(defined, int32_t(width));
    // With width 10 and 14 defined entries, count is usually 10, sometimes 0 to 10, and through
    // the next line now and then 14, which takes in the surplus values. The + 1 also keeps the
    // bound positive when nothing is defined.
    c.count = rng.chance(0.2) ? rng.below(intended + 1) : intended;
    if (!long_lines && rng.chance(0.05)) c.count = defined;
    return c;
}

}  // namespace

// Fills all 80 bits at random, so unlike any_value it can yield patterns with a nonzero exponent
// and a clear top significand bit, which ordinary arithmetic does not produce.
long double any_encoding(Rng &rng) {
    unsigned char image[10];
    const uint64_t a = rng.bits(), b = rng.bits();
    std::memcpy(image, &a, 8);
    std::memcpy(image + 8, &b, 2);
    return from_image(image);
}

// Assembles the extended format by hand: 8 bytes of significand with an explicit integer bit on
// top, then 15 bits of exponent and the sign.
long double any_value(Rng &rng) {
    const uint64_t payload = rng.bits();
    unsigned char image[10];
    uint64_t significand = 0;
    unsigned exponent = 0;
    switch (rng.below(7)) {
    case 0: break;                                                           // zero
    case 1: significand = payload >> 1 | 1; break;                          // subnormal
    // The remainder keeps the exponent within 1 to 0x7FFE, clear of 0 for subnormals and 0x7FFF
    // for infinities and NaNs.
    case 2: significand = payload | uint64_t(1) << 63; exponent = 1 + unsigned(payload % 0x7FFE); break;
    case 3: significand = uint64_t(1) << 63; exponent = 0x7FFF; break;       // infinity
    case 4: significand = payload | uint64_t(3) << 62; exponent = 0x7FFF; break;            // quiet NaN
    // Bit 62 tells the NaNs apart: set above, cleared here by the shift. The | 1 keeps the
    // fraction nonzero, as a zero fraction would mean infinity.
    case 5: significand = (payload >> 2 | 1) | uint64_t(1) << 63; exponent = 0x7FFF; break;  // signalling NaN
    default: significand = uint64_t(1) << 63; exponent = 0x3FFF; break;     // one
    }
    if (rng.chance(0.5)) exponent |= 0x8000;
    std::memcpy(image, &significand, 8);
    image[8] = static_cast<unsigned char>(exponent);
    image[9] = static_cast<unsigned char>(exponent >> 8);
    return from_image(image);
}

std::string token_text(long double value, bool lower) {
    unsigned char image[10];
    std::memcpy(image, &value, 10);
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out(20, '0');
    for (int i = 0; i < 10; ++i) {
        out[2 * i] = digits[image[i] >> 4];
        out[2 * i + 1] = digits[image[i] & 15];
    }
    return out;
}

// Stops at the first entry missing on either side: logged {1, 1, 0, 1} and ideal {1, 1, 1} give 2,
// although entry 3 is logged.
int32_t Coverage::defined_prefix() const {
    if (!spec_defined) return 0;
    int32_t n = 0;
    while (std::size_t(n) < logged.size() && std::size_t(n) < ideal.size() && logged[n] && ideal[n]) ++n;
    return n;
}

Coverage coverage(std::string_view log, std::string_view spec) {
    Coverage c;
    std::string_view piece;
    std::size_t pos = 0;
    while (next_piece(log, pos, kLineRead, piece))
        if (piece[0] != '#') mark_tokens(piece, c.logged);
    pos = 0;
    while (next_piece(spec, pos, kLineRead, piece)) {
        // The piece behind a header is consumed as its values whatever it starts with. Further
        // pieces of a long ideal line are read as lines of their own and set no entries.
        if (piece.substr(0, 6) == "#ideal") {
            if (next_piece(spec, pos, kLineRead, piece)) mark_tokens(piece, c.ideal);
            else c.spec_defined = false;
        } else if (piece.substr(0, 6) == "#delta") {
            // One missing or malformed delta rules out the whole specification, even if a later
            // section holds a good one.
            if (!next_piece(spec, pos, kDeltaRead, piece) || !well_formed(piece)) c.spec_defined = false;
        }
    }
    return c;
}

CheckCase make_check_case(uint64_t seed, bool long_lines) {
    // Draw again while a file's outcome is left open.
    for (uint64_t attempt = 0;; ++attempt) {
        // The same seed repeats the same attempts, so a failing seed can be rerun. The factor
        // keeps the generator seeds of neighbouring cases apart for up to 1,000,003 attempts.
        Rng rng(seed * 1000003 + attempt);
        CheckCase c = generate(rng, long_lines);
        // Lines read in pieces are worth the time only with entries to compare.
        if (coverage(c.log, c.spec).spec_defined && (!long_lines || c.count > 0)) return c;
    }
}

}  // namespace differential
