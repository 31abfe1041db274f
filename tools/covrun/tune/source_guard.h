// What a source tree held before the builds, so that a build that writes
// into it (rather than into its copy or its build directory) is noticed:
// every entry's status as the walk of source_tree.h finds it. Comparing
// again stats every entry, and reads only the directories that changed.
#ifndef COVRUN_TUNE_SOURCE_GUARD_H
#define COVRUN_TUNE_SOURCE_GUARD_H

#include "base/outcome.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace covrun {

class SourceGuard {
public:
    Status take(const std::string &root, const std::vector<std::string> &excluded);
    // The entries created, changed or removed since, each with what became
    // of it ("'a.o' (new)"), at most a few; empty when nothing did.
    std::vector<std::string> written();

private:
    std::string root_;
    std::vector<std::string> excluded_;
    std::map<std::string, std::string> status_;  // path: "mode size mtime ctime"
    std::mutex mu_;
};

}  // namespace covrun

#endif
