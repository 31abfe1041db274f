// A result log or specification file as a person reads it: every section,
// entry by entry, with token, 21-digit decimal value and class.
#ifndef COVRUN_DECODE_H
#define COVRUN_DECODE_H

#include <ostream>
#include <string_view>

namespace covrun {

enum DecodeStatus { decode_clean = 0, decode_malformed = 1 };

// Writes the report of `bytes` (the contents of the file `file_name`) to
// `out` and one message per malformed line or token, with its line number,
// to `err`. Returns decode_clean, or decode_malformed if anything was
// reported. Never throws for any input.
int decode_cov(std::string_view bytes, std::string_view file_name, std::ostream &out, std::ostream &err);

}  // namespace covrun

#endif
