// Fuzzes the checker through all three entry points. The input is
//   one byte choosing the count, then the result log, then optionally
//   "~~~\n" and the specification file (without it, one file is both).
// Each run writes log.cov and spec.cov into a private directory (the
// process moves there once, at start), calls cov_check, cov_check_ and
// cov_check_par, and requires of each: the verdict on standard output and
// in its verdict file agree and match the reference checker, standard error
// holds at most the message about an entry the files leave unset, and
// neither input file has changed.
#include "covlog.h"
#include "fuzz_check.h"
#include "reference_checker.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::string g_dir;
int g_stdout_fd = -1, g_stderr_fd = -1, g_saved_stderr = -1;

void remove_private_dir() {
    for (const char *f : {"log.cov", "spec.cov", "sat.cov", "sat_fz.cov", "stdout", "stderr"})
        std::remove((g_dir + "/" + f).c_str());
    rmdir(g_dir.c_str());
}

// Standard output goes to a file of our own, so each verdict line can be read back.
void enter_private_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/covlog-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(templ.data()) != nullptr, "cannot create a private directory");
    g_dir = templ;
    FUZZ_CHECK(chdir(g_dir.c_str()) == 0, "cannot enter %s", g_dir.c_str());
    std::fflush(stdout);
    g_stdout_fd = open("stdout", O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    FUZZ_CHECK(g_stdout_fd >= 0 && dup2(g_stdout_fd, STDOUT_FILENO) >= 0, "cannot redirect standard output");
    g_stderr_fd = open("stderr", O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    g_saved_stderr = dup(STDERR_FILENO);
    FUZZ_CHECK(g_stderr_fd >= 0 && g_saved_stderr >= 0, "cannot prepare to capture standard error");
    std::atexit(remove_private_dir);
}

std::string read_file(const char *path) {
    std::string s;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return "<missing>";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

void write_file(const char *path, std::string_view bytes) {
    FILE *f = std::fopen(path, "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", path);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "short write to %s", path);
    FUZZ_CHECK(std::fclose(f) == 0, "cannot close %s", path);
}

std::string take_captured(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
        s.append(buf, std::size_t(n));
        at += n;
    }
    FUZZ_CHECK(ftruncate(fd, 0) == 0, "cannot empty a capture file");
    return s;
}

// Runs one entry point with its standard error captured too (libFuzzer's
// own reports and ours keep the real one); returns what it wrote there.
template <typename F>
std::string with_stderr_captured(F call) {
    std::fflush(stderr);
    dup2(g_stderr_fd, STDERR_FILENO);
    call();
    std::fflush(stderr);
    dup2(g_saved_stderr, STDERR_FILENO);
    return take_captured(g_stderr_fd);
}

// The process leaves its starting directory on the first input, so relative
// corpus and artifact paths given to libFuzzer are made absolute here first.
std::string absolute(const char *path) {
    if (path[0] == '/' || path[0] == '\0') return path;
    char cwd[4096];
    FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr, "cannot read the current directory");
    return std::string(cwd) + "/" + path;
}

// Mostly small counts, and now and then the odd ones.
int32_t count_from(uint8_t b) {
    switch (b) {
        case 250: return -1;
        case 251: return INT32_MIN;
        case 252: return 47619;  // one more than a full line buffer of terminated tokens holds
        case 253: return 47620;
        default: return b % 24;
    }
}

// The files always exist here, so the only messages the checker may give
// are that the specification's latest delta section holds no value or that
// its newest ideal section has no delta section after it, with any verdict,
// and that a file sets too few values, only with the verdict "false".
void expect_verdict(const char *entry, const char *verdict_file, bool want, std::string err) {
    for (const std::string delta_note : {"covlog: the latest delta section of 'spec.cov' holds no value: delta is "
                                         "+0.0 (exact agreement)\n",
                                         "covlog: the newest ideal section of 'spec.cov' has no delta section after "
                                         "it: delta is +0.0 (exact agreement)\n"})
        if (err.rfind(delta_note, 0) == 0) err.erase(0, delta_note.size());
    std::fflush(stdout);
    const std::string out = take_captured(g_stdout_fd);
    const std::string file = read_file(verdict_file);
    const char *line = want ? "true\n" : "false\n";
    FUZZ_CHECK(out == line, "%s printed '%s', the reference verdict is %s", entry, out.c_str(), line);
    FUZZ_CHECK(file == line, "%s left '%s' in %s", entry, file.c_str(), verdict_file);
    FUZZ_CHECK(err.empty() || (!want && err.rfind("covlog: no ", 0) == 0 && err.find('\n') == err.size() - 1),
               "%s wrote '%s' on standard error", entry, err.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    for (int i = 1; i < *argc; ++i) {
        char *&arg = (*argv)[i];
        // The new strings stay referenced from argv for the whole run.
        if (arg[0] != '-') {
            if (arg[0] != '/') arg = strdup(absolute(arg).c_str());
            continue;
        }
        for (const char *flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            const std::size_t n = std::strlen(flag);
            if (std::strncmp(arg, flag, n) == 0 && arg[n] != '/')
                arg = strdup((std::string(flag) + absolute(arg + n)).c_str());
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_dir.empty()) enter_private_dir();
    if (size == 0) return 0;
    const int32_t count = count_from(data[0]);
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t cut = rest.find("~~~\n");
    const std::string_view log = rest.substr(0, cut);
    const std::string_view spec = cut == std::string_view::npos ? rest : rest.substr(cut + 4);
    write_file("log.cov", log);
    write_file("spec.cov", spec);

    const bool strict = covlog_fuzz::reference_check("log.cov", "spec.cov", count, true);
    const bool lenient = covlog_fuzz::reference_check("log.cov", "spec.cov", count, false);
    FUZZ_CHECK(!strict || lenient, "the reference checker is stricter without its NaN test");

    std::string err = with_stderr_captured([&] { cov_check("log.cov", "spec.cov", count); });
    expect_verdict("cov_check", "sat.cov", strict, err);
    std::remove("sat.cov");
    err = with_stderr_captured([&] { cov_check_(&count); });
    expect_verdict("cov_check_", "sat.cov", strict, err);
    err = with_stderr_captured([&] { cov_check_par("log.cov", "spec.cov", count, "fz"); });
    expect_verdict("cov_check_par", "sat_fz.cov", lenient, err);

    FUZZ_CHECK(read_file("log.cov") == log, "the checker changed the result log");
    FUZZ_CHECK(read_file("spec.cov") == spec, "the checker changed the specification file");
    return 0;
}
