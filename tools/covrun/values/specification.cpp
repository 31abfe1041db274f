/*
 * Formats a specification in memory or appends it to a file through covlog, and turns a failed
 * append into one message: the cause first, then what became of the bytes already written.
 */
#include "values/specification.h"

#include "spec_writer.h"

#include <cerrno>
#include <cstring>

namespace covrun {

std::string specification_bytes(const Specification &spec) {
    std::string bytes(covlog::specification_size(spec.ideal.size()), '\0');
    // The buffer starts at the size the library asks for and is cut to the length it returns.
    bytes.resize(covlog::format_specification(spec.ideal.data(), spec.ideal.size(), spec.delta, bytes.data()));
    return bytes;
}

Status append_specification(const std::string &path, const Specification &spec) {
    using Failure = covlog::AppendStatus::Failure;
    using Residue = covlog::AppendStatus::Residue;
    const covlog::AppendStatus s =
        covlog::append_specification(path.c_str(), spec.ideal.data(), spec.ideal.size(), spec.delta);
    if (s.ok()) return done();
    // A failure that carries no error number is reported as EIO, since strerror(0) would describe
    // success.
    std::string why = s.failure == Failure::interleaved ? "another writer appended inside the specification"
                                                        : std::strerror(s.error ? s.error : EIO);
    if (s.residue == Residue::neutralised)
        why += " (another writer appended behind it; its bytes stay, rewritten as header lines)";
    else if (s.residue == Residue::stays)
        why += " (and the file could not be cut back)";
    return Error(why);
}

}  // namespace covrun
