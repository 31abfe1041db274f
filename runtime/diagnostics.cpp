/*
 * Writes each message to stderr with a single fprintf call.
 */
#include "diagnostics.h"

#include <cstdio>
#include <cstring>

namespace covlog {

void report_file_error(const char *what, const char *path, int err) {
    // Null for %s is undefined, so a null path prints as "(null)".
    std::fprintf(stderr, "covlog: %s '%s': %s\n", what, path ? path : "(null)", std::strerror(err));
}

void report(const char *message) { std::fprintf(stderr, "covlog: %s\n", message); }

}  // namespace covlog
