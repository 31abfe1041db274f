// A specification as the library writes it: an "#ideal" section and, right
// behind it, a "#delta" section holding one token in terminated spacing. The
// two go to the file as one record, so that a reader finds both or neither:
// an ideal section never pairs with an older delta. The same functions serve
// the entry points (cov_spec_log and its kin) and tools that write
// specifications themselves; they need neither exceptions nor the C++
// standard library's run-time.
#ifndef COVLOG_SPEC_WRITER_H
#define COVLOG_SPEC_WRITER_H

#include "file_appender.h"
#include "section_format.h"

#include <cstddef>

namespace covlog {

// Bytes of the record for `count` ideal values: 21·count + 37 in terminated
// spacing (cov_spec_log), one fewer in separated spacing (cov_arr_spec_log)
// when count is above 0.
constexpr std::size_t specification_size(std::size_t count, Spacing ideal_spacing = Spacing::terminated) {
    return section_size(5, count, ideal_spacing) + section_size(5, 1, Spacing::terminated);
}

// The record, from ideal values that next() yields in turn. `delta` is read
// after the last ideal value, as the array twin's contract has it.
template <class Next>
void put_specification(TextSink &out, std::size_t count, Next next, const long double &delta, Spacing ideal_spacing) {
    put_section(out, "ideal", count, next, ideal_spacing);
    const long double d = delta;
    put_section(out, "delta", 1, [d] { return d; }, Spacing::terminated);
}

// Writes the record for ideal[0..count) and delta into `out`, which has room
// for specification_size(count, ideal_spacing) bytes; returns that length.
// No NUL is appended. `ideal` may be null when count is 0.
std::size_t format_specification(const long double *ideal, std::size_t count, long double delta, char *out,
                                 Spacing ideal_spacing = Spacing::terminated);

// The same in a buffer from malloc (release it with free), its length in
// *length; null, with *length 0, when the buffer cannot be allocated.
char *specification_bytes(const long double *ideal, std::size_t count, long double delta, std::size_t *length,
                          Spacing ideal_spacing = Spacing::terminated);

// Appends the record to `path` as one record (FileAppender): created if
// missing, and after a failure nothing of it is left that a reader takes for
// a value line. Prints nothing; report_append_status prints the writers'
// messages for the result.
AppendStatus append_specification(const char *path, const long double *ideal, std::size_t count, long double delta,
                                  Spacing ideal_spacing = Spacing::terminated);

}  // namespace covlog

#endif
