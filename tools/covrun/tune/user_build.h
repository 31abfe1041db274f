// A program built by its own build rather than by covrun: a command run
// through /bin/sh -c once per assignment, in a build directory of its own
// and on a private copy of the source tree, so that builds run side by side
// and none finds another's objects, leaving the program at a path it names;
// or a CMake project, configured and built per assignment, which is the
// same with a command covrun writes. The command and the program's path
// may name {config} (the configuration header), {build} (the build
// directory) and {src} (the copy of the source tree, or the --cmake
// directory), which the command also finds in its environment as
// COVTUNE_CONFIG, COVTUNE_BUILD and COVTUNE_SRC. Such a build is known by
// what it may read: every file of the source tree that is not a build
// product, and the environment variables that builds read.
#ifndef COVRUN_TUNE_USER_BUILD_H
#define COVRUN_TUNE_USER_BUILD_H

#include "base/outcome.h"

#include <string>
#include <vector>

namespace covrun {

// A build that has not finished after this long has hung (--build-timeout).
inline constexpr double kDefaultBuildTimeoutSeconds = 1800;

struct UserBuild {
    std::string command;             // {config}, {build} and {src} replaced per build, each one shell word
    std::string program;             // the same, replaced as they are; relative to {build}
    std::string src;                 // absolute
    bool copied = false;             // {src} is a private copy of src (--build), not src itself (--cmake)
    std::vector<std::string> files;  // the source tree's, absolute, in the key and in the copy
    std::vector<std::string> excluded;  // what covrun writes in the tree (the cache, outputs), never the build
    std::string ccache;              // ccache's directory of compiler names, put first on PATH; or empty
    std::vector<std::string> env_names;   // the environment variables the build reads, in the key
    std::vector<std::string> keep_files;  // globs of the files kept beside the program; empty: all
    double timeout_seconds = kDefaultBuildTimeoutSeconds;
};

// As the command line gives it: --build and --program, or --cmake and
// --target (and --program, if not {build}/NAME), with --cmake-arg; --src;
// --keep-files, --build-env, --build-timeout; the flags of each language.
struct UserBuildOptions {
    std::string build, program, src, cmake, target;
    std::vector<std::string> cmake_args, keep_files, build_env;
    double timeout_seconds = kDefaultBuildTimeoutSeconds;
    std::vector<std::string> cflags, cxxflags, fflags;  // words
};

// The build the options describe, with the files of its tree, never those
// under `excluded`; an Error for options that do not make one.
Outcome<UserBuild> user_build_of(const UserBuildOptions &o, const std::vector<std::string> &excluded);

// The environment variables every user build's key holds, before those of
// --build-env.
const std::vector<std::string> &keyed_environment();

// {config}, {build} and {src} replaced by the paths as they are.
std::string substituted(const std::string &text, const std::string &config, const std::string &build,
                        const std::string &src);
// The same in a shell command: each path one word wherever it stands, bare,
// in single or in double quotes, whatever it holds (spaces, $(...), quotes).
std::string shell_substituted(const std::string &command, const std::string &config, const std::string &build,
                              const std::string &src);

// The command --cmake DIR --target NAME stands for: DIR configured in
// {build} as a Release build (unless `args` give CMAKE_BUILD_TYPE) with
// `args`, the configuration header and the flags given to every C, C++
// and Fortran compile (and ccache as the compilers' launcher when `ccache`
// is set), then NAME built.
std::string cmake_command(const std::string &cmake, const std::string &dir, const std::string &target,
                          const std::string &ccache, const UserBuildOptions &o);

// The directory of compiler names that run through ccache (Debian's
// /usr/lib/ccache), or empty when ccache is not installed.
std::string ccache_compilers();

}  // namespace covrun

#endif
