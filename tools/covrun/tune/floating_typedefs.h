// The floating-point typedefs of a preprocessed C or C++ source, for a
// quantity whose default is written with a typedef's name
// (COVTUNE_T(dt, Real_t), as covrun annotate writes a declaration spelled
// with a typedef): `typedef double Real_t;` and `using real = float;`,
// followed through typedefs of typedefs, read from the code text (comments
// and literals blanked) that the preprocessor gives with the program's own
// flags, so that a typedef chosen by a macro is the one the build sees.
#ifndef COVRUN_TUNE_FLOATING_TYPEDEFS_H
#define COVRUN_TUNE_FLOATING_TYPEDEFS_H

#include <optional>
#include <string>
#include <string_view>

namespace covrun {

struct TypedefDefault {
    std::optional<std::string> type;  // "float", "double" or "long double"
    std::string problem;              // why not, when no type: not declared, or declared twice differently
};

// The floating-point type that `name` stands for in `code`.
TypedefDefault floating_typedef(std::string_view code, const std::string &name);

}  // namespace covrun

#endif
