// Progress on standard error while runs go on. On a terminal that takes
// escape codes, one line that redraws itself: a bar, the count, the time
// left and the latest run, cut to the terminal's width. Anywhere else (a
// file, a pipe, TERM=dumb or unset) plain lines, one per finished run,
// with no escape code or carriage return, so that a log reads cleanly.
#ifndef COVRUN_RUN_PROGRESS_H
#define COVRUN_RUN_PROGRESS_H

#include "run/results.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace covrun {

struct ProgressStyle {
    bool redraw = false;     // one line rewritten in place
    std::size_t width = 0;   // columns a line may fill; 0: no limit
};

// The style for a stream: redraw only on a terminal whose TERM is set and
// not "dumb" (NO_COLOR is about colour, which covrun never writes); lines
// cut to the terminal's width when `fd` is a terminal.
ProgressStyle progress_style(int fd);

// A job made of many batches, such as a search: what all its batches have
// done and what is known to come, shown at the head of every batch's line,
// so that a long search never reads as its latest batch. One at a time.
struct JobTally {
    std::string phase;                  // "delta debugging"
    std::size_t total = 0;              // the job's whole size; 0: it decides as it goes
    std::uint64_t bound = 0;            // the most steps it can take in all, by its own bound; 0: none known
    std::atomic<std::size_t> known{0};  // steps asked for so far
    std::atomic<std::size_t> done{0};   // of them, finished
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // The last estimate, so that it does not grow while nothing new is asked.
    mutable std::optional<double> left, left_at;
    mutable std::size_t left_known = 0;
};

// The job that progress lines belong to, for the scope's lifetime.
class JobScope {
public:
    explicit JobScope(JobTally &tally);
    ~JobScope();
    JobScope(const JobScope &) = delete;
    JobScope &operator=(const JobScope &) = delete;
};
JobTally *current_job();

// "delta debugging: 14 of 32 evaluations asked for so far, 1 min 05 s in,
// at most 1 204 more by its bound, about 3 s left for those asked (an
// estimate)"; "exhaustive search: 22 of 2187 evaluations, 22 s in, about
// 4 min 10 s left (an estimate)". The estimate is the finished steps' pace
// over those left; while no step is asked for beyond those it covers, it
// only falls, with the time that passes.
std::string job_line(const JobTally &job, double elapsed_seconds);
// "12 s", "2 min 05 s", "1 h 10 min".
std::string format_elapsed(double seconds);

class Progress {
public:
    Progress(std::size_t total, bool enabled, std::string title);
    // The same on any stream in a chosen style, for the tests.
    Progress(std::size_t total, bool enabled, std::string title, ProgressStyle style, std::FILE *out);
    static constexpr int64_t kFailed = INT64_MIN, kSkipped = INT64_MIN + 1, kInterrupted = INT64_MIN + 2,
                             kNotRun = INT64_MIN + 3;
    // One run finished (kernel_ns is its time, or kFailed), was stopped by
    // an interruption, was skipped or, covrun being interrupted, not run.
    void step(const std::string &what, int64_t kernel_ns);
    void finish();

private:
    std::size_t total_, done_ = 0;
    bool enabled_, open_line_ = false;
    std::string title_;
    ProgressStyle style_;
    std::FILE *out_;
    bool style_from_terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// What a step shows: its time, "FAILED", "interrupted", "skipped", "not run".
std::string step_result(int64_t kernel_ns);
// A run's step: its kernel time, kFailed, or kInterrupted when covrun's
// interruption stopped it.
int64_t step_of(const RunRecord &r);

// Seconds left if the remaining steps take as long as the finished ones
// did on average; nothing before the first step or after the last.
std::optional<double> time_left(double elapsed_seconds, std::size_t done, std::size_t total);
// "about 3 s left", "about 2 min 05 s left", "about 1 h 10 min left".
std::string format_time_left(double seconds);

// At most the first `width` columns of a line (one per code point), cut at a
// space, never inside a word nor between a number and its unit ("1.19 s");
// a first word longer than that is cut where the width ends.
std::string cut_to_width(const std::string &line, std::size_t width);

}  // namespace covrun

#endif
