// The make rule a compiler writes with -MD -MF: the files it read to make
// its output, as the compiler names them (relative to the directory it ran
// in, or absolute), each once, in the order given.
#ifndef COVRUN_TUNE_DEPFILE_H
#define COVRUN_TUNE_DEPFILE_H

#include <string>
#include <string_view>
#include <vector>

namespace covrun {

std::vector<std::string> depfile_prerequisites(std::string_view rule);

}  // namespace covrun

#endif
