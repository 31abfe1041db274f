// Independent tasks on a few threads at a time, each taking the next index,
// until all are done or covrun is interrupted.
#ifndef COVRUN_RUN_TASK_POOL_H
#define COVRUN_RUN_TASK_POOL_H

#include "run/process.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace covrun {

// Runs `count` tasks on up to `jobs` threads, in order of index when jobs is 1.
template <typename Task>
void run_tasks(std::size_t count, int jobs, Task task) {
    if (jobs <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count && !interrupted(); ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const std::size_t n = std::min<std::size_t>(std::size_t(jobs), count);
    for (std::size_t w = 0; w < n; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < count && !interrupted();) task(i);
        });
    for (auto &t : workers) t.join();
}

}  // namespace covrun

#endif
