/*
 * Identifies file contents by size and digest, reading a file again when its stat fields moved.
 * unchanged() goes through current() and compares the result with the first digest stored for that
 * path; both maps are guarded by one mutex, which is not held while a file is read.
 */
#include "tune/file_digests.h"

#include "base/files.h"
#include "tune/build_cache.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace covrun {

namespace {

// Larger than any source, object or library a build reads.
constexpr std::size_t kDigestLimit = std::size_t(4) << 30;

// The change time is included because a rewrite that puts size and modification time back still
// moves it.
Outcome<std::string> status_of(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error(std::strerror(errno));
    return fmt::format("{} {} {} {}.{} {}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

Outcome<std::string> FileDigests::current(const std::string &path) {
    const auto status = status_of(path);
    if (!status) return status.error().within(fmt::format("cannot read '{}'", path));
    {
        std::lock_guard lock(mu_);
        if (const auto it = known_.find(path); it != known_.end() && it->second.status == *status)
            return it->second.digest;
    }
    // Never a pipe or a device, which may not end.
    const auto bytes = read_regular_file(path, kDigestLimit);
    if (!bytes) return bytes.error().within(fmt::format("cannot read '{}'", path));
    std::string digest = fmt::format("{} {}", bytes->size(), digest_of(*bytes));
    // Taken again next time if the file changed while it was read.
    const auto after = status_of(path);
    std::lock_guard lock(mu_);
    known_[path] = {after && *after == *status ? *status : std::string(), digest};
    return digest;
}

Outcome<std::string> FileDigests::unchanged(const std::string &path) {
    auto digest = current(path);
    if (!digest) return digest;
    std::lock_guard lock(mu_);
    // emplace leaves an existing entry alone, so the first digest stays the measure and later
    // calls keep failing until the file holds those contents again. current() has released the
    // mutex by now; one thread must not lock a std::mutex twice.
    const auto [it, first] = first_.emplace(path, *digest);
    if (!first && it->second != *digest)
        return Error(fmt::format("'{}' changed while the search went on: the builds made before and after it "
                                 "would not belong together; nothing built from it was cached, run the search again",
                                 path));
    return digest;
}

}  // namespace covrun
