// Where the exports of every command go, and how their bytes get there:
// "-" is standard output (for one of them at most), any other path a file
// written whole, and a picture (the plots, drawn as SVG) is written in the
// format its name asks for: .svg as it is, .png and .pdf converted by
// rsvg-convert. A name that asks for another format is refused before
// anything runs, never written in the wrong one.
#ifndef COVRUN_EXPORT_OUTPUT_FILES_H
#define COVRUN_EXPORT_OUTPUT_FILES_H

#include "base/outcome.h"
#include "base/paths.h"

#include <span>
#include <string>
#include <vector>

namespace covrun {

enum class OutputKind {
    text,     // written as it is, whatever the name
    picture,  // SVG, converted to the format the name's extension gives
};

// One output option of a command and the code that writes it: the tables
// of exporters are made of these.
template <class Write>
struct OutputFormat {
    const char *option;  // "--json"
    const char *help;
    OutputKind kind;
    Write write;
};

struct OutputTarget {
    std::string option;  // "--json", for the messages
    std::string path;    // empty: not asked for
    OutputKind kind = OutputKind::text;
};

// Before anything runs: every file asked for can be written, at most one
// goes to standard output, and a picture's name gives a format that can be
// made; no two name one file, and none names one of the `inputs`. One
// message per problem, each naming its option and path.
Status check_output_targets(std::span<const OutputTarget> targets, const std::vector<NamedPath> &inputs = {});
bool to_standard_output(std::span<const OutputTarget> targets);

// The bytes (SVG for a picture) to the target: standard output, or the
// file, written whole or reported with the reason.
Status write_output(const OutputTarget &target, const std::string &bytes);

}  // namespace covrun

#endif
