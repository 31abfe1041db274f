/*
 * Reads ELF images held in memory by walking their section headers, to list the libraries they
 * need and the symbols they define. Both walks fetch each structure through read_at and cut each
 * name at the end of its string table or of the bytes, so a truncated file ends in an Error.
 * runtime_mode asks the two in turn, and the first answer that fits decides.
 */
#include "run/elf_needed.h"

#include "base/files.h"

#include <cstring>
#include <elf.h>

namespace covrun {

namespace {

// Copies a T out of the bytes, or returns false if it would not fit. The offset is compared first
// because the subtraction is unsigned and would wrap. A 64-byte header at offset 10 of 70 bytes is
// refused, as only 60 remain. memcpy also allows offsets that are not aligned for T.
template <typename T>
bool read_at(std::string_view bytes, uint64_t offset, T &out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

}  // namespace

Outcome<std::vector<std::string>> elf_needed(std::string_view bytes) {
    const Error not_elf("not a 64-bit little-endian ELF file with a readable dynamic section");
    Elf64_Ehdr eh;
    if (!read_at(bytes, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return not_elf;
    // The loops below step through the headers by sizeof(Elf64_Shdr), so another entry size would
    // misplace them.
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return not_elf;
    std::vector<std::string> needed;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!read_at(bytes, eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), sh)) return not_elf;
        if (sh.sh_type != SHT_DYNAMIC) continue;
        Elf64_Shdr strtab;
        // sh_link of a dynamic section is the index of the section that holds its strings.
        if (!read_at(bytes, eh.e_shoff + uint64_t(sh.sh_link) * sizeof(Elf64_Shdr), strtab)) return not_elf;
        for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= sh.sh_size; off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            if (!read_at(bytes, sh.sh_offset + off, d)) return not_elf;
            // DT_NULL ends the dynamic array; what follows in the section is not an entry.
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag != DT_NEEDED) continue;
            const uint64_t at = strtab.sh_offset + d.d_un.d_val;
            if (d.d_un.d_val >= strtab.sh_size || at >= bytes.size()) return not_elf;
            // Without a closing NUL, find returns npos and the name runs up to the nearer of the
            // two limits.
            const std::string_view rest = bytes.substr(at, std::min<uint64_t>(strtab.sh_size - d.d_un.d_val,
                                                                              bytes.size() - at));
            needed.emplace_back(rest.substr(0, rest.find('\0')));
        }
    }
    return needed;
}

// Names come in table order, and one that stands in both symbol tables is listed twice.
Outcome<std::vector<std::string>> elf_defined_symbols(std::string_view bytes) {
    const Error not_elf("not a 64-bit little-endian ELF file with readable symbol tables");
    Elf64_Ehdr eh;
    if (!read_at(bytes, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_shentsize != sizeof(Elf64_Shdr))
        return not_elf;
    std::vector<std::string> names;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!read_at(bytes, eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), sh)) return not_elf;
        if (sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strtab;
        if (!read_at(bytes, eh.e_shoff + uint64_t(sh.sh_link) * sizeof(Elf64_Shdr), strtab)) return not_elf;
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            if (!read_at(bytes, sh.sh_offset + off, sym)) return not_elf;
            // An undefined section index marks a symbol the file only refers to, such as an
            // import; name offset 0 means no name.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
            const uint64_t at = strtab.sh_offset + sym.st_name;
            if (sym.st_name >= strtab.sh_size || at >= bytes.size()) return not_elf;
            const std::string_view rest =
                bytes.substr(at, std::min<uint64_t>(strtab.sh_size - sym.st_name, bytes.size() - at));
            names.emplace_back(rest.substr(0, rest.find('\0')));
        }
    }
    return names;
}

namespace {

// The library's entry points; any of them defined means the runtime is
// compiled in.
constexpr std::string_view kEntryPoints[] = {
    "cov_serialize", "cov_deserialize", "cov_log",       "cov_arr_log",   "cov_spec_log",     "cov_arr_spec_log",
    "cov_log_",      "cov_arr_log_",    "cov_spec_log_", "cov_arr_spec_log_", "cov_check",    "cov_check_par",
    "cov_check_",    "cov_rand",        "cov_rand_sp",   "current_time_ns",
};

}  // namespace

std::string runtime_mode(const std::string &program_path) {
    const auto bytes = read_file(program_path);
    if (!bytes) return "unknown";
    const auto needed = elf_needed(*bytes);
    if (!needed) return "unknown";
    // Checked before the symbols, so a program that loads the library is reported that way even if
    // it also defines an entry point.
    for (const auto &n : *needed)
        if (n == "liblog.so") return "liblog.so";
    const auto defined = elf_defined_symbols(*bytes);
    if (!defined) return "unknown";
    for (const auto &name : *defined)
        for (std::string_view entry : kEntryPoints)
            if (name == entry) return "compiled in";
    // A stripped program keeps no symbol table, but the runtime's messages stay.
    if (bytes->find("covlog: ") != std::string::npos) return "compiled in";
    return "none";
}

}  // namespace covrun
