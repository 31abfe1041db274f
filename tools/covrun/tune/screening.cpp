#include "tune/screening.h"

#include "base/text_tail.h"
#include "report/analysis.h"
#include "report/result_table.h"
#include "run/experiment.h"
#include "run/process.h"
#include "run/progress.h"
#include "tune/job_slots.h"
#include "values/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace covrun {

// A missing entry keeps its place as "(none)", so the position of a token still tells which entry
// it belongs to.
std::string tokens_of(const Entries &entries) {
    std::string s;
    for (const auto &e : entries) {
        if (!s.empty()) s += ' ';
        s += e ? token_of(*e) : std::string("(none)");
    }
    return s;
}

std::string tokens_of(const std::vector<Image> &values) { return tokens_of(Entries(values.begin(), values.end())); }

// Keeps the journal's address, so the journal must outlive this object.
Screening::Screening(ScreeningSetup setup, BuildCache &cache, Journal &journal)
    : setup_(std::move(setup)), cache_(cache), journal_(&journal) {}

Screening::Screening(ScreeningSetup setup, BuildCache &cache) : setup_(std::move(setup)), cache_(cache) {}

ProgramSpec Screening::program(const std::string &label, const std::string &path, bool reference) const {
    return {setup_.name, label, path, reference, setup_.inputs, setup_.values};
}

// Walks the inputs while the entry lies beyond the current one. With per_input_ {3, 2}, entry 2
// gives 0 and entry 3 gives 1. An entry past the end counts to the last input, and an empty
// per_input_ gives 0.
std::size_t Screening::input_of(std::size_t entry) const {
    std::size_t k = 0;
    for (std::size_t first = 0; k + 1 < per_input_.size() && entry >= first + per_input_[k]; ++k) first += per_input_[k];
    return k;
}

// Entries are counted from 0 and inputs from 1: with per_input_ {3, 2}, entry 4 becomes "entry 1
// of input 2".
std::string Screening::entry_name(std::size_t entry) const {
    if (per_input_.size() <= 1) return fmt::format("entry {}", entry);
    const std::size_t k = input_of(entry);
    std::size_t first = 0;
    for (std::size_t j = 0; j < k; ++j) first += per_input_[j];
    return fmt::format("entry {} of input {}", entry - first, k + 1);
}

void Screening::use_ideal(const std::vector<Image> &ideal, const std::vector<std::size_t> &per_input,
                          const std::vector<PrintedLayout> &layouts, const std::vector<long double> &units) {
    ideal_ = ideal;
    setup_.values.layouts = layouts;
    units_ = units;
    per_input_ = per_input;
    have_ideal_ = true;
    // A tolerance file names the entries of one input; each input has them.
    EntryTolerances tolerance = setup_.tolerance;
    if (per_input_.size() > 1) {
        tolerance.by_entry.clear();
        std::size_t first = 0;
        for (std::size_t n : per_input_) {
            if (const Status s = check_per_entry(setup_.tolerance, n, setup_.per_entry_path); !s && !fault_)
                fault_ = s.error();
            for (const auto &[i, t] : setup_.tolerance.by_entry) tolerance.by_entry[first + i] = t;
            first += n;
        }
    }
    rules_ = entry_rules(tolerance, ideal_);
    delta_ = smallest_delta(rules_);
    spec_ = {{}, delta_, per_input_};
    if (const Status s = check_per_entry(setup_.tolerance, ideal_.size(), setup_.per_entry_path);
        !s && !fault_ && per_input_.size() <= 1)
        fault_ = s.error();
    if (const auto zero = exact_zero_entries(tolerance, ideal_); !zero.empty() && !fault_ && setup_.warn) {
        std::string which;
        for (std::size_t i : zero)
            which += fmt::format("{}{}", which.empty() ? "" : ", ", entry_name(i).substr(zero.size() == 1 ? 0 : 6));
        say(fmt::format("warning: the reference logged 0 as {}{} and its atol is 0: only an exact 0 passes "
                        "there, whatever the rtol; give --atol (or a line of --per-entry) to allow more",
                        zero.size() == 1 ? "" : "entries ", which));
    }
    for (const Image &v : ideal_) spec_.ideal.push_back(value_of(v));
}

Status Screening::run_for_ideal(const Build &b) {
    const std::string what =
        fmt::format("the reference ({})", compact(setup_.quantities, defaults_of(setup_.quantities)));
    if (b.failure) return Error(fmt::format("{} does not compile:{}", what, text_tail(*b.failure, {}).indented()));
    const auto runs = run_each({{program("reference", b.program, true), "ideal", nullptr}}, setup_.options,
                               *setup_.executor, "finding the reference's value", 1, nullptr);
    if (!runs) return runs.error();
    if (interrupted()) return Error("interrupted", exit_interrupted);
    const RunRecord &r = runs->front();
    if (!r.ok()) return Error(fmt::format("{} {}", what, *r.failure), exit_run_failed);
    auto found = finite_ideal(r.logged, what, "value");
    if (!found) return Error(found.error().message(), exit_run_failed);
    const std::vector<Image> ideal = std::move(*found);
    for (const long double d : entry_deltas(setup_.tolerance, ideal))
        if (std::isinf(d))  // a huge relative tolerance of a huge value: it would pass everything
            return Error(fmt::format("{} logged {}: its tolerance gives an infinite delta", what, tokens_of(ideal)));
    if (journal_)
        if (const Status s = journal_->record_ideal(ideal, r.input_entries, r.layouts, r.last_digits); !s)
            return s.error();
    use_ideal(ideal, r.input_entries, r.layouts, r.last_digits);
    warn_of_printed_digits(r.last_digits);
    run_seconds_ = double(r.wall_ns) / 1e9;
    return done();
}

void Screening::add(Evaluation e) {
    // The size before push_back is the position the new element will get, and the assignment must
    // be read before e is moved from. Callers filter out known assignments, so an index entry is
    // not redirected.
    index_[e.assignment] = evaluations_.size();
    evaluations_.push_back(std::move(e));
}

void Screening::adopt(const std::vector<Evaluation> &journaled) {
    if (!have_ideal_) return;
    // In the order they were asked for where the journal says it (it holds
    // them as they finished); the search asks on from after the last.
    std::vector<Evaluation> earlier = journaled;
    if (std::all_of(earlier.begin(), earlier.end(), [](const Evaluation &e) { return e.asked.has_value(); }))
        std::stable_sort(earlier.begin(), earlier.end(),
                         [](const Evaluation &a, const Evaluation &b) { return *a.asked < *b.asked; });
    for (const Evaluation &e : earlier)
        if (e.asked) asked_ = std::max(asked_, *e.asked + 1);
    for (const Evaluation &e : earlier) {
        // The machine's failure says nothing of the assignment: made again.
        if (known(e.assignment) || e.infrastructure) continue;
        Evaluation again = e;
        if (e.failure || e.compile_failed) {
            again.pass = false;
        } else {
            RunRecord r;
            r.logged = e.logged;
            r.checked = !setup_.values.printed;  // a program that prints has no verdict of its own
            r.printed_verdict = e.own_verdict;
            r.sat = e.own_verdict.value_or(false);
            r.kernel_ns = e.kernel_ns;
            r.wall_ns = e.wall_ns;
            r.node = e.node;
            r.job_id = e.job_id;
            again = judged(e.assignment, r);
        }
        again.origin = Evaluation::Origin::journal;
        add(std::move(again));
        ++adopted_;
    }
}

void Screening::also_next(const std::vector<Assignment> &more) {
    pending_.insert(pending_.end(), more.begin(), more.end());
}

// Counts what evaluate(batch) would take on beyond the batch itself. With A, B, B pending, A in
// the batch and nothing known, the answer is 1.
std::size_t Screening::queued(const std::vector<Assignment> &batch) const {
    std::vector<Assignment> distinct;
    for (const Assignment &a : pending_)
        if (!known(a) && std::find(batch.begin(), batch.end(), a) == batch.end() &&
            std::find(distinct.begin(), distinct.end(), a) == distinct.end())
            distinct.push_back(a);
    return distinct.size();
}

const Evaluation *Screening::find(const Assignment &a) const {
    const auto it = index_.find(a);
    return it == index_.end() ? nullptr : &evaluations_[it->second];
}

// An assignment not evaluated yet counts as not passing; use find to tell the two apart.
bool Screening::passes(const Assignment &a) const {
    const Evaluation *e = find(a);
    return e && e->pass;
}

Evaluation Screening::judged(const Assignment &a, const RunRecord &r) const {
    Evaluation e;
    e.assignment = a;
    e.kernel_ns = r.kernel_ns;
    e.wall_ns = r.wall_ns;
    e.node = r.node;
    e.job_id = r.job_id;
    if (!r.ok()) {
        e.failure = r.failure;
        e.infrastructure = r.infrastructure;
        return e;
    }
    // Judged as covrun's table judges a program: the same analysis of a
    // program of one run. Then each entry within its own delta, which may
    // hold an atol and a tolerance of its own that the analysis's threshold
    // does not. A failing row shows the entry that fails, not merely the
    // furthest off.
    const ProgramAnalysis row = judge_runs({r}, ideal_, {setup_.threshold}, setup_.absolute);
    const auto failing = first_failing(row.logged, ideal_, rules_);
    static_cast<Judgement &>(e) = judgement_of(row, !failing);
    const std::size_t shown = failing ? *failing : row.worst_entry;
    e.shown_entry = shown;
    if (shown < rules_.size()) e.rule = rules_[shown];
    if (failing && *failing < row.entry_errors.size()) {
        e.shown = row.logged[shown];
        e.error = row.entry_errors[shown];
    }
    if (per_input_.size() > 1) e.input = input_of(shown);
    // Printed values differ by whole units of their last digit: less than
    // one is what the print cannot tell from 0.
    e.below_print_unit = shown < units_.size() && units_[shown] > 0 && e.error.absolute &&
                         *e.error.absolute < units_[shown];
    return e;
}

bool Screening::evaluate(const std::vector<Assignment> &batch) {
    if (fault_) return false;
    std::vector<Assignment> todo;
    for (const std::vector<Assignment> *list : {static_cast<const std::vector<Assignment> *>(&pending_), &batch})
        for (const Assignment &a : *list)
            if (!known(a) && std::find(todo.begin(), todo.end(), a) == todo.end()) todo.push_back(a);
    pending_.clear();
    if (todo.empty()) {
        check_reference();
        return !fault_ && !interrupted();
    }

    // The reference's value is needed before the others run, not before
    // they are built: its build goes with theirs.
    const Assignment reference = defaults_of(setup_.quantities);
    if (!have_ideal_ && std::find(todo.begin(), todo.end(), reference) == todo.end()) todo.insert(todo.begin(), reference);
    JobTally *const search = current_job();
    if (search) search->known += todo.size();
    std::vector<BuildRequest> requests;
    for (const Assignment &a : todo) requests.push_back({a, setup_.reps});
    // Journaled as they finish, kept in the order asked for.
    std::vector<Build> builds(todo.size());
    std::vector<std::optional<Evaluation>> made(todo.size());
    const std::size_t asked = asked_;
    asked_ += todo.size();
    // Waves of runs may finish side by side with each other and with builds.
    std::mutex record_mu;
    auto compile_failed = [&](std::size_t i) {
        std::lock_guard lock(record_mu);
        const Build &b = builds[i];
        Evaluation e;
        e.assignment = todo[i];
        e.compile_failed = true;
        e.asked = asked + i;
        e.failure = "does not compile:" + text_tail(*b.failure, {}).indented();
        e.origin = b.compiled ? Evaluation::Origin::compiled : Evaluation::Origin::cache;
        if (journal_)
            if (const Status s = journal_->record(e, setup_.quantities); !s && !fault_) fault_ = s.error();
        made[i] = std::move(e);
        if (search) ++search->done;
    };
    std::size_t lost = 0;
    // The runs of the built programs of `wave` (indices into todo), and how
    // many to a task.
    auto wave_runs = [&](const std::vector<std::size_t> &wave) {
        std::vector<RunRequest> runs;
        for (std::size_t i : wave) {
            const std::string label = brief_difference(setup_.quantities, todo[i]);
            runs.push_back({program(label, builds[i].program, todo[i] == reference),
                            fmt::format("eval-{}", ++runs_made_), &spec_});
        }
        // On a cluster a task holds as many runs as fill a few seconds.
        if (run_seconds_ <= 0)
            if (const Evaluation *ref = find(reference); ref && ref->wall_ns > 0)
                run_seconds_ = double(ref->wall_ns) / 1e9;
        const double each = run_seconds_ > 0 ? run_seconds_ : 1.0;
        auto per_task =
            std::max<std::size_t>(1, std::size_t(std::ceil(setup_.executor->shortest_task_seconds() / each)));
        // ... but no fewer tasks than can run at once, so that a wave spreads
        // over every node.
        if (const std::size_t slots = setup_.executor->concurrency(); slots > 0)
            per_task = std::min(per_task, std::max<std::size_t>(1, (runs.size() + slots - 1) / slots));
        return std::pair{runs, per_task};
    };
    auto run_wave = [&](const std::vector<std::size_t> &wave, const std::vector<RunRequest> &runs,
                        std::size_t per_task) {
        const auto ran = run_each(runs, setup_.options, *setup_.executor, "screening", per_task,
                                  [&](std::size_t k, const RunRecord &r) {
            const std::size_t i = wave[k];
            // A run cut short by an interruption says nothing about the assignment.
            if (!r.ok() && interrupted()) return;
            std::lock_guard lock(record_mu);
            Evaluation e = judged(todo[i], r);
            e.asked = asked + i;
            e.origin = builds[i].compiled ? Evaluation::Origin::compiled : Evaluation::Origin::cache;
            if (journal_)
                if (const Status s = journal_->record(e, setup_.quantities); !s && !fault_) fault_ = s.error();
            // The machine's failure leaves the assignment unknown: the search
            // stops (run_each's Error) rather than take it as failing.
            if (e.infrastructure) {
                ++lost;
                return;
            }
            made[i] = std::move(e);
            if (search) ++search->done;
        });
        std::lock_guard lock(record_mu);
        if (!ran && !fault_)
            fault_ = lost == 0 ? ran.error()
                               : Error(fmt::format("{}; {} evaluation{} lost this way, journaled as the machine's "
                                                   "failures: --resume evaluates {} again",
                                                   ran.error().message(), lost, lost == 1 ? " was" : "s were",
                                                   lost == 1 ? "it" : "them"),
                                       ran.error().status());
    };
    auto find_ideal = [&]() {
        const auto at = std::size_t(std::find(todo.begin(), todo.end(), reference) - todo.begin());
        if (const Status s = run_for_ideal(builds[at]); !s) {
            if (s.error().status() != exit_interrupted) fault_ = s.error();
            return false;
        }
        return true;
    };

    if (setup_.executor->shortest_task_seconds() > 0) {
        // A batch system pays a job's start for each task: every build
        // first, then their runs in as few tasks as fill its nodes.
        builds = cache_.build_all(requests, setup_.options.jobs, setup_.options.progress);
        if (const auto f = cache_.fault(); f && !fault_) fault_ = *f;
        if (interrupted() || fault_ || (!have_ideal_ && !find_ideal())) return false;
        std::vector<std::size_t> wave;
        for (std::size_t i = 0; i < todo.size(); ++i)
            if (builds[i].failure) compile_failed(i);
            else wave.push_back(i);
        if (!fault_) {
            const auto [runs, per_task] = wave_runs(wave);
            run_wave(wave, runs, per_task);
        }
    } else {
        // Here each program runs as soon as it is built (the reference's
        // first, for the value the others are judged against) while the
        // rest build, builds and runs sharing the jobs: no build waits for
        // a run, no run for the batch's last build.
        JobSlots slots(std::size_t(std::max(setup_.options.jobs, 1)));
        std::atomic<bool> stop{false};
        std::mutex mu;
        std::condition_variable ready_cv;
        std::vector<std::size_t> ready;
        bool building = true;
        BuildHooks hooks;
        hooks.slots = &slots;
        hooks.stop = &stop;
        hooks.built = [&](std::size_t i, const Build &b) {
            {
                std::lock_guard lock(mu);
                builds[i] = b;
                ready.push_back(i);
            }
            ready_cv.notify_all();
        };
        std::thread builder([&] {
            cache_.build_all(requests, setup_.options.jobs, false, hooks);
            {
                std::lock_guard lock(mu);
                building = false;
            }
            ready_cv.notify_all();
        });
        std::vector<std::size_t> waiting;  // built, to run once the reference's value is known
        std::vector<std::thread> waves;
        for (bool more = true; more || !waiting.empty();) {
            std::vector<std::size_t> got;
            {
                std::unique_lock lock(mu);
                ready_cv.wait(lock, [&] { return !ready.empty() || !building || (have_ideal_ && !waiting.empty()); });
                got.swap(ready);
                more = building;
            }
            bool failed = false;
            for (std::size_t i : got) {
                if (builds[i].interrupted) continue;
                if (builds[i].failure && (have_ideal_ || todo[i] != reference)) {
                    compile_failed(i);
                    continue;
                }
                if (!have_ideal_ && todo[i] == reference) {
                    const std::size_t one = slots.take_for_runs(1);
                    failed = !find_ideal();
                    slots.give(one);
                }
                waiting.push_back(i);
            }
            {
                std::lock_guard lock(record_mu);
                if (failed || fault_ || cache_.fault() || interrupted()) break;
            }
            // Nothing else runs before the reference's value is known.
            if (!have_ideal_) {
                if (!more) break;
                continue;
            }
            while (!waiting.empty()) {
                const std::size_t k = slots.take_for_runs(waiting.size());
                const std::vector<std::size_t> wave(waiting.begin(), waiting.begin() + long(k));
                waiting.erase(waiting.begin(), waiting.begin() + long(k));
                auto [runs, per_task] = wave_runs(wave);
                // Each wave on a thread of its own, so that the next one
                // starts as soon as a slot is free.
                waves.emplace_back([&, wave, runs = std::move(runs), per_task = per_task, k] {
                    run_wave(wave, runs, per_task);
                    slots.give(k);
                    ready_cv.notify_all();
                });
                std::lock_guard lock(mu);
                if (!ready.empty()) break;
            }
            std::lock_guard lock(record_mu);
            if (fault_ || interrupted()) break;
        }
        stop = true;
        builder.join();
        for (std::thread &w : waves) w.join();
        if (const auto f = cache_.fault(); f && !fault_) fault_ = *f;
        if (interrupted() || fault_) return false;
    }
    for (auto &e : made) {
        if (!e) continue;
        if (e->failure) say(fmt::format("{}: {}", brief_difference(setup_.quantities, e->assignment), *e->failure));
        add(std::move(*e));
    }
    if (interrupted()) return false;
    check_reference();
    return !fault_;
}

void Screening::warn_of_printed_digits(const std::vector<long double> &last_digits) const {
    // Printing rounds to within half a unit in the last digit, so two
    // printed values a unit apart may be anywhere from 0 to two units
    // apart: a unit above half the delta, and a printed difference can
    // neither prove nor refute that an entry holds.
    std::vector<std::string> coarse;
    std::size_t count = 0;
    // A bound is kept by the value itself, whose print is as near as it is.
    for (std::size_t i = 0; i < last_digits.size() && i < rules_.size(); ++i)
        if (rules_[i].side == Side::both && last_digits[i] > rules_[i].limit / 2) {
            if (++count <= 3)
                coarse.push_back(fmt::format("{} ({}: its last digit is worth {}, its delta {})", entry_name(i),
                                             render(ideal_[i]).decimal, scientific(last_digits[i]),
                                             scientific(rules_[i].limit)));
        }
    if (coarse.empty() || !setup_.warn) return;
    std::string list;
    for (const auto &c : coarse) list += (list.empty() ? "" : "; ") + c;
    say(fmt::format("warning: the reference prints {} value{} with fewer digits than the tolerance needs: {}{}. "
                    "Print more (%.17g or %.21Lg, or %a exactly)",
                    count, count == 1 ? "" : "s", list, count > coarse.size() ? fmt::format("; and {} more", count - coarse.size()) : ""));
}

void Screening::check_reference() {
    const Assignment reference = defaults_of(setup_.quantities);
    const Evaluation *e = find(reference);
    if (!e || fault_) return;
    const std::string what = fmt::format("the reference ({}) fails its own check", compact(setup_.quantities, reference));
    if (e->failure) fault_ = Error(fmt::format("{}: {}", what, *e->failure), exit_run_failed);
    else if (e->logged != Entries(ideal_.begin(), ideal_.end())) {
        std::size_t moved = 0;
        while (moved < ideal_.size() && e->logged[moved] == ideal_[moved]) ++moved;
        const std::string now = moved < e->logged.size() && e->logged[moved]
                                    ? fmt::format("{} ({})", render(*e->logged[moved]).decimal, token_of(*e->logged[moved]))
                                    : std::string("nothing");
        fault_ = Error(fmt::format("{}: {} moved: {} ({}) in one run, {} in another; {} {} the same values on every run",
                                   what, entry_name(moved), render(ideal_[moved]).decimal, token_of(ideal_[moved]), now,
                                   "a program whose values are searched must", setup_.values.printed ? "print" : "log"),
                       exit_run_failed);
    } else if (const auto off = first_failing(e->logged, ideal_, rules_); off && rules_[*off].side != Side::both) {
        fault_ = Error(fmt::format("{}: {} is {}, which is not {}: no assignment can keep a bound that the reference "
                                   "does not", what, entry_name(*off), render(ideal_[*off]).decimal,
                                   rule_text(rules_[*off])),
                       exit_run_failed);
    } else if (!e->pass || (e->own_verdict && !*e->own_verdict) || (!e->own_verdict && !setup_.values.printed))
        fault_ = Error(fmt::format("{}: against spec.cov holding its own value it printed \"{}\"", what,
                                   e->own_verdict && *e->own_verdict ? "true" : "false"),
                       exit_run_failed);
}

}  // namespace covrun
