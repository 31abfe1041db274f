// A result log or specification file as a person reads it: every section,
// entry by entry, with token, 21-digit decimal value and class. The text is
// decoded as it streams past, twice (the first pass finds the widths of the
// columns, the second prints the rows), so that a file of any length needs
// no more memory than its longest token's first bytes.
#ifndef COVRUN_VALUES_DECODE_H
#define COVRUN_VALUES_DECODE_H

#include <cstdint>
#include <ostream>
#include <string_view>

namespace covrun {

enum DecodeStatus { decode_clean = 0, decode_malformed = 1, decode_unreadable = 2 };

// The most bytes of one file that `covrun decode` reads.
inline constexpr std::uint64_t kDecodeLimit = std::uint64_t(1) << 30;

// Writes the report of `bytes` (the contents of the file `file_name`) to
// `out` and one message per malformed line or token, with its line number,
// to `err`. Text that is not a .cov file at all (a program, an image) gets
// one message and no report. Returns decode_clean, or decode_malformed if
// anything was reported. Never throws for any input.
int decode_cov(std::string_view bytes, std::string_view file_name, std::ostream &out, std::ostream &err);

// The same for a regular file open at `fd`, read in blocks from its start,
// at most `limit` bytes; decode_unreadable, with a message, when a read
// fails or the file grows past the limit. Stops early once `out` fails.
int decode_file(int fd, std::string_view file_name, std::ostream &out, std::ostream &err,
                std::uint64_t limit = kDecodeLimit);

}  // namespace covrun

#endif
