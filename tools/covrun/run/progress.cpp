/*
 * Formats and writes the progress shown while runs finish, and estimates the time left from the
 * pace so far. Progress::step counts a run, builds its line, and either redraws one terminal line
 * or prints a new one; finish wipes the redrawn line. While a JobScope is alive, step finds its
 * tally through a file-wide pointer and puts job_line's text first, in place of the batch's own
 * estimate. Nothing here locks, so step calls on one Progress, and job_line calls on one tally,
 * must not overlap.
 */
#include "run/progress.h"

#include "base/durations.h"
#include "base/text_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace covrun {

ProgressStyle progress_style(int fd) {
    ProgressStyle style;
    if (::isatty(fd) != 1) return style;
    style.width = output_width(fd);
    // covrun writes no colour, so NO_COLOR leaves the redrawing line alone.
    const char *term = std::getenv("TERM");
    // A dumb terminal still keeps the width set above, so its plain lines are cut to fit.
    style.redraw = term && *term && std::strcmp(term, "dumb") != 0;
    return style;
}

std::string step_result(int64_t kernel_ns) {
    // The markers share int64_t with real times; they sit at the very bottom of its range, where
    // no measured duration falls.
    switch (kernel_ns) {
    case Progress::kFailed: return "FAILED";
    case Progress::kSkipped: return "skipped";
    case Progress::kInterrupted: return "interrupted";
    case Progress::kNotRun: return "not run";
    default: return format_duration(double(kernel_ns));
    }
}

int64_t step_of(const RunRecord &r) {
    return r.ok() ? r.kernel_ns : r.interrupted() ? Progress::kInterrupted : Progress::kFailed;
}

std::optional<double> time_left(double elapsed_seconds, std::size_t done, std::size_t total) {
    // The first tests prevent a division by zero and an unsigned wrap in total - done; the negated
    // one turns away NaN as well as negative times. With 4 of 10 steps done in 8 s, the result is
    // 8 / 4 * 6 = 12 s.
    if (done == 0 || done >= total || !(elapsed_seconds >= 0)) return std::nullopt;
    return elapsed_seconds / double(done) * double(total - done);
}

std::string format_time_left(double seconds) {
    // Rounding up before choosing the unit turns 59.2 s into 60, shown as "about 1 min 00 s left".
    const long s = std::lround(std::ceil(seconds));
    if (s < 60) return fmt::format("about {} s left", std::max(s, 1L));
    if (s < 3600) return fmt::format("about {} min {:02} s left", s / 60, s % 60);
    return fmt::format("about {} h {:02} min left", s / 3600, (s % 3600) / 60);
}

std::string cut_to_width(const std::string &line, std::size_t width) {
    std::size_t columns = 0, end = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        // UTF-8 continuation bytes take no column, so `end` can only land on the first byte of a
        // code point and the cut never splits one.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (columns == width) {
            end = i;
            break;
        }
        ++columns;
    }
    if (end == line.size()) return line;
    // A space where the line may break: not the one between "1.19" and "s".
    auto breaks_at = [&](std::size_t i) {
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        const bool number_unit = i > 0 && std::isdigit(static_cast<unsigned char>(line[i - 1])) &&
                                 (std::isalpha(next) || next >= 0x80);  // "1.19 s", "12 µs"
        return line[i] == ' ' && !number_unit;
    };
    // The search starts at `end` itself, the first byte that does not fit: if that is a space, the
    // word before it fits exactly and is kept. "took 1.19 s" at width 10 skips the space before
    // "s" and is cut to "took".
    std::size_t cut = end;
    while (cut > 0 && !breaks_at(cut)) --cut;
    if (cut == 0) return line.substr(0, end);
    while (cut > 0 && line[cut - 1] == ' ') --cut;
    return line.substr(0, cut);
}

namespace {
std::atomic<JobTally *> job_in_progress{nullptr};
}

// The tally is borrowed and must outlive the scope. Scopes do not nest: the end of an inner one
// leaves no job set, rather than the outer one.
JobScope::JobScope(JobTally &tally) { job_in_progress = &tally; }
JobScope::~JobScope() { job_in_progress = nullptr; }
JobTally *current_job() { return job_in_progress; }

std::string format_elapsed(double seconds) {
    // Elapsed time rounds down where time left rounds up: 65.9 s reads "1 min 05 s".
    const long s = std::max(0L, std::lround(std::floor(seconds)));
    if (s < 60) return fmt::format("{} s", s);
    if (s < 3600) return fmt::format("{} min {:02} s", s / 60, s % 60);
    return fmt::format("{} h {:02} min", s / 3600, (s % 3600) / 60);
}

std::string job_line(const JobTally &job, double elapsed_seconds) {
    // For a job of fixed size the total counts as known from the start, even before all its steps
    // are asked for.
    const std::size_t done = job.done, known = std::max<std::size_t>(job.known, job.total);
    std::string line = job.total ? fmt::format("{}: {} of {} evaluations", job.phase, done, known)
                                 : fmt::format("{}: {} of {} evaluations asked for so far", job.phase, done, known);
    line += fmt::format(", {} in", format_elapsed(elapsed_seconds));
    // The comparison also keeps the unsigned subtraction from wrapping when more was asked for
    // than the bound.
    if (!job.total && job.bound > known)
        line += fmt::format(", at most {} more by its bound", job.bound - known);
    // Suppose 10 s were left at 20 s elapsed. At 24 s, with `known` unchanged, a fresh estimate of
    // 9 s gives way to 10 - 4 = 6 s, while one of 5 s would stand. Once `known` changes, the fresh
    // figure is taken even if it is larger.
    auto left = time_left(elapsed_seconds, done, known);
    // Nothing new asked for: what is left can only have shrunk.
    if (left && job.left && job.left_at && job.left_known == known)
        left = std::min(*left, std::max(0.0, *job.left - (elapsed_seconds - *job.left_at)));
    job.left = left;
    job.left_at = elapsed_seconds;
    job.left_known = known;
    if (left) line += fmt::format(", {}{} (an estimate)", format_time_left(*left), job.total ? "" : " for those asked");
    return line;
}

Progress::Progress(std::size_t total, bool enabled, std::string title)
    : Progress(total, enabled, std::move(title), progress_style(STDERR_FILENO), stderr) {
    // Set in the body because the constructor delegated to has just made it false; it lets step
    // follow a resized terminal.
    style_from_terminal_ = true;
}

// An empty batch is disabled here, which keeps step from dividing by a total_ of zero.
Progress::Progress(std::size_t total, bool enabled, std::string title, ProgressStyle style, std::FILE *out)
    : total_(total), enabled_(enabled && total > 0), title_(std::move(title)), style_(style), out_(out),
      style_from_terminal_(false) {}

void Progress::step(const std::string &what, int64_t kernel_ns) {
    ++done_;
    if (!enabled_) return;
    // A terminal can be resized while the runs go on.
    if (style_from_terminal_ && style_.width) style_.width = output_width(STDERR_FILENO);
    const std::string result = step_result(kernel_ns);
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const auto left = time_left(elapsed, done_, total_);
    std::string eta = left ? "  " + format_time_left(*left) : std::string();
    // Within a job the whole job comes first, and the batch tells no time of its own.
    std::string job;
    if (const JobTally *j = current_job()) {
        job = job_line(*j, std::chrono::duration<double>(now - j->start).count()) + "; ";
        eta.clear();
    }
    if (style_.redraw) {
        constexpr std::size_t bar = 20;
        // Multiplying first keeps the fraction: 5 of 8 gives 100 / 8 = 12 marks and 8 dots. done_
        // must not pass total_, or the unsigned bar - filled could wrap.
        const std::size_t filled = done_ * bar / total_;
        // The label and result come last, so a narrow terminal loses them before the count and the
        // estimate.
        std::string line = fmt::format("{}{} [{}{}] {}/{}{}  {}: {}", job, title_, std::string(filled, '#'),
                                       std::string(bar - filled, '.'), done_, total_, eta, what, result);
        // The last column stays free: a full line would wrap on some terminals.
        if (style_.width > 1) line = cut_to_width(line, style_.width - 1);
        // Returns to the first column and erases to the line's end, so a shorter line leaves no
        // remains of a longer one.
        std::fprintf(out_, "\r\033[K%s", line.c_str());
        open_line_ = true;
    } else {
        // With no width to cut to, a label of hundreds of quantities is cut
        // on its own, so that a log holds lines rather than pages.
        constexpr std::size_t longest = 200;
        // The label is cut before the result is added, so a long one cannot push the result out of
        // a log.
        const std::string shown = display_width(what) > longest ? cut_to_width(what, longest) + " ..." : what;
        std::string line = fmt::format("covrun: {}{} {}/{}  {}: {}{}", job, title_, done_, total_, shown, result, eta);
        if (style_.width) line = cut_to_width(line, style_.width);
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void Progress::finish() {
    // Wipes the bar so that later output starts on an empty line. No destructor does this, so the
    // caller must; a second call only flushes.
    if (open_line_) std::fprintf(out_, "\r\033[K");
    open_line_ = false;
    std::fflush(out_);
}

}  // namespace covrun
