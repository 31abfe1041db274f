// The accuracy phase of a search: assignments built (through the build
// cache) and run once each, as many at a time as there are jobs, every run
// in a fresh directory with the reference's value and the threshold's delta
// in spec.cov, each entry judged with its own delta by the checker's rule,
// as covrun's threshold columns judge, and journaled as each finishes. The reference runs first, on
// its own, to give the value everything is measured against; meanwhile the
// first batch is built.
#ifndef COVRUN_TUNE_SCREENING_H
#define COVRUN_TUNE_SCREENING_H

#include "base/outcome.h"
#include "run/executor.h"
#include "run/results.h"
#include "tune/build_cache.h"
#include "tune/evaluation.h"
#include "tune/journal.h"
#include "tune/search.h"
#include "values/specification.h"
#include "values/tolerance.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace covrun {

struct ScreeningSetup {
    std::string name;  // the family or the source's name
    std::vector<Quantity> quantities;
    std::optional<int> reps;  // the screening builds' COVTUNE_REPS
    long double threshold = 1e-6L;
    bool absolute = false;
    ExperimentOptions options;  // jobs, timeout, lib_dir, keep, progress
    std::string scratch;        // covrun's scratch directory; the runs' directories are the executor's
    Executor *executor = nullptr;  // where the runs go, in batches of tasks
    // What decides: atol + rtol * |ideal| per entry, or an entry's bound
    // (threshold and absolute only name it in the analysis).
    EntryTolerances tolerance{};
    std::string per_entry_path{};  // the tolerance file, for its messages
    // The inputs every assignment runs on (each an argument list; an
    // assignment passes only on all of them), and where the values come from.
    std::vector<std::vector<std::string>> inputs{};
    ValueSource values{};
    bool warn = true;  // the warnings about the reference's values
};

// "A3524F4DD08B72B8FF3F", one token per entry, "(none)" for an unset one.
std::string tokens_of(const Entries &entries);
std::string tokens_of(const std::vector<Image> &values);

class Screening : public Evaluator {
public:
    Screening(ScreeningSetup setup, BuildCache &cache, Journal &journal);
    // Evaluations that no journal keeps, such as the checks on held-back inputs.
    Screening(ScreeningSetup setup, BuildCache &cache);

    // The reference's value, from an earlier journal (with several inputs,
    // how many entries each holds); else the first batch runs the reference
    // alone with an empty spec.cov to find it.
    // A reference that prints gives where it printed them, and the unit in
    // the last digit of each entry.
    void use_ideal(const std::vector<Image> &ideal, const std::vector<std::size_t> &per_input = {},
                   const std::vector<PrintedLayout> &layouts = {}, const std::vector<long double> &units = {});
    const std::vector<Image> &ideal() const { return ideal_; }
    // spec.cov's delta, the smallest entry's; each entry's own rule.
    long double delta() const { return delta_; }
    const std::vector<EntryRule> &rules() const { return rules_; }
    const std::vector<std::size_t> &per_input() const { return per_input_; }
    // Where the values come from, with the reference's layouts once known.
    const ValueSource &values() const { return setup_.values; }

    // Evaluations an earlier journal holds count as made, each judged again
    // from the tokens it logged against this search's delta (use_ideal
    // first): a line's own "pass" is never taken on trust. Without the
    // reference's value there is nothing to judge against, and none is taken.
    void adopt(const std::vector<Evaluation> &earlier);
    // Added to the next batch, e.g. the landmarks.
    void also_next(const std::vector<Assignment> &more);
    std::size_t queued(const std::vector<Assignment> &batch) const override;

    bool evaluate(const std::vector<Assignment> &batch) override;
    bool known(const Assignment &a) const override { return index_.count(a) != 0; }
    bool passes(const Assignment &a) const override;

    const Evaluation *find(const Assignment &a) const;
    // In the order they were asked for (adopted ones first).
    const std::vector<Evaluation> &evaluations() const { return evaluations_; }
    // Why the search had to stop, other than an interruption.
    const std::optional<Error> &fault() const { return fault_; }
    std::size_t adopted() const { return adopted_; }

private:
    void add(Evaluation e);
    Evaluation judged(const Assignment &a, const RunRecord &r) const;
    Status run_for_ideal(const Build &b);
    void check_reference();
    void warn_of_printed_digits(const std::vector<long double> &last_digits) const;
    ProgramSpec program(const std::string &label, const std::string &path, bool reference) const;
    // "entry 3", or with several inputs "entry 1 of input 2" (1-based inputs).
    std::string entry_name(std::size_t entry) const;
    std::size_t input_of(std::size_t entry) const;

    ScreeningSetup setup_;
    BuildCache &cache_;
    Journal *journal_ = nullptr;
    std::vector<Image> ideal_;
    std::vector<std::size_t> per_input_;
    bool have_ideal_ = false;
    long double delta_ = 0;
    std::vector<EntryRule> rules_;
    std::vector<long double> units_;  // of the reference's printed entries
    Specification spec_;
    std::vector<Assignment> pending_;
    std::vector<Evaluation> evaluations_;
    std::map<Assignment, std::size_t> index_;
    std::optional<Error> fault_;
    std::size_t adopted_ = 0, runs_made_ = 0, asked_ = 0;
    double run_seconds_ = 0;  // one screening run of the reference, for sizing batches
};

}  // namespace covrun

#endif
