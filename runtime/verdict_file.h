// Writes a verdict file so that a reader only ever finds a whole verdict:
// a regular file (or a missing one) is replaced by a new file renamed over
// it in its directory, and a verdict that cannot be written leaves no older
// verdict behind. Pipes and devices are written in place. The temporary
// files that killed checks left beside it are removed once they are plainly
// abandoned. Messages go to standard error.
#ifndef COVLOG_VERDICT_FILE_H
#define COVLOG_VERDICT_FILE_H

namespace covlog {

// Writes "true\n" or "false\n" to path.
void write_verdict_file(const char *path, bool verdict);

}  // namespace covlog

#endif
