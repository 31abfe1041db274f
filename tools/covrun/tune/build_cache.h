// Builds of a tunable source, one per assignment and repetition override,
// kept in a cache directory under a key made of everything that goes into
// them: the compiler and its version, the command line, the contents of the
// source and of every file it includes, and the configuration header. What
// is in the cache is never compiled again, and neither is a source that the
// compiler refused, so that a repeated search compiles nothing.
#ifndef COVRUN_TUNE_BUILD_CACHE_H
#define COVRUN_TUNE_BUILD_CACHE_H

#include "base/outcome.h"
#include "tune/assignment.h"
#include "tune/toolchain.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// 16 hexadecimal digits of a 64-bit FNV-1a hash: names cache entries, whose
// full key is kept beside them and compared, and tells journals apart.
std::string digest_of(std::string_view bytes);

// $XDG_CACHE_HOME/covlog/tune, else ~/.cache/covlog/tune.
Outcome<std::string> default_cache_dir();

// The compiler (its path and what `--version` prints) and the contents of
// the files a build reads, as text: part of every cache key.
Outcome<std::string> build_inputs(const std::string &compiler, const std::vector<std::string> &files,
                                  const std::string &scratch_dir);

struct BuildRequest {
    Assignment assignment;
    std::optional<int> reps;  // COVTUNE_REPS, for screening
};

struct Build {
    std::string program;                 // the executable, when it built
    std::optional<std::string> failure;  // the compiler's message, or why it did not finish
    bool compiled = false;               // false: it came from the cache
    bool interrupted = false;
};

class BuildCache {
public:
    // `inputs` from build_inputs; `name` goes into the headers' comments.
    BuildCache(std::string dir, Toolchain toolchain, std::string source, std::string inputs,
               std::vector<Quantity> quantities, std::string name);

    Status prepare() const;  // the cache directory exists
    // Every build, the missing ones compiled `jobs` at a time.
    std::vector<Build> build_all(const std::vector<BuildRequest> &requests, int jobs, bool progress);

    std::size_t compilations() const { return compilations_; }
    std::size_t hits() const { return hits_; }
    const std::string &dir() const { return dir_; }

private:
    struct Entry {
        std::string key, path;
    };
    Entry entry_for(const BuildRequest &request) const;
    std::optional<Build> cached(const Entry &e) const;
    Build compile(const BuildRequest &request, const Entry &e);

    std::string dir_;
    Toolchain toolchain_;
    std::string source_, inputs_;
    std::vector<Quantity> quantities_;
    std::string name_;
    std::atomic<std::size_t> compilations_{0}, hits_{0};
};

}  // namespace covrun

#endif
