// The journal of a search: JSON Lines, a header that says which search it
// belongs to, then one line for each evaluation as it finishes (and the
// reference's value, and the timed runs once they are all done). Each line
// goes out in one write, so an interrupted search leaves whole lines and
// --resume continues from them. A journal of another source, build,
// threshold or raised reference is refused rather than mixed in, and so is
// one that another search holds (each search locks its journal while it
// runs). A journal that
// disappears from its path while the search runs (a program it ran deleted
// it) is noticed after each line and written there again, with a warning.
#ifndef COVRUN_TUNE_JOURNAL_H
#define COVRUN_TUNE_JOURNAL_H

#include "base/outcome.h"
#include "run/results.h"
#include "tune/evaluation.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace covrun {

// What makes two searches the same search.
struct SearchIdentity {
    std::string name;             // the family, or the source's file name
    std::string source;           // its path
    std::string source_digest;    // of its contents
    std::string build_digest;     // of the compiler, the flags and every file included
    // The same without the compilers' versions, and of the versions alone
    // ("unknown" when one would not tell it, which no version contradicts).
    std::string setup_digest, compilers_digest;
    std::string build_command;    // the program's own build command, when it has one
    long double threshold = 0;
    bool absolute = false;
    // The rest of the tolerance: atol beside an rtol, and a tolerance file's
    // lines in their canonical form ("" without one).
    long double atol = 0;
    std::string per_entry;
    // The inputs' argument lines (none: one run without arguments), and
    // "printed" or "printed REGEX" when the values come from the output.
    std::vector<std::string> inputs;
    std::string values;
    std::optional<int> screen_reps;
    std::vector<Quantity> quantities;
    std::string reference;  // a raised search's quantities above the source's types ("x=d y=d"), else ""
};

// One program of a timing, as the journal keeps it.
struct TimedProgram {
    Assignment assignment;
    std::optional<std::string> failure;
    std::vector<RunRecord> runs;  // the measured runs that completed
};

// The timing of a set of assignments, recorded once all its rounds are done.
struct JournalTiming {
    std::string set;  // what was timed and how, as a digest
    std::optional<std::vector<Image>> ideal;  // the full reference's values
    std::optional<std::string> failure;  // why nothing was measured
    std::vector<TimedProgram> programs;
};

struct JournalContents {
    std::optional<std::vector<Image>> ideal;
    std::vector<std::size_t> ideal_per_input;  // with several inputs
    std::vector<PrintedLayout> ideal_layouts;  // where a reference that prints printed its values
    std::vector<long double> ideal_units;      // and the unit in the last digit of each
    std::vector<Evaluation> evaluations;
    std::vector<JournalTiming> timings;
    std::size_t torn_lines = 0;  // a last line cut short by a kill
};

class Journal {
public:
    // A new journal at `path`, replacing the file there when `replace_any`,
    // else only when it is empty or a journal of this same search (whatever
    // its source's or build's version): another search's, or a file that
    // is no journal, is refused.
    static Outcome<Journal> start(const std::string &path, const SearchIdentity &identity, bool replace_any);
    // The journal at `path` continued; refused when it is not of this search.
    // Its evaluations come back as they were written: the caller judges them
    // again from their tokens, never from their "pass".
    static Outcome<Journal> resume(const std::string &path, const SearchIdentity &identity, JournalContents &contents);

    Journal(Journal &&other) noexcept;
    Journal &operator=(Journal &&) = delete;
    ~Journal();

    const std::string &path() const { return path_; }
    Status record_ideal(const std::vector<Image> &ideal, const std::vector<std::size_t> &per_input = {},
                        const std::vector<PrintedLayout> &layouts = {}, const std::vector<long double> &units = {});
    Status record(const Evaluation &e, const std::vector<Quantity> &quantities);
    Status record_timing(const JournalTiming &t, const std::vector<Quantity> &quantities);
    // Whether the journal is still at its path; if not, it is written there
    // again and the caller is told on standard error. Called after every
    // line, and once more at the end of the search.
    void keep_at_path();

private:
    Journal(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    Status append(const nlohmann::json &line);

    std::string path_;
    int fd_ = -1;
    bool lost_ = false;  // gone from its path and not written there again
};

// The assignment as a JSON object, quantity name -> "float", "double", "extended".
nlohmann::json assignment_json(const std::vector<Quantity> &quantities, const Assignment &a);

}  // namespace covrun

#endif
