// The shared libraries an ELF executable asks the dynamic loader for
// (its DT_NEEDED entries), to tell how a program obtains the runtime.
#ifndef COVRUN_RUN_ELF_NEEDED_H
#define COVRUN_RUN_ELF_NEEDED_H

#include "base/outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// An Error if the bytes are not a 64-bit little-endian ELF file with a
// readable dynamic section; an empty list for a static executable.
Outcome<std::vector<std::string>> elf_needed(std::string_view bytes);

// The symbols an ELF file defines, from its symbol tables (.symtab and
// .dynsym); an empty list for a stripped file without exports.
Outcome<std::vector<std::string>> elf_defined_symbols(std::string_view bytes);

// "liblog.so" if the program loads the shared library, "compiled in" if it
// carries the runtime itself (defines its entry points, or, stripped, holds
// its messages), "none" for an ELF file that does neither, "unknown" for
// anything else.
std::string runtime_mode(const std::string &program_path);

}  // namespace covrun

#endif
