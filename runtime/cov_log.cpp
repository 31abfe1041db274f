// Result and specification writers. Each call appends whole sections to its
// file and closes it before returning; value lines use terminated spacing
// (a space after every token) in the variable-argument forms and separated
// spacing (spaces between tokens) in the array forms.
#include "covlog.h"
#include "file_appender.h"

#include <cstdarg>

namespace {

using covlog::FileAppender;

constexpr const char *kLogPath = "log.cov";
constexpr const char *kSpecPath = "spec.cov";

int32_t non_negative(int32_t count) { return count < 0 ? 0 : count; }

// Terminated spacing from a variable argument list of extended values or of
// addresses of extended values.
template <bool ByAddress>
bool append_terminated(const char *name, const char *path, int32_t count, va_list ap) {
    FileAppender out(path);
    if (!out.ok()) return false;
    out.put_header(name);
    for (int32_t i = 0; i < count; ++i) {
        long double v;
        if constexpr (ByAddress) v = *va_arg(ap, const long double *);
        else v = va_arg(ap, long double);
        out.put_token(v);
        out.put(' ');
    }
    out.put('\n');
    return out.close();
}

bool append_one_terminated(const char *name, const char *path, long double value) {
    FileAppender out(path);
    if (!out.ok()) return false;
    out.put_header(name);
    out.put_token(value);
    out.put(' ');
    out.put('\n');
    return out.close();
}

bool append_separated(const long double *values, int32_t count, const char *name, const char *path) {
    FileAppender out(path);
    if (!out.ok()) return false;
    out.put_header(name);
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) out.put(' ');
        out.put_token(values[i]);
    }
    out.put('\n');
    return out.close();
}

}  // namespace

extern "C" void cov_log(const char *name, const char *path, int32_t count, ...) {
    va_list ap;
    va_start(ap, count);
    append_terminated<false>(name, path, non_negative(count), ap);
    va_end(ap);
}

extern "C" void cov_log_(const int32_t *count, ...) {
    const int32_t n = non_negative(*count);
    va_list ap;
    va_start(ap, count);
    append_terminated<true>("result", kLogPath, n, ap);
    va_end(ap);
}

extern "C" void cov_arr_log(const long double *values, int32_t count, const char *name, const char *path) {
    append_separated(values, non_negative(count), name, path);
}

extern "C" void cov_arr_log_(const long double *const *values, const int32_t *count) {
    append_separated(*values, non_negative(*count), "result", kLogPath);
}

// A specification is an ideal section, closed, then a delta section. When the
// ideal section could not be written the delta is not appended either, so a
// failed call leaves no delta without its ideal values.

extern "C" void cov_spec_log(const char *path, int32_t count, long double delta, ...) {
    va_list ap;
    va_start(ap, delta);
    const bool ok = append_terminated<false>("ideal", path, non_negative(count), ap);
    va_end(ap);
    if (ok) append_one_terminated("delta", path, delta);
}

extern "C" void cov_spec_log_(const long double *delta, const int32_t *count, ...) {
    const long double d = *delta;
    const int32_t n = non_negative(*count);
    va_list ap;
    va_start(ap, count);
    const bool ok = append_terminated<true>("ideal", kSpecPath, n, ap);
    va_end(ap);
    if (ok) append_one_terminated("delta", kSpecPath, d);
}

extern "C" void cov_arr_spec_log(const char *path, int32_t count, const long double *values, long double delta) {
    if (append_separated(values, non_negative(count), "ideal", path)) append_one_terminated("delta", path, delta);
}

extern "C" void cov_arr_spec_log_(const long double *delta, const int32_t *count, const long double *const *values) {
    const bool ok = append_separated(*values, non_negative(*count), "ideal", kSpecPath);
    // The delta is read after the ideal section, as the twin's contract says.
    if (ok) append_one_terminated("delta", kSpecPath, *delta);
}
