// Result and specification writers. Each call formats its record (one
// section, or a specification's ideal and delta sections) in memory and
// appends it with one write, so that a reader never sees half of it and
// concurrent appenders never split it; value lines use terminated spacing in
// the variable-argument forms and separated spacing in the array forms.
#include "covlog.h"
#include "file_appender.h"
#include "section_format.h"
#include "spec_writer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

using covlog::FileAppender;
using covlog::RecordBuffer;
using covlog::Spacing;
using covlog::TextSink;

constexpr const char *kLogPath = "log.cov";
constexpr const char *kSpecPath = "spec.cov";

std::size_t non_negative(int32_t count) { return count < 0 ? 0 : std::size_t(count); }

// A line feed or carriage return in a name would end the header line early
// and let the rest of the name pass for a value line.
bool name_is_writable(const char *name, const char *path) {
    if (path == nullptr || name == nullptr || std::strpbrk(name, "\n\r") == nullptr) return true;
    std::fprintf(stderr, "covlog: cannot append to '%s': the section name holds a line feed or carriage return\n",
                 path);
    covlog::note_failed_append(path, EINVAL);
    return false;
}

// Opens path, lets put() format a record of `size` bytes into the buffer and
// appends it; messages for whatever failed.
template <class Put>
void append_record_to(const char *path, std::size_t size, Put put) {
    FileAppender out(path);
    if (out.ok()) {
        RecordBuffer record(size, out);
        put(record);
        record.finish();
    }
    covlog::report_append_status(path, out.close());
}

template <class Next>
void append_section(const char *name, const char *path, std::size_t count, Next next, Spacing spacing) {
    if (!name_is_writable(name, path)) return;
    append_record_to(path, covlog::section_size(covlog::name_length(name), count, spacing),
                     [&](TextSink &out) { covlog::put_section(out, name, count, next, spacing); });
}

template <class Next>
void append_spec_record(const char *path, std::size_t count, Next next, const long double &delta,
                          Spacing spacing) {
    append_record_to(path, covlog::specification_size(count, spacing),
                     [&](TextSink &out) { covlog::put_specification(out, count, next, delta, spacing); });
}

}  // namespace

extern "C" void cov_log(const char *name, const char *path, int32_t count, ...) {
    va_list ap;
    va_start(ap, count);
    append_section(name, path, non_negative(count), [&] { return va_arg(ap, long double); }, Spacing::terminated);
    va_end(ap);
}

extern "C" void cov_log_(const int32_t *count, ...) {
    const std::size_t n = non_negative(*count);
    va_list ap;
    va_start(ap, count);
    append_section("result", kLogPath, n, [&] { return *va_arg(ap, const long double *); }, Spacing::terminated);
    va_end(ap);
}

extern "C" void cov_arr_log(const long double *values, int32_t count, const char *name, const char *path) {
    std::size_t i = 0;
    append_section(name, path, non_negative(count), [&] { return values[i++]; }, Spacing::separated);
}

extern "C" void cov_arr_log_(const long double *const *values, const int32_t *count) {
    const long double *array = *values;
    std::size_t i = 0;
    append_section("result", kLogPath, non_negative(*count), [&] { return array[i++]; }, Spacing::separated);
}

extern "C" void cov_spec_log(const char *path, int32_t count, long double delta, ...) {
    va_list ap;
    va_start(ap, delta);
    append_spec_record(path, non_negative(count), [&] { return va_arg(ap, long double); }, delta,
                         Spacing::terminated);
    va_end(ap);
}

extern "C" void cov_spec_log_(const long double *delta, const int32_t *count, ...) {
    const long double d = *delta;
    const std::size_t n = non_negative(*count);
    va_list ap;
    va_start(ap, count);
    append_spec_record(kSpecPath, n, [&] { return *va_arg(ap, const long double *); }, d, Spacing::terminated);
    va_end(ap);
}

extern "C" void cov_arr_spec_log(const char *path, int32_t count, const long double *values, long double delta) {
    std::size_t i = 0;
    append_spec_record(path, non_negative(count), [&] { return values[i++]; }, delta, Spacing::separated);
}

extern "C" void cov_arr_spec_log_(const long double *delta, const int32_t *count, const long double *const *values) {
    const long double *array = *values;
    std::size_t i = 0;
    // Delta goes by reference: it is read after the ideal values, as the
    // twin's contract says.
    append_spec_record(kSpecPath, non_negative(*count), [&] { return array[i++]; }, *delta, Spacing::separated);
}
