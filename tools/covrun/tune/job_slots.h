// The --jobs of a screening shared by its builds and its runs, so that
// together they keep that many processes going and never more: a build
// takes one slot while it compiles, a wave of runs as many as it has runs
// (at least one, at most what is free). Runs come first: while a wave
// waits for a slot, no build takes one, so that finished builds are run
// rather than piled up behind the next builds.
#ifndef COVRUN_TUNE_JOB_SLOTS_H
#define COVRUN_TUNE_JOB_SLOTS_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace covrun {

class JobSlots {
public:
    explicit JobSlots(std::size_t slots) : free_(std::max<std::size_t>(slots, 1)) {}

    void take_for_build() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return free_ > 0 && runs_waiting_ == 0; });
        --free_;
    }
    // Between 1 and `wanted` (at least 1) slots, as soon as one is free.
    std::size_t take_for_runs(std::size_t wanted) {
        std::unique_lock lock(mu_);
        ++runs_waiting_;
        changed_.wait(lock, [&] { return free_ > 0; });
        --runs_waiting_;
        const std::size_t taken = std::min(free_, std::max<std::size_t>(wanted, 1));
        free_ -= taken;
        return taken;
    }
    void give(std::size_t n) {
        {
            std::lock_guard lock(mu_);
            free_ += n;
        }
        changed_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::size_t free_;
    std::size_t runs_waiting_ = 0;
};

}  // namespace covrun

#endif
