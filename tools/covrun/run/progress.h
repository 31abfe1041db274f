// Progress on standard error while runs go on: a bar that redraws itself on
// a terminal, one plain line per finished run otherwise.
#ifndef COVRUN_PROGRESS_H
#define COVRUN_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace covrun {

class Progress {
public:
    Progress(std::size_t total, bool enabled, std::string title);
    static constexpr int64_t kFailed = INT64_MIN, kSkipped = INT64_MIN + 1;
    // One run finished (kernel_ns is its time, or kFailed), or was skipped.
    void step(const std::string &what, int64_t kernel_ns);
    void finish();

private:
    std::size_t total_, done_ = 0;
    bool enabled_, tty_, open_line_ = false;
    std::string title_;
};

}  // namespace covrun

#endif
