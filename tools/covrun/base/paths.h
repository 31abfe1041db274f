// Where covrun will write, checked before anything runs, so that an
// experiment of hours never ends on a path that could not take its output.
#ifndef COVRUN_BASE_PATHS_H
#define COVRUN_BASE_PATHS_H

#include "base/outcome.h"

#include <optional>
#include <string>
#include <vector>

namespace covrun {

// "-": the output goes to standard output.
inline bool is_standard_output(const std::string &path) { return path == "-"; }

// A file can be written at `path`: its directory exists and is writable,
// and the path is not a directory itself. The Error's message is the reason.
Status check_output_file(const std::string &path);

// A file named on the command line and what it is there for, as a message
// names it: "--json 'r.json'", "the source 'a.c'".
struct NamedPath {
    std::string what;
    std::string path;
};

// No output is an input or another output, whatever path leads to it
// (symbolic links, hard links, "./x"): files that exist are compared by
// device and inode, others by the canonical path they would have. The
// Error names the first pair found; standard output ("-") is no file.
Status check_distinct_files(const std::vector<NamedPath> &outputs, const std::vector<NamedPath> &inputs);

// `path` is an existing directory in which files can be made.
Status check_directory(const std::string &path);

// The first executable `name` in the directories of PATH.
std::optional<std::string> find_on_path(const std::string &name);

}  // namespace covrun

#endif
