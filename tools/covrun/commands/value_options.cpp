/*
 * Registers the command-line options that say where a run's values are read from, and turns what
 * was typed into a checked ValueSource. The work has two stages: add_value_options binds the
 * options to the caller's variables, and once CLI11 has parsed, value_source_of interprets the
 * strings and refuses bad combinations. Sizes are checked during parsing, whereas sources and
 * regular expressions are checked only in the second stage, which reports failure through Outcome.
 */
#include "commands/value_options.h"

#include "values/printed_values.h"

#include <fmt/format.h>

#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// A size in bytes, with CLI11's units (K, M, G, ... of 1024; KB and KiB
// alike); 0 and anything else refused in words of the option's own.
CLI::Validator size_at_least_one() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            // AsSizeValue rewrites text in place, so the original is kept for the message.
            const std::string given = text;
            std::string why;
            try {
                why = CLI::AsSizeValue(false)(text);
            } catch (const CLI::Error &) {
                why = "not a size";
            }
            // By now text is a plain byte count, so "0" and "0K" both arrive here as zeros.
            if (why.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                text.find_first_not_of('0') == std::string::npos)
                why = "zero";
            if (why.empty()) return "";
            return fmt::format("'{}' is no size of at least 1 byte: give bytes, or a number with K, M or G (as "
                               "512K or 4M)",
                               given);
        },
        "SIZE");
}

}  // namespace

// CLI11 keeps references to o and max_output and writes to them while parsing, so both must
// outlive the parse.
void add_value_options(CLI::App &app, ValueOptions &o, std::size_t &max_output) {
    app.add_option("--values", o.values,
                   "Where the values are: log (log.cov and score.cov, the default), stdout (every floating-point "
                   "number it prints) or file:PATH[:REGEX] (every number of the file PATH, relative to the run "
                   "directory, that the program writes, or REGEX's first group; repeatable, the files read in "
                   "order); printed values are timed as a process")
        ->type_name("SOURCE");
    app.add_option("--values-regex", o.regex,
                   "The printed values are what this regular expression matches (its first group, if any)")
        ->type_name("REGEX");
    // A transform, unlike a check, hands the rewritten text on: "4M" reaches max_output as
    // 4194304.
    app.add_option("--max-output", max_output,
                   fmt::format("The most bytes of standard output, or of a file of values, that the values are read "
                               "from, with K, M or G (default: {} KiB)",
                               kOutputTail / 1024))
        ->transform(size_at_least_one())
        ->type_name("SIZE");
}

namespace {

const char *const kSources = "log (log.cov and score.cov, the default), stdout or file:PATH[:REGEX]";

// file:PATH[:REGEX], the path checked to stay in the run directory.
Outcome<ValueFile> file_source(const std::string &given) {
    // Skips the five characters of "file:", which the caller has already matched.
    const std::string rest = given.substr(5);
    // Only the first colon splits, so the expression may hold colons but the path can't:
    // "file:a.txt:x: (.*)" gives "a.txt" and "x: (.*)".
    const std::size_t colon = rest.find(':');
    ValueFile f{rest.substr(0, colon), colon == std::string::npos ? std::string() : rest.substr(colon + 1)};
    auto refuse = [&](const std::string &why) {
        return Error(fmt::format("--values '{}': {}; name the file relative to the program's run directory, where "
                                 "covrun reads it after the run",
                                 given, why));
    };
    if (f.path.empty()) return refuse("no file named");
    const fs::path path(f.path);
    if (path.is_absolute()) return refuse("the path is absolute");
    // Normalising is purely textual, so the file need not exist yet. "a/../x" becomes "x" and
    // passes; "a/../../x" becomes "../x" and is refused.
    const fs::path normal = path.lexically_normal();
    if (!normal.empty() && *normal.begin() == "..") return refuse("the path leaves the run directory");
    // Catches "a/..", which normalises to ".", as well as "out/" and "out/.", which end without a
    // file name.
    if (normal == "." || !path.has_filename() || normal.filename().empty())
        return refuse("the path names a directory");
    // An empty regex means none was given, so "file:a.txt:" has to be told apart by its colon.
    if (colon != std::string::npos) {
        if (f.regex.empty()) return Error(fmt::format("--values '{}': an empty regular expression after the file", given));
        if (const Status s = check_regex(f.regex); !s) return s.error().within(fmt::format("--values '{}'", given));
    }
    return f;
}

}  // namespace

Outcome<ValueSource> value_source_of(const ValueOptions &o) {
    ValueSource v;
    bool log = false, out = false;
    // Files keep the order given, and the first bad source ends the loop.
    for (const std::string &given : o.values) {
        if (given == "log") log = true;
        else if (given == "stdout") out = true;
        else if (given.rfind("file:", 0) == 0) {
            auto file = file_source(given);
            if (!file) return file.error();
            v.files.push_back(std::move(*file));
        } else {
            return Error(fmt::format("--values '{}': {}", given, kSources));
        }
    }
    // log is set only by an explicit "log", so --values-regex without --values gets past this
    // test.
    if (log && (out || !v.files.empty() || !o.regex.empty()))
        return Error("--values log reads log.cov alone: give it without stdout, file: or --values-regex");
    if (out && !v.files.empty())
        return Error("--values stdout and --values file:...: the values come from standard output or from files, "
                     "not both");
    if (!o.regex.empty() && !v.files.empty())
        return Error("--values-regex picks from standard output; give a file's regular expression as --values "
                     "file:PATH:REGEX");
    // A regular expression alone implies standard output; with no options at all, printed stays
    // false.
    v.printed = out || !v.files.empty() || !o.regex.empty();
    v.regex = o.regex;
    if (!v.regex.empty())
        if (const Status s = check_regex(v.regex); !s) return s.error().within("--values-regex");
    return v;
}

}  // namespace covrun
