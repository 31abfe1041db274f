// The digests of the files that builds read, each taken again only when the
// file's status (device, inode, size, modification and change times) has
// changed, and the digest each file had when this search first read it, so
// that a file that changes while the search goes on is noticed rather than
// cached under the key of its earlier contents. Safe to use from several
// threads.
#ifndef COVRUN_TUNE_FILE_DIGESTS_H
#define COVRUN_TUNE_FILE_DIGESTS_H

#include "base/outcome.h"

#include <map>
#include <mutex>
#include <string>

namespace covrun {

class FileDigests {
public:
    // "SIZE DIGEST" of what the file holds now.
    Outcome<std::string> current(const std::string &path);
    // The same, and an Error naming the file when it held something else
    // the first time this search read it.
    Outcome<std::string> unchanged(const std::string &path);

private:
    struct Known {
        std::string status, digest;
    };
    std::mutex mu_;
    std::map<std::string, Known> known_;
    std::map<std::string, std::string> first_;
};

}  // namespace covrun

#endif
