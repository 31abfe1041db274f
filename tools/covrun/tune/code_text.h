// The code of a preprocessed source without what is not code: comments,
// string and character literals, and the preprocessor's line markers are
// blanked, so that a marker named in a comment or held in a string is never
// read as a use. Every byte keeps its place and every line feed stays, so
// offsets and line numbers are those of the text given.
#ifndef COVRUN_TUNE_CODE_TEXT_H
#define COVRUN_TUNE_CODE_TEXT_H

#include <string>
#include <string_view>

namespace covrun {

enum class SourceForm {
    c_family,       // C and C++: // and /* */ comments; "...", '...' and raw string literals
    fortran_free,   // ! comments; '...' and "..." literals
    fortran_fixed,  // the same, and whole comment lines: C, c, * or ! in column 1
};

// The form of a source by its file name: .f and .F are fixed-form Fortran.
SourceForm source_form(std::string_view path, bool fortran);

std::string code_only(std::string_view text, SourceForm form);

}  // namespace covrun

#endif
