// The checker: compares the newest logged values with the ideal values of a
// specification, entry by entry, within one absolute delta, and reports the
// verdict on standard output and in a verdict file.
#include "covlog.h"

#include "diagnostics.h"
#include "line_reader.h"
#include "token_codec.h"
#include "value_class.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using covlog::LineReader;
using covlog::Piece;

constexpr std::size_t kDeltaLineSize = 80;

// One entry: the value's 10 image bytes in a 16-byte slot, and in the slot's
// padding whether a value line set it. Entries start unset; an unset entry,
// or one that received the lone line feed of a terminated value line, fails.
struct Entry {
    unsigned char image[covlog::kImageBytes];
    unsigned char set;
    unsigned char pad[5];
};
static_assert(sizeof(Entry) == 16);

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
void take_tokens(Piece line, Entry *entries, int32_t count) {
    const char *p = line.data;
    const char *const end = p + line.size;
    int32_t index = 0;
    while (p < end && index < count) {
        while (p < end && *p == ' ') ++p;
        if (p == end || *p == '\0') break;
        Entry &e = entries[index++];
        // The common case: 20 hexadecimal digits and a space. Digits are
        // neither spaces nor NULs, so the 20 characters are the whole token.
        if (end - p > covlog::kTokenChars && p[covlog::kTokenChars] == ' ' && covlog::decode_token20(p, e.image)) {
            e.set = 1;
            p += covlog::kTokenChars;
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
            covlog::decode_image(tok, len, covlog::kImageBytes, e.image);
            e.set = 1;
        }
        if (p < end && *p == '\0') break;
    }
}

bool starts_with(Piece line, const char *header) {
    const std::size_t n = std::strlen(header);
    return line.size >= n && std::memcmp(line.data, header, n) == 0;
}

bool read_result_log(const char *path, Entry *logged, int32_t count) {
    LineReader in(path, "cannot open result log");
    if (!in.ok()) return false;
    Piece line;
    while (in.next(LineReader::kLineBufferSize, line)) {
        if (line.size > 0 && line.data[0] == '#') continue;
        take_tokens(line, logged, count);
    }
    return in.ok();
}

bool read_specification(const char *path, Entry *ideal, int32_t count, long double &delta) {
    LineReader in(path, "cannot open specification file");
    if (!in.ok()) return false;
    Piece line;
    while (in.next(LineReader::kLineBufferSize, line)) {
        if (starts_with(line, "#ideal")) {
            // The next line is the ideal value line, whatever it holds. A
            // header at the very end of the file sets nothing.
            if (in.next(LineReader::kLineBufferSize, line)) take_tokens(line, ideal, count);
        } else if (starts_with(line, "#delta")) {
            // Read like fgets with 80 bytes and decoded from its first
            // character; a missing or empty delta line leaves delta as it was.
            if (in.next(kDeltaLineSize, line)) {
                std::size_t n = line.size;
                if (const void *nul = std::memchr(line.data, '\0', n))
                    n = std::size_t(static_cast<const char *>(nul) - line.data);
                if (!is_line_end_only(line.data, n)) {
                    unsigned char image[covlog::kImageBytes];
                    covlog::decode_image(line.data, n, covlog::kImageBytes, image);
                    delta = covlog::value_of(image);
                }
            }
        }
    }
    return in.ok();
}

bool entry_passes(const Entry &logged, const Entry &ideal, long double delta, bool reject_nan_inf) {
    if (!logged.set || !ideal.set) return false;
    const long double l = covlog::value_of(logged.image);
    const long double id = covlog::value_of(ideal.image);
    if (reject_nan_inf) {
        const covlog::ValueClass c = covlog::classify(logged.image);
        if (c == covlog::ValueClass::nan || c == covlog::ValueClass::infinite ||
            c == covlog::ValueClass::unsupported)
            return false;
    }
    // The larger minus the smaller, in extended. Any NaN operand (and any
    // encoding the x87 unit rejects, which it treats alike) compares as not
    // greater, so it yields a NaN difference, and a NaN never fails.
    const long double diff = l > id ? l - id : id - l;
    return !(diff > delta);
}

// The bytes of fopen "w" and fputs, written over the old verdict and cut to
// length instead of truncating the file to zero first: ext4 answers a
// truncation to zero with a write-back when the file is closed, which took
// longer than the rest of a check of a small log.
void report_verdict(bool verdict, const char *verdict_path) {
    std::puts(verdict ? "true" : "false");
    const char *text = verdict ? "true\n" : "false\n";
    const std::size_t n = verdict ? 5 : 6;
    int fd;
    // O_NONBLOCK: a named pipe that nobody reads fails to open (ENXIO)
    // instead of holding the call for ever. Writes then block again.
    do fd = ::open(verdict_path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        covlog::report_file_error("cannot write verdict file", verdict_path, errno);
        return;
    }
    ::fcntl(fd, F_SETFL, 0);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, text + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            covlog::report_file_error("cannot write verdict file", verdict_path, w < 0 ? errno : ENOSPC);
            ::close(fd);
            return;
        }
        done += std::size_t(w);
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > off_t(n) && ::ftruncate(fd, off_t(n)) != 0) {
        covlog::report_file_error("cannot write verdict file", verdict_path, errno);
        ::close(fd);
        return;
    }
    if (::close(fd) != 0 && errno != EINTR) covlog::report_file_error("cannot write verdict file", verdict_path, errno);
}

bool check(const char *log_path, const char *spec_path, int32_t count, bool reject_nan_inf) {
    if (count < 0) count = 0;
    Entry *logged = nullptr, *ideal = nullptr;
    if (count > 0) {
        logged = static_cast<Entry *>(std::calloc(std::size_t(count), sizeof(Entry)));
        ideal = static_cast<Entry *>(std::calloc(std::size_t(count), sizeof(Entry)));
        if (logged == nullptr || ideal == nullptr) {
            std::fprintf(stderr, "covlog: no memory to compare %ld entries\n", long(count));
            std::free(logged);
            std::free(ideal);
            return false;
        }
    }
    bool readable = read_result_log(log_path, logged, count);
    long double delta = 0.0L;
    readable = read_specification(spec_path, ideal, count, delta) && readable;

    bool verdict = count == 0 || readable;
    for (int32_t i = 0; verdict && i < count; ++i)
        if (!entry_passes(logged[i], ideal[i], delta, reject_nan_inf)) {
            verdict = false;
            // A file that sets too few values is a fault of the files, not
            // of the results: say so, or "false" alone would hide it.
            if (!logged[i].set || !ideal[i].set)
                std::fprintf(stderr, "covlog: no %s value for entry %ld in '%s'\n", logged[i].set ? "ideal" : "logged",
                             long(i), logged[i].set ? spec_path : log_path);
        }
    std::free(logged);
    std::free(ideal);
    return verdict;
}

// "sat_" + name + ".cov"; the name is joined unchanged.
char *par_verdict_path(const char *name) {
    if (name == nullptr) name = "";
    const std::size_t n = std::strlen(name);
    char *path = static_cast<char *>(std::malloc(n + 9));
    if (path == nullptr) return nullptr;
    std::memcpy(path, "sat_", 4);
    std::memcpy(path + 4, name, n);
    std::memcpy(path + 4 + n, ".cov", 5);
    return path;
}

}  // namespace

extern "C" void cov_check(const char *log_path, const char *spec_path, int32_t count) {
    report_verdict(check(log_path, spec_path, count, true), "sat.cov");
}

extern "C" void cov_check_(const int32_t *count) {
    report_verdict(check("log.cov", "spec.cov", *count, true), "sat.cov");
}

extern "C" void cov_check_par(const char *log_path, const char *spec_path, int32_t count, const char *name) {
    const bool verdict = check(log_path, spec_path, count, false);
    char *path = par_verdict_path(name);
    if (path == nullptr) {
        covlog::report("no memory for the verdict file name");
        std::puts(verdict ? "true" : "false");
        return;
    }
    report_verdict(verdict, path);
    std::free(path);
}
