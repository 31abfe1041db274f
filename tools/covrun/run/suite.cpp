/*
 * Lists the built-in programs from the generated table kPrograms and finds their directory and
 * that of the shared library. The two default directories are looked for relative to the running
 * executable, so a tree can be moved as a whole.
 */
#include "run/suite.h"

#include "suite_programs.h"

#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

std::vector<ProgramSpec> suite_programs(const std::string &bin_dir) {
    std::vector<ProgramSpec> programs;
    // The program's name, not its `variant`, becomes the spec's variant. Going through string_view
    // compares the characters of the names rather than their addresses.
    for (const auto &p : covlog::suite::kPrograms)
        programs.push_back(
            {p.family, p.name, (fs::path(bin_dir) / p.name).string(), std::string_view(p.name) == p.reference});
    return programs;
}

std::vector<std::string> suite_lines() {
    std::vector<std::string> lines;
    for (const auto &p : covlog::suite::kPrograms)
        lines.push_back(std::string(p.family) + " " + p.variant + " " + p.name + " " +
                        (p.runtime == covlog::suite::Runtime::shared ? "shared" : "compiled-in"));
    return lines;
}

std::string linked_as(const std::string &runtime_mode) {
    return runtime_mode == "liblog.so" ? "shared" : runtime_mode == "compiled in" ? "compiled-in" : runtime_mode;
}

Outcome<std::string> executable_path() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("cannot tell where covrun is: " + ec.message());
    return p.string();
}

namespace {

fs::path executable_dir() {
    // If the link cannot be read, the search starts from the current directory instead of failing
    // here.
    const auto p = executable_path();
    return p ? fs::path(*p).parent_path() : fs::path(".");
}

// The first directory that holds the file wins. One that cannot be examined counts as not holding
// it, and the search goes on.
Outcome<std::string> first_holding(const std::vector<fs::path> &dirs, const char *file) {
    std::error_code ec;
    for (const auto &d : dirs)
        if (fs::exists(d / file, ec)) return fs::weakly_canonical(d, ec).string();
    return Error(std::string("no directory beside covrun holds ") + file);
}

}  // namespace

Outcome<std::string> default_bin_dir() {
    // The first program of the suite stands for the rest. From /opt/bin the second candidate comes
    // out as /opt/libexec/covlog.
    const fs::path here = executable_dir();
    return first_holding({here / ".." / ".." / "benchmarks", here / ".." / "libexec" / "covlog"},
                         covlog::suite::kPrograms[0].name);
}

Outcome<std::string> default_lib_dir() {
    const fs::path here = executable_dir();
    return first_holding({here / ".." / ".." / "runtime", here / ".." / "lib", here / ".." / "lib" / "x86_64-linux-gnu"},
                         "liblog.so");
}

}  // namespace covrun
