/*
 * Produces one specification record for a caller's buffer, a malloc'd buffer or a file, each sized
 * by specification_size and filled through put_specification, so all three share one layout.
 */
#include "spec_writer.h"

#include <cstdlib>

namespace covlog {

std::size_t format_specification(const long double *ideal, std::size_t count, long double delta, char *out,
                                 Spacing ideal_spacing) {
    // For two ideal values this is 21·2 + 37 = 79 bytes terminated, 78 separated.
    const std::size_t size = specification_size(count, ideal_spacing);
    TextSink sink(out, size);
    std::size_t i = 0;
    put_specification(sink, count, [&] { return ideal[i++]; }, delta, ideal_spacing);
    return sink.size();
}

char *specification_bytes(const long double *ideal, std::size_t count, long double delta, std::size_t *length,
                          Spacing ideal_spacing) {
    const std::size_t size = specification_size(count, ideal_spacing);
    // The delta section keeps size above 0 even without ideal values, so null here means failed
    // allocation.
    char *bytes = static_cast<char *>(std::malloc(size));
    *length = bytes == nullptr ? 0 : format_specification(ideal, count, delta, bytes, ideal_spacing);
    return bytes;
}

AppendStatus append_specification(const char *path, const long double *ideal, std::size_t count, long double delta,
                                  Spacing ideal_spacing) {
    FileAppender out(path);
    if (out.ok()) {
        RecordBuffer record(specification_size(count, ideal_spacing), out);
        std::size_t i = 0;
        put_specification(record, count, [&] { return ideal[i++]; }, delta, ideal_spacing);
        record.finish();
    }
    // Reached after a failed open too, so the status comes from here either way; record's scope
    // has ended by then.
    return out.close();
}

}  // namespace covlog
