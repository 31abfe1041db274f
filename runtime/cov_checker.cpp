// The checker: compares the newest logged values with the ideal values of a
// specification, entry by entry, within one absolute delta, and reports the
// verdict on standard output and in a verdict file. The reading and judging
// are the check core's, the writing of the verdict file verdict_file's; this
// file says what they found.
#include "covlog.h"

#include "check_core.h"
#include "diagnostics.h"
#include "protocol_files.h"
#include "verdict_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

using covlog::CheckResult;
using covlog::CheckRule;
using covlog::FileStatus;
using covlog::ReadFault;

// role names the file, e.g. "result log"
void report_read_fault(const FileStatus &f, const char *role) {
    switch (f.fault) {
    case ReadFault::none: break;
    case ReadFault::no_path: covlog::report("no file name given to the checker"); break;
    case ReadFault::cannot_open:
        std::fprintf(stderr, "covlog: cannot open %s '%s': %s\n", role, f.path, std::strerror(f.error));
        break;
    case ReadFault::device: std::fprintf(stderr, "covlog: cannot open %s '%s': a device, not a file\n", role, f.path); break;
    case ReadFault::pipe: std::fprintf(stderr, "covlog: cannot open %s '%s': a pipe, not a file\n", role, f.path); break;
    case ReadFault::no_buffer: covlog::report_file_error("no memory for the line buffer of", f.path, ENOMEM); break;
    case ReadFault::cannot_read: covlog::report_file_error("cannot read", f.path, f.error); break;
    case ReadFault::append_failed:
        std::fprintf(stderr, "covlog: %s '%s' not judged: the latest append to it from this process failed", role,
                     f.path);
        if (f.error > 0) std::fprintf(stderr, " (%s)", std::strerror(f.error));
        std::fputc('\n', stderr);
        break;
    }
}

// The messages of a check, in the order the files were read.
bool judge(const CheckResult &r, int32_t count) {
    if (r.no_memory) {
        std::fprintf(stderr, "covlog: no memory to compare %ld entries\n", long(count));
        return false;
    }
    report_read_fault(r.log, "result log");
    report_read_fault(r.spec, "specification file");
    if (r.spec.ok() && r.delta_empty && r.count > 0)
        std::fprintf(stderr, "covlog: the latest delta section of '%s' holds no value: delta is +0.0 (exact agreement)\n",
                     r.spec.path);
    if (r.spec.ok() && r.delta_ignored && r.count > 0)
        std::fprintf(stderr,
                     "covlog: the newest ideal section of '%s' has no delta section after it: delta is +0.0 (exact "
                     "agreement)\n",
                     r.spec.path);
    // A file that sets too few values is a fault of the files, not of the
    // results: say so, or "false" alone would hide it.
    if (r.first_failure >= 0) {
        const covlog::CheckEntry &logged = r.logged[r.first_failure], &ideal = r.ideal[r.first_failure];
        if (!logged.set || !ideal.set)
            std::fprintf(stderr, "covlog: no %s value for entry %ld in '%s'\n", logged.set ? "ideal" : "logged",
                         long(r.first_failure), logged.set ? r.spec.path : r.log.path);
    }
    return r.verdict;
}

// Writing the verdict over one of the inputs would destroy what was judged.
bool is_input(const CheckResult &r, const char *verdict_path) {
    struct stat st;
    if (::stat(verdict_path, &st) != 0) return false;
    for (const FileStatus *f : {&r.log, &r.spec})
        if (f->opened && f->dev == st.st_dev && f->ino == st.st_ino) {
            std::fprintf(stderr, "covlog: not writing verdict file '%s': it is the %s '%s'\n", verdict_path,
                         f == &r.log ? "result log" : "specification file", f->path);
            return true;
        }
    return false;
}

void check_and_report(const char *log_path, const char *spec_path, int32_t count, CheckRule rule,
                      const char *verdict_path) {
    const CheckResult r = covlog::check_files(log_path, spec_path, count, rule);
    const bool verdict = judge(r, count);
    if (verdict_path != nullptr && is_input(r, verdict_path)) {
        std::puts("false");
        return;
    }
    std::puts(verdict ? "true" : "false");
    if (verdict_path != nullptr) covlog::write_verdict_file(verdict_path, verdict);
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
    check_and_report(log_path, spec_path, count, CheckRule::reject_nan_inf, covlog::files::kVerdict);
}

extern "C" void cov_check_(const int32_t *count) {
    using namespace covlog::files;
    check_and_report(kResultLog, kSpecification, *count, CheckRule::reject_nan_inf, kVerdict);
}

extern "C" void cov_check_par(const char *log_path, const char *spec_path, int32_t count, const char *name) {
    char *path = par_verdict_path(name);
    if (path == nullptr) covlog::report("no memory for the verdict file name");
    check_and_report(log_path, spec_path, count, CheckRule::delta_only, path);
    std::free(path);
}
