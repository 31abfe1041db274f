// A program built by its own build rather than by covrun: a command run
// through /bin/sh -c once per assignment, in a build directory of its own so
// that builds run side by side, leaving the program at a path it names; or
// a CMake project, configured and built per assignment, which is the same
// with a command covrun writes. The command and the program's path may name
// {config} (the configuration header), {build} (the build directory) and
// {src} (the source tree), which the command also finds in its environment
// as COVTUNE_CONFIG, COVTUNE_BUILD and COVTUNE_SRC. Such a build is known
// only by what it may read: every file of the source tree.
#ifndef COVRUN_TUNE_USER_BUILD_H
#define COVRUN_TUNE_USER_BUILD_H

#include "base/outcome.h"

#include <string>
#include <vector>

namespace covrun {

struct UserBuild {
    std::string command;             // {config}, {build} and {src} replaced per build
    std::string program;             // the same; relative to {build}
    std::string src;                 // absolute
    std::vector<std::string> files;  // the source tree's, absolute, in the key
    std::string ccache;              // ccache's directory of compiler names, put first on PATH; or empty
};

// As the command line gives it: --build and --program, or --cmake and
// --target (and --program, if not {build}/NAME); --src.
struct UserBuildOptions {
    std::string build, program, src, cmake, target;
};

// The build the options describe, with the files of its tree, never those
// under `excluded`; an Error for options that do not make one.
Outcome<UserBuild> user_build_of(const UserBuildOptions &o, const std::vector<std::string> &excluded);

std::string substituted(const std::string &text, const std::string &config, const std::string &build,
                        const std::string &src);

// The files of the tree under `src`: when it is a git work tree, those git
// tracks and the untracked ones it does not ignore; else every regular file.
// Never what lies under `excluded` (the cache, unless it holds `src`: an
// annotated copy kept there), in covrun's working directories
// (covrun.XXXXXX), in .git, or in a CMake build directory (one holding
// CMakeCache.txt).
Outcome<std::vector<std::string>> tree_files(const std::string &src, const std::vector<std::string> &excluded);

// The command --cmake DIR --target NAME stands for: DIR configured in
// {build} with the configuration header given to every C, C++ and Fortran
// compile (and ccache as the compilers' launcher when `ccache` is set),
// then NAME built.
std::string cmake_command(const std::string &cmake, const std::string &dir, const std::string &target,
                          const std::string &ccache);

// The directory of compiler names that run through ccache (Debian's
// /usr/lib/ccache), or empty when ccache is not installed.
std::string ccache_compilers();

}  // namespace covrun

#endif
