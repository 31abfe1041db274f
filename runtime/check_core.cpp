#include "check_core.h"

#include "append_state.h"
#include "value_class.h"

#include <cstdlib>
#include <cstring>

namespace covlog {

namespace {

constexpr std::size_t kDeltaLineSize = 80;

// Only line-end characters: the line feed that closes a terminated value line
// (with the carriage return of a CRLF file) is no value.
bool is_line_end_only(const char *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != '\n' && p[i] != '\r') return false;
    return true;
}

// Splits a value line at spaces (runs count as one) and decodes its tokens
// into entries 0, 1, ... up to the count; surplus tokens are skipped. Text
// after a NUL byte is not part of the line, as for a C string.
void take_tokens(Piece line, CheckEntry *entries, int32_t count) {
    const char *p = line.data;
    const char *const end = p + line.size;
    int32_t index = 0;
    while (p < end && index < count) {
        while (p < end && *p == ' ') ++p;
        if (p == end || *p == '\0') break;
        CheckEntry &e = entries[index++];
        // The common case: 20 hexadecimal digits and a space. Digits are
        // neither spaces nor NULs, so the 20 characters are the whole token.
        if (end - p > kTokenChars && p[kTokenChars] == ' ' && decode_token20(p, e.image)) {
            e.set = 1;
            p += kTokenChars;
            continue;
        }
        // Otherwise the token ends at the first space, wherever that is (a
        // short token followed by another must not be taken as one), or at
        // a NUL, which also ends the line.
        const char *tok = p;
        while (p < end && *p != ' ' && *p != '\0') ++p;
        const std::size_t len = std::size_t(p - tok);
        if (is_line_end_only(tok, len)) {
            e.set = 0;
        } else {
            decode_image(tok, len, kImageBytes, e.image);
            e.set = 1;
        }
        if (p < end && *p == '\0') break;
    }
}

bool starts_with(Piece line, const char *header) {
    const std::size_t n = std::strlen(header);
    return line.size >= n && std::memcmp(line.data, header, n) == 0;
}

void finish(const LineReader &in, FileStatus &status) {
    status.fault = in.fault();
    status.error = in.error();
    if (const struct stat *st = in.file_stat()) {
        status.opened = true;
        status.dev = st->st_dev;
        status.ino = st->st_ino;
    }
}

// A result this process failed to log, or a specification it failed to
// record, must not be judged on whatever an earlier run left in the file.
bool refuse_after_failed_append(const LineReader &in, FileStatus &status) {
    int append_error = 0;
    if (!in.ok() || !last_append_failed(*in.file_stat(), status.path, &append_error)) return false;
    finish(in, status);
    status.fault = ReadFault::append_failed;
    status.error = append_error;
    return true;
}

void read_result_log(FileStatus &status, CheckEntry *logged, int32_t count) {
    LineReader in(status.path);
    Piece line;
    if (refuse_after_failed_append(in, status)) return;
    if (in.ok())
        while (in.next(LineReader::kLineBufferSize, line)) {
            if (line.size > 0 && line.data[0] == '#') continue;
            take_tokens(line, logged, count);
        }
    finish(in, status);
}

void read_specification(FileStatus &status, CheckResult &r) {
    LineReader in(status.path);
    Piece line;
    if (refuse_after_failed_append(in, status)) return;
    if (in.ok())
        while (in.next(LineReader::kLineBufferSize, line)) {
            if (starts_with(line, "#ideal")) {
                // The next line is the ideal value line, whatever it holds. A
                // header at the very end of the file sets nothing.
                if (in.next(LineReader::kLineBufferSize, line)) take_tokens(line, r.ideal, r.count);
                // A specification's delta follows its ideal section. One
                // that came before belongs to an older specification: taken
                // with a newer ideal section whose own delta never reached
                // the file (a writer killed part-way), it would judge the
                // new values by the old, perhaps looser, tolerance.
                if (r.delta_set || r.delta_empty || r.delta_ignored) {
                    std::memset(r.delta_image, 0, kImageBytes);
                    r.delta = 0.0L;
                    r.delta_ignored = true;
                }
                r.delta_set = r.delta_empty = false;
            } else if (starts_with(line, "#delta")) {
                // Read like fgets with 80 bytes and decoded from its first
                // character. A delta section without a value asks for no
                // tolerance, so it must not leave an older, looser delta in
                // force: delta becomes +0.0, exact agreement.
                std::size_t n = 0;
                if (in.next(kDeltaLineSize, line)) {
                    n = line.size;
                    if (const void *nul = std::memchr(line.data, '\0', n))
                        n = std::size_t(static_cast<const char *>(nul) - line.data);
                    if (is_line_end_only(line.data, n)) n = 0;
                }
                if (n > 0) decode_image(line.data, n, kImageBytes, r.delta_image);
                else std::memset(r.delta_image, 0, kImageBytes);
                r.delta = value_of(r.delta_image);
                r.delta_set = n > 0;
                r.delta_empty = n == 0;
                r.delta_ignored = false;
            }
        }
    finish(in, status);
}

// The larger minus the smaller, in extended. Any NaN operand (and any
// encoding the x87 unit rejects, which it treats alike) compares as not
// greater, so it yields a NaN difference.
long double difference_of(long double l, long double id) { return l > id ? l - id : id - l; }

bool rejected(const unsigned char logged[kImageBytes], CheckRule rule) {
    if (rule != CheckRule::reject_nan_inf) return false;
    const ValueClass c = classify(logged);
    return c == ValueClass::nan || c == ValueClass::infinite || c == ValueClass::unsupported;
}

// A NaN difference never fails, so the test is "not greater", not "at most".
bool passes(const CheckEntry &logged, const CheckEntry &ideal, long double delta, CheckRule rule) {
    if (!logged.set || !ideal.set) return false;
    const long double l = value_of(logged.image);
    const long double id = value_of(ideal.image);
    if (rejected(logged.image, rule)) return false;
    return !(difference_of(l, id) > delta);
}

}  // namespace

CheckResult::CheckResult(CheckResult &&other) noexcept
    : rule(other.rule), count(other.count), no_memory(other.no_memory), log(other.log), spec(other.spec),
      logged(other.logged), ideal(other.ideal), delta(other.delta), delta_set(other.delta_set),
      delta_empty(other.delta_empty), delta_ignored(other.delta_ignored), first_failure(other.first_failure),
      verdict(other.verdict) {
    std::memcpy(delta_image, other.delta_image, kImageBytes);
    other.logged = nullptr;
    other.ideal = nullptr;
    other.count = 0;
}

CheckResult::~CheckResult() { release(*this); }

void release(CheckResult &result) {
    std::free(result.logged);
    std::free(result.ideal);
    result.logged = nullptr;
    result.ideal = nullptr;
    result.count = 0;
}

EntryWhy judge_values(const unsigned char logged[kImageBytes], const unsigned char ideal[kImageBytes],
                      long double delta, CheckRule rule) {
    if (rejected(logged, rule)) return EntryWhy::logged_nan_inf;
    return difference_of(value_of(logged), value_of(ideal)) > delta ? EntryWhy::exceeds_delta : EntryWhy::pass;
}

EntryResult judge_entry(const CheckResult &result, int32_t index) {
    EntryResult e;
    e.index = index;
    e.delta = result.delta;
    e.logged = result.logged[index];
    e.ideal = result.ideal[index];
    if (!e.logged.set) {
        e.why = EntryWhy::no_logged_value;
    } else if (!e.ideal.set) {
        e.why = EntryWhy::no_ideal_value;
    } else {
        e.difference = difference_of(value_of(e.logged.image), value_of(e.ideal.image));
        e.has_difference = true;
        e.why = judge_values(e.logged.image, e.ideal.image, result.delta, result.rule);
    }
    e.pass = e.why == EntryWhy::pass;
    return e;
}

CheckResult check_files(const char *log_path, const char *spec_path, int32_t count, CheckRule rule) {
    CheckResult r;
    r.rule = rule;
    r.count = count < 0 ? 0 : count;
    r.log.path = log_path;
    r.spec.path = spec_path;
    if (r.count > 0) {
        r.logged = static_cast<CheckEntry *>(std::calloc(std::size_t(r.count), sizeof(CheckEntry)));
        r.ideal = static_cast<CheckEntry *>(std::calloc(std::size_t(r.count), sizeof(CheckEntry)));
        if (r.logged == nullptr || r.ideal == nullptr) {
            release(r);
            r.no_memory = true;
            return r;
        }
    }
    read_result_log(r.log, r.logged, r.count);
    read_specification(r.spec, r);

    r.verdict = r.count == 0 || (r.log.ok() && r.spec.ok());
    for (int32_t i = 0; r.verdict && i < r.count; ++i)
        if (!passes(r.logged[i], r.ideal[i], r.delta, rule)) {
            r.verdict = false;
            r.first_failure = i;
        }
    return r;
}

}  // namespace covlog
