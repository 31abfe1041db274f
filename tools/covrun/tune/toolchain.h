// How tunable sources are compiled, each alone, and linked together: the
// language by each file's extension, its compiler, the flags the library's
// discipline needs (SSE2 arithmetic, nothing fused, no fast-math) before the
// caller's own, the include directories of covtune.h and covlog.h, and
// liblog; and where the built-in families' sources are, in a build tree or
// an installation.
#ifndef COVRUN_TUNE_TOOLCHAIN_H
#define COVRUN_TUNE_TOOLCHAIN_H

#include "base/outcome.h"
#include "tune/user_build.h"

#include <optional>
#include <string>
#include <vector>

namespace covrun {

enum class Language { c, cxx, fortran };

// .c; .cc, .cpp, .cxx, .C; .f90, .F90, .f, .F (Fortran, always preprocessed).
Outcome<Language> language_of(const std::string &path);
const char *language_name(Language language);
// The language of a source that language_of has accepted.
Language source_language(const std::string &path);

struct Toolchain {
    std::vector<std::string> sources;  // absolute, compiled one by one and linked together
    std::string cc, cxx, fc;           // paths, found on PATH: those of the sources' languages
    bool family = false;               // a built-in family: the flags of the benchmark programs
    std::vector<std::string> include_dirs;
    std::vector<std::string> cflags, ldflags;  // the caller's, after covrun's own
    std::vector<std::string> cxxflags, fflags;  // the caller's for C++ and Fortran alone, after cflags
    std::string lib_dir;                       // where liblog is
    // The program's own build, when it has one; the sources are then those
    // of its tree, preprocessed for the listing only.
    std::optional<UserBuild> user;
};

// Finds on PATH the compiler of each language among the sources (`cc`,
// `cxx`, `fc`, as --cc, --cxx and --fc name them).
Status find_compilers(Toolchain &t, const std::string &cc, const std::string &cxx, const std::string &fc);
// The compiler of a language; empty when none was found for it.
const std::string &compiler_of(const Toolchain &t, Language language);
// The sources' languages, each once.
std::vector<Language> languages_of(const Toolchain &t);

// Preprocesses `source` with COVTUNE_LIST, for the quantities and the
// included files.
std::vector<std::string> listing_args(const Toolchain &t, const std::string &source);
// Compiles `source` alone into `object` with the configuration header
// `header`, the files it read listed in the make rule `depfile`; `reps` sets
// COVTUNE_REPS; Fortran module files go to `scratch_dir`.
std::vector<std::string> compile_args(const Toolchain &t, const std::string &source, const std::string &header,
                                      const std::string &object, const std::string &depfile, std::optional<int> reps,
                                      const std::string &scratch_dir);

// The same compile's preprocessing alone, into `output`, with the same
// make rule: the text a cached object of a unit is found by.
std::vector<std::string> preprocess_args(const Toolchain &t, const std::string &source, const std::string &header,
                                         const std::string &output, const std::string &depfile, std::optional<int> reps);

// Links the objects into `output`: with the Fortran compiler when a source
// is Fortran, else the C++ one when one is C++, else the C compiler. The
// objects that --ldflags names come after the sources' objects, the rest of
// --ldflags after them and before liblog, so that whatever order they are
// given in, an object or archive named there may use the archives and
// libraries named there and liblog.
struct LinkCommand {
    std::string driver;
    std::vector<std::string> args;
};
LinkCommand link_command(const Toolchain &t, const std::vector<std::string> &objects, const std::string &output);

// A program name looked up on PATH as a shell would (a name with a slash is
// taken as it is), made absolute.
Outcome<std::string> find_program(const std::string &name);

// Words separated by white space, as --cflags and --ldflags are given.
std::vector<std::string> split_flags(const std::string &text);

struct TuneTree {
    std::string family_dir;                     // <family>.cpp and <family>.landmarks
    std::vector<std::string> family_includes;   // what the family sources include
    std::vector<std::string> program_includes;  // covtune.h, covtune.fh and covlog.h, for a user's program
};

// Beside covrun: the source tree it was built from when it runs from its
// build tree, else ../share/covlog/tune and ../include of the installation.
Outcome<TuneTree> find_tune_tree();

}  // namespace covrun

#endif
