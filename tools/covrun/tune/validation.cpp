/*
 * Runs a search, looks at how its choice did on the held-back inputs, and searches again with a
 * failing input added until a choice holds, no assignment is chosen or no input is left to hold
 * back. The checking function judges assignments one input at a time; the loop reads such checks
 * from each search's result and records a round for each search. The notes are made from those
 * rounds, the last giving the verdict and the earlier ones what was moved into the search.
 */
#include "tune/validation.h"

#include "run/process.h"
#include "run/shell_quote.h"
#include "tune/screening.h"
#include "tune/tune_result.h"
#include "tune/tuner.h"

#include <fmt/format.h>

namespace covrun {

// The first assignment must be the chosen one, as only its position marks it. Each check starts as
// passed and a failure clears it, so with no held-back inputs all of them pass.
Outcome<std::vector<ValidationCheck>> check_held_back(const ScreeningSetup &setup, BuildCache &cache,
                                                      const std::vector<Assignment> &assignments,
                                                      const std::vector<std::vector<std::string>> &held_back) {
    std::vector<ValidationCheck> checks;
    for (std::size_t i = 0; i < assignments.size(); ++i) checks.push_back({assignments[i], i == 0, true, {}, {}});
    // One input at a time, so that the first one each assignment fails on is known.
    for (std::size_t k = 0; k < held_back.size(); ++k) {
        // A copy of the setup narrowed to this input, with a new Screening for it; the build cache
        // is shared by all of them.
        ScreeningSetup one = setup;
        one.inputs = {held_back[k]};
        one.warn = false;
        Screening screening(one, cache);
        const bool done = screening.evaluate(assignments);
        if (screening.fault())
            return screening.fault()->within(fmt::format("held-back input {} ({})", k + 1, shell_join(held_back[k])));
        if (!done || interrupted()) return Error("interrupted", exit_interrupted);
        // Only the first failure is recorded, though every assignment is evaluated on the later
        // inputs too. failed_input is an optional, so a failure on input 0 also counts as
        // recorded.
        for (ValidationCheck &c : checks) {
            const Evaluation *e = screening.find(c.assignment);
            if (!e || e->pass || c.failed_input) continue;
            c.pass = false;
            c.failed_input = k;
            c.failure = e->failure;
        }
    }
    return checks;
}

// The request is taken by value because each round changes it. Every repeat moves one input from
// held_back to the search, so the loop ends: three held-back inputs mean at most four searches.
Outcome<TuneResult> run_tune_validated(TuneRequest request) {
    std::vector<ProgramInput> held_back = request.validation;
    Validation validation;
    for (const ProgramInput &in : held_back) validation.inputs.push_back(in.line);
    while (true) {
        request.validation = held_back;
        auto result = run_tune(request);
        // Without held-back inputs the result keeps no validation, and validation_notes() then
        // returns nothing.
        if (!result || validation.inputs.empty()) return result;
        ValidationRound round;
        for (const ProgramInput &in : request.inputs) round.search_inputs.push_back(in.line);
        for (const ProgramInput &in : held_back) round.held_back.push_back(in.line);
        round.checked = result->held_back_checks;
        if (result->timing.chosen) round.chosen = result->timing.rows[*result->timing.chosen].assignment;
        for (const ValidationCheck &c : round.checked)
            if (c.chosen && !c.pass) round.failed_input = c.failed_input;
        validation.rounds.push_back(round);
        // A search that chose nothing ends the loop as well, but does not hold.
        const bool last = !round.failed_input || !round.chosen;
        if (last) {
            validation.holds = round.chosen && !round.failed_input;
            result->validation = validation;
            return result;
        }
        // Copied before the erase below removes it. The index refers to this round's list, which
        // the round has kept a copy of.
        const ProgramInput failed = held_back[*round.failed_input];
        say(fmt::format("validation: the chosen assignment {} fails on held-back input '{}'; searching again with it "
                        "among the inputs",
                        compact(result->quantities, *round.chosen), failed.line));
        request.inputs.push_back(failed);
        held_back.erase(held_back.begin() + long(*round.failed_input));
        // The search goes on from where it stood: what failed on fewer
        // inputs fails on these too, and is not run again.
        for (const Evaluation &e : result->evaluations)
            if (!e.pass && (!e.failure || e.compile_failed)) {
                // Carried over are assignments that did not compile and those that failed without
                // a recorded reason. One that compiled but has a reason recorded is left out, so
                // it can be evaluated again.
                request.known_failures.push_back(e);
                request.known_failures.back().origin = Evaluation::Origin::journal;
            }
        // A journal of fewer inputs is of another search: this one starts its
        // own in its place, since that one was this search's.
        request.resume = false;
        request.replace_journal = true;
        if (held_back.empty()) {
            // Every held-back input now belongs to the search, which alone decides.
            request.validation.clear();
            auto final = run_tune(request);
            if (!final) return final;
            ValidationRound closing;
            for (const ProgramInput &in : request.inputs) closing.search_inputs.push_back(in.line);
            if (final->timing.chosen) closing.chosen = final->timing.rows[*final->timing.chosen].assignment;
            validation.rounds.push_back(closing);
            // Nothing is left to check against, so having a choice is enough.
            validation.holds = closing.chosen.has_value();
            final->validation = validation;
            return final;
        }
    }
}

std::vector<std::string> validation_notes(const TuneResult &result) {
    if (!result.validation) return {};
    const Validation &v = *result.validation;
    const auto &q = result.quantities;
    std::vector<std::string> notes;
    std::string moved;
    // Every round but the last, whose outcome is the verdict below.
    for (std::size_t r = 0; r + 1 < v.rounds.size(); ++r) {
        const ValidationRound &round = v.rounds[r];
        if (round.chosen && round.failed_input)
            moved += fmt::format("{}{} failed on '{}', which joined the search", moved.empty() ? "" : "; ",
                                 compact(q, *round.chosen), round.held_back[*round.failed_input]);
    }
    // There is one at least: run_tune_validated() adds a round before it attaches the validation
    // to a result.
    const ValidationRound &last = v.rounds.back();
    // The order of the cases matters: the last reads failed_input, which is set there because a
    // choice that does not hold, with inputs still held back, has failed on one.
    std::string verdict;
    if (!last.chosen) verdict = "no assignment was chosen";
    else if (last.held_back.empty())
        verdict = fmt::format("{} was searched on every input, none is left held back", compact(q, *last.chosen));
    else if (v.holds)
        verdict = fmt::format("{} holds on every held-back input ({})", compact(q, *last.chosen),
                              fmt::join(last.held_back, ", "));
    else
        verdict = fmt::format("{} FAILS on held-back input '{}'", compact(q, *last.chosen),
                              last.held_back[*last.failed_input]);
    std::size_t others = 0, others_pass = 0;
    for (const ValidationCheck &c : last.checked)
        if (!c.chosen) {
            ++others;
            others_pass += c.pass;
        }
    // A single line, such as "validation: A holds on every held-back input (x, y); 3 of 5 other
    // candidates hold (B failed on 'z', which joined the search)", where the parts with nothing to
    // say are left out.
    notes.push_back(fmt::format("validation: {}{}{}", verdict,
                                others ? fmt::format("; {} of {} other candidates hold", others_pass, others) : "",
                                moved.empty() ? "" : " (" + moved + ")"));
    return notes;
}

}  // namespace covrun
