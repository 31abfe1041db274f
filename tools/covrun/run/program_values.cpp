/*
 * Turns a finished run's text into numbers that can be compared with a reference. Each text,
 * standard output or one of the named files, is read into a ReadText; program_values joins these
 * into one whole with continuous line numbers, checks its layout and count against what the caller
 * expects, and hands on the values with their last digits. The first failure returns its Error at
 * once, so a caller never gets part of the values.
 */
#include "run/program_values.h"

#include "base/files.h"
#include "base/text_tail.h"
#include "values/printed_values.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace covrun {

namespace fs = std::filesystem;

std::string size_text(std::size_t bytes) {
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    // Zero leaves here as "0 bytes": it divides evenly by 1024 each time and would otherwise climb
    // to "0 TiB". 1536 is no multiple of 1024 and stays "1536 bytes".
    if (bytes == 0 || bytes % 1024 != 0) return fmt::format("{} bytes", bytes);
    // 3145728 bytes start as n = 3072 KiB, divide once more and give "3 MiB". The unit check stops
    // the climb at TiB, the last entry of the table.
    std::size_t n = bytes / 1024, unit = 0;
    while (n % 1024 == 0 && unit + 1 < std::size(units)) n /= 1024, ++unit;
    return fmt::format("{} {}", n, units[unit]);
}

std::string value_source_text(const ValueSource &source) {
    if (!source.printed) return "";
    // source.regex applies to standard output only; once files are named it is ignored, and each
    // file brings its own pattern.
    if (source.files.empty()) return source.regex.empty() ? "printed" : "printed " + source.regex;
    std::string text;
    for (const ValueFile &f : source.files)
        text += (text.empty() ? "file:" : " file:") + f.path + (f.regex.empty() ? "" : ":" + f.regex);
    return text;
}

namespace {

// One text whose values were read, and where its lines start in the whole.
struct ReadText {
    std::string bytes;
    std::vector<PrintedValue> values;
};

std::string stderr_tail(const OutputTail &err) {
    return text_tail(err.bytes, {.lines = 5, .bytes = 2000}).indented();
}

Outcome<ReadText> stdout_values(const ValueSource &source, const ProcessResult &run, std::size_t max_output) {
    // A cut tail has lost its beginning, perhaps with values in it, so it is refused even when the
    // bytes that were kept fit within max_output.
    if (run.out.cut || run.out.bytes.size() > max_output)
        return Error(fmt::format("printed more than {} on standard output, more than covrun keeps to read its values "
                                 "from; raise --max-output",
                                 size_text(max_output)));
    ReadText t{run.out.bytes, {}};
    if (source.regex.empty()) {
        t.values = printed_values(t.bytes);
    } else {
        auto picked = picked_values(t.bytes, source.regex);
        if (!picked) return picked.error();
        t.values = std::move(*picked);
    }
    if (t.values.empty())
        return Error(source.regex.empty() ? std::string("printed no floating-point number")
                                          : fmt::format("printed nothing that --values-regex '{}' picks", source.regex));
    return t;
}

Outcome<ReadText> file_values(const ValueFile &file, const std::string &dir, const ProcessResult &run,
                              std::size_t max_output) {
    const std::string path = dir + "/" + file.path;
    std::error_code ec;
    // On failure file_size returns the largest uintmax_t, which would pass for an oversized file.
    // Testing ec after the call rules that out and leaves the read below to report the problem.
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) > max_output && !ec)
        return Error(fmt::format("wrote a {} of {} bytes, more than covrun reads to take its values from ({}); "
                                 "raise --max-output",
                                 file.path, fs::file_size(path, ec), size_text(max_output)));
    bool missing = false;
    auto bytes = read_regular_file(path, max_output, &missing);
    // Only a missing file brings the end of standard error along, where the program may have said
    // why it wrote none.
    if (!bytes && missing) return Error(fmt::format("left no {}{}", file.path, stderr_tail(run.err)));
    if (!bytes) return Error(fmt::format("left a {} that cannot be read: {}", file.path, bytes.error().message()));
    ReadText t{std::move(*bytes), {}};
    const std::string source = fmt::format("--values file:{}:{}", file.path, file.regex);
    if (file.regex.empty()) {
        t.values = printed_values(t.bytes, true);
    } else {
        auto picked = picked_values(t.bytes, file.regex, source);
        if (!picked) return picked.error();
        t.values = std::move(*picked);
    }
    if (t.values.empty())
        return Error(file.regex.empty() ? fmt::format("wrote no number to {}", file.path)
                                        : fmt::format("wrote nothing to {} that '{}' picks", file.path, file.regex));
    return t;
}

}  // namespace

Outcome<ProgramValues> program_values(const ValueSource &source, const std::string &dir, std::size_t entries,
                                      const PrintedLayout *expected, const ProcessResult &run, std::size_t max_output) {
    // The texts one after another, each value's line counted on through them.
    std::string whole;
    std::vector<PrintedValue> values;
    std::size_t lines_before = 0;
    // Shifts a text's values by the lines of the texts before it. If the first text has two lines,
    // lines_before is 2 afterwards, and a value on line k of the next text moves to k + 2.
    auto add = [&](ReadText t) {
        for (PrintedValue &v : t.values) {
            v.line += lines_before;
            values.push_back(std::move(v));
        }
        // Without this newline the next text would continue this one's last line, and the line
        // count would be one short. An empty text adds no line.
        if (!t.bytes.empty() && t.bytes.back() != '\n') t.bytes += '\n';
        for (char c : t.bytes) lines_before += c == '\n';
        whole += t.bytes;
    };
    if (source.files.empty()) {
        auto t = stdout_values(source, run, max_output);
        if (!t) return t.error();
        add(std::move(*t));
    }
    for (const ValueFile &file : source.files) {
        auto t = file_values(file, dir, run, max_output);
        if (!t) return t.error();
        add(std::move(*t));
    }
    ProgramValues p;
    p.layout = layout_of(whole, values);
    // The layout is compared before the count, so when both differ the layout's message is the one
    // returned.
    if (expected)
        if (const auto moved = layout_difference(*expected, p.layout)) return Error(*moved);
    if (entries > 0 && values.size() != entries)
        return Error(fmt::format("it printed {} values where the reference printed {}", values.size(), entries));
    // Both lists grow in step: the i-th last digit belongs to the i-th logged value.
    for (const PrintedValue &v : values) {
        p.logged.push_back(image_of(v.value));
        p.last_digits.push_back(v.last_digit);
    }
    return p;
}

}  // namespace covrun
