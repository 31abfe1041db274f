/*
 * Names the eight built-in programs as family_variant and finds the directories of the programs
 * and of the shared library. The searches go out from the running executable's directory, and
 * failure shows as an empty string.
 */
#include "suite.h"

#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

std::vector<ProgramSpec> suite_programs(const std::string &bin_dir) {
    std::vector<ProgramSpec> programs;
    for (const char *family : {"curvelen", "sinquad"})
        for (const char *variant : {"ref", "a", "b", "c"}) {
            const std::string name = std::string(family) + "_" + variant;
            // The second field gets the whole name, curvelen_a and not a; only the ref variant is
            // marked as the reference.
            programs.push_back({family, name, (fs::path(bin_dir) / name).string(), std::string(variant) == "ref"});
        }
    return programs;
}

std::string executable_path() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// An unreadable link gives ".", so the searches then start from the current directory.
std::string executable_dir() {
    const std::string p = executable_path();
    return p.empty() ? std::string(".") : fs::path(p).parent_path().string();
}

namespace {

// The earlier directory wins when several hold the file.
std::string first_holding(const std::vector<fs::path> &dirs, const char *file) {
    std::error_code ec;
    for (const auto &d : dirs)
        if (fs::exists(d / file, ec)) return fs::weakly_canonical(d, ec).string();
    return "";
}

}  // namespace

// curvelen_ref stands for all the programs; the others are not looked for.
std::string default_bin_dir() {
    const fs::path here = executable_dir();
    return first_holding({here / ".." / ".." / "benchmarks", here / ".." / "libexec" / "covlog"}, "curvelen_ref");
}

std::string default_lib_dir() {
    const fs::path here = executable_dir();
    return first_holding({here / ".." / ".." / "runtime", here / ".." / "lib", here / ".." / "lib" / "x86_64-linux-gnu"},
                         "liblog.so");
}

}  // namespace covrun
