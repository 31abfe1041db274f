// The checker: compares the newest logged values with the ideal values of a
// specification, entry by entry, within one absolute delta, and reports the
// verdict on standard output and in a verdict file. The reading and judging
// are the check core's; this file says what it found.
#include "covlog.h"

#include "check_core.h"
#include "diagnostics.h"
#include "protocol_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using covlog::CheckResult;
using covlog::CheckRule;
using covlog::FileStatus;
using covlog::ReadFault;

// role names the file, e.g. "cannot open result log"
void report_read_fault(const FileStatus &f, const char *role) {
    switch (f.fault) {
    case ReadFault::none: break;
    case ReadFault::no_path: covlog::report("no file name given to the checker"); break;
    case ReadFault::cannot_open: covlog::report_file_error(role, f.path, f.error); break;
    case ReadFault::device: std::fprintf(stderr, "covlog: %s '%s': a device, not a file\n", role, f.path); break;
    case ReadFault::no_buffer: covlog::report_file_error("no memory for the line buffer of", f.path, ENOMEM); break;
    case ReadFault::cannot_read: covlog::report_file_error("cannot read", f.path, f.error); break;
    }
}

// The messages of a check, in the order the files were read.
bool judge(const char *log_path, const char *spec_path, int32_t count, CheckRule rule) {
    const CheckResult r = covlog::check_files(log_path, spec_path, count, rule);
    if (r.no_memory) {
        std::fprintf(stderr, "covlog: no memory to compare %ld entries\n", long(count));
        return false;
    }
    report_read_fault(r.log, "cannot open result log");
    report_read_fault(r.spec, "cannot open specification file");
    // A file that sets too few values is a fault of the files, not of the
    // results: say so, or "false" alone would hide it.
    if (r.first_failure >= 0) {
        const covlog::CheckEntry &logged = r.logged[r.first_failure], &ideal = r.ideal[r.first_failure];
        if (!logged.set || !ideal.set)
            std::fprintf(stderr, "covlog: no %s value for entry %ld in '%s'\n", logged.set ? "ideal" : "logged",
                         long(r.first_failure), logged.set ? spec_path : log_path);
    }
    return r.verdict;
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

// "sat_" + name + ".cov"; the name is joined unchanged.
char *par_verdict_path(const char *name) {
    using covlog::files::kNamedVerdictPrefix, covlog::files::kNamedVerdictSuffix;
    if (name == nullptr) name = "";
    const std::size_t n = std::strlen(name);
    constexpr std::size_t prefix = sizeof kNamedVerdictPrefix - 1, suffix = sizeof kNamedVerdictSuffix;
    char *path = static_cast<char *>(std::malloc(prefix + n + suffix));
    if (path == nullptr) return nullptr;
    std::memcpy(path, kNamedVerdictPrefix, prefix);
    std::memcpy(path + prefix, name, n);
    std::memcpy(path + prefix + n, kNamedVerdictSuffix, suffix);
    return path;
}

}  // namespace

extern "C" void cov_check(const char *log_path, const char *spec_path, int32_t count) {
    report_verdict(judge(log_path, spec_path, count, CheckRule::reject_nan_inf), covlog::files::kVerdict);
}

extern "C" void cov_check_(const int32_t *count) {
    using namespace covlog::files;
    report_verdict(judge(kResultLog, kSpecification, *count, CheckRule::reject_nan_inf), kVerdict);
}

extern "C" void cov_check_par(const char *log_path, const char *spec_path, int32_t count, const char *name) {
    const bool verdict = judge(log_path, spec_path, count, CheckRule::delta_only);
    char *path = par_verdict_path(name);
    if (path == nullptr) {
        covlog::report("no memory for the verdict file name");
        std::puts(verdict ? "true" : "false");
        return;
    }
    report_verdict(verdict, path);
    std::free(path);
}
