#include "values/check.h"

#include <cerrno>
#include <cstring>

namespace covrun {

Image image_of(const covlog::CheckEntry &entry) {
    Image image;
    std::memcpy(image.data(), entry.image, image.size());
    return image;
}

bool passes(const Image &logged, const Image &ideal, long double delta) {
    return covlog::judge_values(logged.data(), ideal.data(), delta, covlog::CheckRule::reject_nan_inf) ==
           covlog::EntryWhy::pass;
}

Error read_fault(const covlog::FileStatus &file, const std::string &role) {
    const std::string path = file.path ? file.path : "";
    switch (file.fault) {
    case covlog::ReadFault::none:
    case covlog::ReadFault::no_path:
        break;
    case covlog::ReadFault::cannot_open:
    case covlog::ReadFault::cannot_read:
        return Error(role + " '" + path + "': " + std::strerror(file.error ? file.error : EIO));
    case covlog::ReadFault::device:
        return Error(role + " '" + path + "': a device, not a file");
    case covlog::ReadFault::pipe:
        return Error(role + " '" + path + "': a pipe, not a file");
    case covlog::ReadFault::append_failed:
        return Error(role + " '" + path + "': the latest append to it failed");
    case covlog::ReadFault::no_buffer:
        return Error(role + " '" + path + "': " + std::strerror(ENOMEM));
    }
    return Error(role + ": no file name given");
}

Outcome<Image> newest_result(const std::string &log_path) {
    // Only the result log is read: no specification is needed to know what
    // the checker takes as entry 0.
    const covlog::CheckResult r = covlog::check_files(log_path.c_str(), nullptr, 1, covlog::CheckRule::reject_nan_inf);
    if (r.no_memory) return Error("no memory to read '" + log_path + "'");
    if (!r.log.ok()) return read_fault(r.log, "cannot read result log");
    if (!r.logged[0].set) return Error("'" + log_path + "' holds no result");
    return image_of(r.logged[0]);
}

}  // namespace covrun
