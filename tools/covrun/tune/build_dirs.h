// The directories in the build cache where entries are built before they
// are renamed into place: .building-<pid>-XXXXXX, each holding a file
// `lock` that its search keeps locked (flock) while it builds there, so
// that a later search can tell the directories of searches that are gone
// (killed, or on a machine that lost power) from those of searches at work.
#ifndef COVRUN_TUNE_BUILD_DIRS_H
#define COVRUN_TUNE_BUILD_DIRS_H

#include "base/outcome.h"

#include <string>

namespace covrun {

// A directory of this process's, locked until it is destroyed; the caller
// renames or removes the directory before that.
class BuildDir {
public:
    static Outcome<BuildDir> make(const std::string &cache_dir);
    BuildDir(BuildDir &&other) noexcept;
    BuildDir &operator=(BuildDir &&) = delete;
    ~BuildDir();
    const std::string &path() const { return path_; }
    // Before the directory is renamed: the lock file goes (the lock stays
    // held until destruction, on the unlinked file).
    void unlink_lock();

private:
    BuildDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

// Removes the build directories of the cache that are plainly abandoned:
// named for a process that no longer exists here, holding a lock file that
// nobody holds, and untouched for longer than any search takes between
// making one and locking it. Anything in doubt stays (a directory without
// a lock file, of a live process, or recent). The number removed.
std::size_t remove_abandoned_build_dirs(const std::string &cache_dir);

}  // namespace covrun

#endif
