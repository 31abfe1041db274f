// The objects of a program's units, kept in the build cache's objects/
// folder so that an assignment recompiles only the units whose compile it
// changes. A unit's object is found by the text its compile reads: the
// compiler's versions, its command line, and the unit's preprocessed text
// with the build's own directory and the assignment's mark id taken out.
// Two assignments that give a unit the same text compile it to the same
// code; only the bytes of the mark (covtune-config:<id>) differ, and a
// reused object has them rewritten to the new assignment's id, then read
// back. Beside each object its entry lists what the preprocessor read,
// with each file's digest, and the object's digest: an entry whose files
// or object no longer hold those contents is compiled again, never used.
#ifndef COVRUN_TUNE_OBJECT_CACHE_H
#define COVRUN_TUNE_OBJECT_CACHE_H

#include "base/outcome.h"
#include "tune/file_digests.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace covrun {

// The preprocessed text as a key: `build_dir` replaced by a placeholder,
// and `id` too where it stands as the mark's id ("covtune-config:" "<id>").
// An id that the text holds anywhere else stays, so that such a unit is
// reused only for its own assignment.
std::string unit_text(std::string text, const std::string &build_dir, const std::string &id);

// `bytes` with every "covtune-config:<from>" made "covtune-config:<to>" (ids
// of one length); how many were rewritten.
std::size_t relabel_marks(std::string &bytes, const std::string &from, const std::string &to);

class ObjectCache {
public:
    // `dir`: the objects/ folder of the build cache, made on first use.
    ObjectCache(std::string dir, FileDigests &digests) : dir_(std::move(dir)), digests_(digests) {}

    // Writes to `dest` the object kept under `key`, with its marks naming
    // `id`; false when there is none that can be trusted.
    bool copy_out(const std::string &key, const std::string &dest, const std::string &id);
    // Keeps `object`, compiled with the mark `id`, having read `read`
    // ("SIZE DIGEST PATH" lines); `staging` is a fresh directory on the
    // cache's file system, renamed into place whole. Failing to keep it is
    // no fault: the unit is compiled again next time.
    void keep(const std::string &key, const std::string &object, const std::string &id,
              const std::vector<std::string> &read, const std::string &staging);

    // Builds side by side that need one unit compile it once: the first to
    // ask for a key compiles it (true) and releases it when it is kept or
    // has failed; the others wait for that (false), then copy it out.
    bool claim(const std::string &key);
    void release(const std::string &key);

private:
    std::string path_of(const std::string &key) const;

    std::string dir_;
    FileDigests &digests_;
    std::mutex mu_;
    std::condition_variable released_;
    std::set<std::string> compiling_;  // the keys' digests
};

}  // namespace covrun

#endif
