// Messages about files the runtime could not use. They go to standard error,
// which the system leaves free: standard output carries only verdicts.
#ifndef COVLOG_DIAGNOSTICS_H
#define COVLOG_DIAGNOSTICS_H

namespace covlog {

// Prints "covlog: <what> '<path>': <strerror(err)>".
void report_file_error(const char *what, const char *path, int err);
// Prints "covlog: <message>".
void report(const char *message);

}  // namespace covlog

#endif
