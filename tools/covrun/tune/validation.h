// Inputs held back from a search: once it has chosen, the chosen assignment
// and the other timed candidates run on each held-back input, judged as the
// search judges. When the chosen one fails on one of them, that input joins
// the search's inputs and the search runs again (its builds from the
// cache), until a choice holds on every input still held back or none is
// left; a choice that fails on a held-back input is never reported as
// holding.
#ifndef COVRUN_TUNE_VALIDATION_H
#define COVRUN_TUNE_VALIDATION_H

#include "base/outcome.h"
#include "tune/assignment.h"
#include "tune/build_cache.h"

#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct ScreeningSetup;
struct TuneRequest;
struct TuneResult;

// One assignment on the held-back inputs.
struct ValidationCheck {
    Assignment assignment;
    bool chosen = false;
    bool pass = false;                        // on every held-back input
    std::optional<std::size_t> failed_input;  // the first it fails on (index into the round's inputs)
    std::optional<std::string> failure;       // why, when it did not even run
};

// One search and its check.
struct ValidationRound {
    std::vector<std::string> search_inputs;  // the argument lines the search ran on
    std::vector<std::string> held_back;      // those it was checked on
    std::optional<Assignment> chosen;
    std::vector<ValidationCheck> checked;
    std::optional<std::size_t> failed_input;  // the chosen one's, into held_back
};

struct Validation {
    std::vector<std::string> inputs;  // every input held back at the start
    std::vector<ValidationRound> rounds;
    bool holds = false;  // the last choice passes on every input still held back
};

// The chosen assignment (first) and the others on each input of
// `held_back`, in order; an Error when the reference cannot be run on one.
Outcome<std::vector<ValidationCheck>> check_held_back(const ScreeningSetup &setup, BuildCache &cache,
                                                      const std::vector<Assignment> &assignments,
                                                      const std::vector<std::vector<std::string>> &held_back);

// The search of `request` with the validation loop around it; without
// held-back inputs, the search alone.
Outcome<TuneResult> run_tune_validated(TuneRequest request);

// The lines under the table that say how the validation went.
std::vector<std::string> validation_notes(const TuneResult &result);

}  // namespace covrun

#endif
