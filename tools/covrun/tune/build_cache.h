// Builds of tunable sources, one per assignment and repetition override,
// kept in a cache directory. An entry is found by a key of everything known
// before the build: the compilers and their versions, the command lines,
// the contents of the sources, of the files the preprocessor says they
// include, of every file the flags name and of the libraries the link
// finds, and the configuration header. Beside it the entry lists what the
// build actually read, from the compiler's own dependency list, with each
// file's digest, and the program's digest: an entry whose files or program
// no longer hold those contents is built again, never used. What the
// compiler refused is cached too, so that a repeated search compiles
// nothing; a build that the machine failed (a full disk, a killed compiler)
// is not, and stops the search, as does a source or header that changes
// while the search goes on.
#ifndef COVRUN_TUNE_BUILD_CACHE_H
#define COVRUN_TUNE_BUILD_CACHE_H

#include "base/outcome.h"
#include "tune/assignment.h"
#include "tune/file_digests.h"
#include "tune/object_cache.h"
#include "tune/source_guard.h"
#include "tune/toolchain.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace covrun {

// 16 hexadecimal digits of a 64-bit FNV-1a hash: names cache entries, whose
// full key is kept beside them and compared, and tells journals apart.
std::string digest_of(std::string_view bytes);
// The same taken piece by piece: digest_step(digest_step(kDigestStart, a), b)
// is the hash of a then b.
inline constexpr uint64_t kDigestStart = 0xcbf29ce484222325ull;
uint64_t digest_step(uint64_t hash, std::string_view bytes);

// $XDG_CACHE_HOME/covlog/tune, else ~/.cache/covlog/tune.
Outcome<std::string> default_cache_dir();
// `given` when it is not empty, else the default.
Outcome<std::string> cache_dir_or_default(const std::string &given);

// Whether a compiler's message tells of a fault of the machine rather than
// of the source: no space, no memory, a killed process, an I/O error.
bool machine_failure(std::string_view message);

struct BuildRequest {
    Assignment assignment;
    std::optional<int> reps;  // COVTUNE_REPS, for screening
};

class JobSlots;

struct Build {
    std::string program;                 // the executable, when it built
    std::optional<std::string> failure;  // the compiler's message, or why it did not finish
    bool compiled = false;               // false: it came from the cache
    bool interrupted = false;
};

// What a caller that runs builds as they finish gives build_all: told of
// each build (from the cache at once, else when compiled; from any thread,
// one at a time), the slots its compiles share with its runs, and a flag
// that stops the compiles not yet started.
struct BuildHooks {
    std::function<void(std::size_t, const Build &)> built;
    JobSlots *slots = nullptr;
    const std::atomic<bool> *stop = nullptr;
};

class BuildCache {
public:
    // `name` goes into the headers' comments; the compilers run with
    // `scratch_dir` as their TMPDIR, so that an interrupted search leaves
    // none of their files behind.
    BuildCache(std::string dir, Toolchain toolchain, std::vector<Quantity> quantities, std::string name,
               std::string scratch_dir);

    // The cache directory exists and the fixed part of every key is taken:
    // `included` are the files the preprocessor named.
    Status prepare(const std::vector<std::string> &included);
    // A user's build whose C or C++ files use a quantity makes programs
    // that carry configuration marks (covtune.h): at least one is required.
    void expect_marks(bool expected) { expect_marks_ = expected; }
    // A digest of that fixed part and the command lines, one of the same
    // without the compilers' versions, one of the versions alone ("unknown"
    // when a compiler would not tell it), and one of the sources' contents
    // alone, for the journal.
    std::string identity() const;
    std::string setup_identity() const;
    std::string compilers_digest() const;
    std::string sources_digest() const { return sources_digest_; }
    // The compilers whose --version failed, with why: their builds are keyed
    // as of an unknown version.
    const std::vector<std::string> &unknown_versions() const { return unknown_versions_; }
    // Of a build of the user's own: those variables as its environment
    // holds them (covrun's flags after any inherited), unset as nothing.
    std::vector<std::pair<std::string, std::optional<std::string>>>
    build_environment(const std::vector<std::string> &names) const;

    // Every build, the missing ones compiled `jobs` at a time.
    std::vector<Build> build_all(const std::vector<BuildRequest> &requests, int jobs, bool progress,
                                 const BuildHooks &hooks = {});
    // Why the search cannot go on: a file changed while it ran, or the
    // machine failed a build. Once set, nothing more is built.
    std::optional<Error> fault() const;

    std::size_t compilations() const { return compilations_; }
    std::size_t hits() const { return hits_; }
    // Of the programs covrun compiles itself: the units compiled, and those
    // whose object came from an earlier build of the same text.
    std::size_t unit_compilations() const { return unit_compilations_; }
    std::size_t units_reused() const { return units_reused_; }
    const std::string &dir() const { return dir_; }

private:
    struct Entry {
        std::string key, path;
    };
    // What one build read, as "SIZE DIGEST PATH" lines, and its result.
    struct Made {
        std::optional<std::string> failure;
        bool machine = false;  // the failure is the machine's: not cached
        bool cached = true;    // false: a failure that the same key need not give again
        std::optional<std::string> stop;  // why nothing more may be built: the search stops
        std::vector<std::string> read;
        std::string program = "program";  // relative to the entry
        std::vector<std::string> kept;     // the other files kept beside it, relative to the entry
    };
    Entry entry_for(const BuildRequest &request) const;
    std::string header_for(const BuildRequest &request) const;
    std::string command_lines() const;
    std::optional<Build> cached(const Entry &e);
    Build compile(const BuildRequest &request, const Entry &e);
    Made make(const BuildRequest &request, const std::string &dir, const std::string &header_path);
    Made make_user(const BuildRequest &request, const std::string &dir, const std::string &header_path);
    std::optional<std::string> wrong_marks(const BuildRequest &request, const std::string &dir, const Made &m);
    // The environment of a user's build, beyond covrun's own (TMPDIR).
    std::vector<std::string> user_environment(const std::string &dir) const;
    Made checked(Made m, const std::vector<std::string> &read_paths);
    std::vector<std::string> environment() const;
    void set_fault(const Error &e);

    std::string dir_;
    Toolchain toolchain_;
    std::vector<Quantity> quantities_;
    std::string name_, scratch_;
    std::string fixed_;                  // the key's part that no assignment changes
    std::size_t versions_size_ = 0;      // its start: what the compilers said of their versions
    std::vector<std::string> unknown_versions_;
    std::string sources_digest_;
    std::vector<std::string> inputs_;    // the files behind it
    FileDigests digests_;
    ObjectCache objects_;
    bool unit_objects_ = false;
    SourceGuard guard_;  // a user's source tree, which no build may write
    bool expect_marks_ = false;
    std::mutex seen_mu_;
    std::map<std::string, std::string> seen_;  // a user's unmarked programs: digest, assignment
    mutable std::mutex fault_mu_;
    std::optional<Error> fault_;
    std::atomic<std::size_t> compilations_{0}, hits_{0}, unit_compilations_{0}, units_reused_{0};
};

}  // namespace covrun

#endif
