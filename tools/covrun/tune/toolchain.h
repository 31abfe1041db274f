// How a tunable source is compiled: the language by the file's extension,
// the compiler, the flags the library's discipline needs (SSE2 arithmetic,
// nothing fused, no fast-math) before the caller's own, the include
// directories of covtune.h and covlog.h, and liblog; and where the built-in
// families' sources are, in a build tree or an installation.
#ifndef COVRUN_TUNE_TOOLCHAIN_H
#define COVRUN_TUNE_TOOLCHAIN_H

#include "base/outcome.h"

#include <optional>
#include <string>
#include <vector>

namespace covrun {

enum class Language { c, cxx, fortran };

// .c; .cc, .cpp, .cxx, .C; .f90, .F90, .f, .F (Fortran, always preprocessed).
Outcome<Language> language_of(const std::string &path);
const char *language_name(Language language);

struct Toolchain {
    std::string compiler;  // a path, found on PATH
    Language language = Language::c;
    bool family = false;   // a built-in family: the flags of the benchmark programs
    std::vector<std::string> include_dirs;
    std::vector<std::string> cflags, ldflags;  // the caller's, after covrun's own
    std::string lib_dir;                       // where liblog is
};

// Preprocesses with COVTUNE_LIST, for the quantities and the included files.
std::vector<std::string> listing_args(const Toolchain &t, const std::string &source);
// Compiles and links `source` with the configuration header `header` into
// `output`; `reps` sets COVTUNE_REPS; Fortran module files go to `scratch_dir`.
std::vector<std::string> build_args(const Toolchain &t, const std::string &source, const std::string &header,
                                    const std::string &output, std::optional<int> reps, const std::string &scratch_dir);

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
