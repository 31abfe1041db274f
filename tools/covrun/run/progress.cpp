#include "run/progress.h"

#include "base/durations.h"

#include <fmt/format.h>

#include <cstdio>
#include <unistd.h>

namespace covrun {

Progress::Progress(std::size_t total, bool enabled, std::string title)
    : total_(total), enabled_(enabled && total > 0), tty_(::isatty(STDERR_FILENO) == 1), title_(std::move(title)) {}

void Progress::step(const std::string &what, int64_t kernel_ns) {
    ++done_;
    if (!enabled_) return;
    const std::string result = kernel_ns == kSkipped ? std::string("skipped")
                               : kernel_ns == kFailed ? std::string("FAILED")
                                                     : format_duration(double(kernel_ns));
    if (tty_) {
        constexpr std::size_t width = 30;
        const std::size_t filled = total_ ? done_ * width / total_ : width;
        std::fprintf(stderr, "\r\033[K%s [%s%s] %zu/%zu  %s: %s", title_.c_str(), std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done_, total_, what.c_str(), result.c_str());
        open_line_ = true;
    } else {
        std::fprintf(stderr, "covrun: %s %zu/%zu  %s: %s\n", title_.c_str(), done_, total_, what.c_str(),
                     result.c_str());
    }
    std::fflush(stderr);
}

void Progress::finish() {
    if (open_line_) std::fprintf(stderr, "\r\033[K");
    open_line_ = false;
}

}  // namespace covrun
