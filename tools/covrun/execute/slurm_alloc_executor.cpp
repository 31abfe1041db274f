/*
 * Runs every task as a step inside one allocation that stays held between waves. connect opens the
 * session, obtains the allocation and hands it to a StepLauncher; from then on submit launches
 * steps and poll reads their states, both reaching a step through the same batch and task key.
 * alone can build a second executor that uses the same launcher but does not own the allocation,
 * so only the first one shuts the launcher down. launcher_ is null until connect has finished,
 * which release has to allow for.
 */
#include "execute/slurm_alloc_executor.h"

#include "execute/slurm_allocation.h"

#include <fmt/format.h>

#include <algorithm>

namespace covrun {

namespace {

// Between two looks at the steps and their result files.
constexpr double kLookSeconds = 0.05;

}  // namespace

SlurmAllocExecutor::SlurmAllocExecutor(const SlurmSettings &settings, const ExperimentOptions &options,
                                       std::shared_ptr<StepLauncher> launcher, bool owns_allocation)
    // Polls ask the launcher, not the controller, so they cost nothing: the
    // end of a wave is seen at once, not half a second later.
    : BatchExecutor("Slurm", options, settings.retries, kLookSeconds, kLookSeconds), settings_(settings),
      launcher_(std::move(launcher)), owns_allocation_(owns_allocation) {
    set_result_seconds(kLookSeconds);
}

// Inside a destructor the call resolves to this class's release, so the steps end while launcher_
// still exists and before the base is destroyed.
SlurmAllocExecutor::~SlurmAllocExecutor() { release(); }

// Each early return after e is made destroys it, and its release then runs without a launcher:
// hence the null check there.
Outcome<std::unique_ptr<SlurmAllocExecutor>> SlurmAllocExecutor::connect(const SlurmSettings &settings,
                                                                         const ExperimentOptions &options) {
    if (const Status reachable = check_slurm_clients({"salloc", "srun", "squeue", "scontrol", "scancel"});
        !reachable)
        return reachable.error();
    // The session first: its name is the allocation's job name.
    std::unique_ptr<SlurmAllocExecutor> e(new SlurmAllocExecutor(settings, options, nullptr, true));
    if (const Status opened = e->open_session(settings.dir); !opened) return opened.error();
    AllocationRequest request;
    request.job_name = e->job_name();
    request.partition = settings.partition;
    request.options = settings.options;
    // As many nodes as tasks run at once, up to the nodes that respond; more
    // tasks than nodes share them, a CPU each.
    const std::size_t responding = responding_nodes(settings.partition);
    const std::size_t wanted = settings.tasks > 0 ? settings.tasks : responding;
    request.nodes = std::min(wanted, responding);
    // With 10 tasks wanted and 4 nodes responding, nodes is 4 and the option is
    // --ntasks-per-node=3, (10 + 4 - 1) / 4 rounded down. responding_nodes returns at least 1, so
    // the divisor is not zero. Options that set their own node count leave this figure out, since
    // it is worked out from request.nodes.
    if (!names_node_count(settings.options) && wanted > request.nodes)
        request.options.push_back(fmt::format("--ntasks-per-node={}", (wanted + request.nodes - 1) / request.nodes));
    say(fmt::format("waiting for a Slurm allocation ({})", request.job_name));
    auto allocation = SlurmAllocation::obtain(request);
    if (!allocation) return allocation.error();
    // Counted from the nodes granted, which can differ from request.nodes when the options name a
    // count.
    const std::size_t slots = settings.tasks > 0 ? settings.tasks : (*allocation)->nodes().size();
    say(fmt::format("Slurm allocation {} on {} node{}, {} task{} at once", (*allocation)->id(),
                    (*allocation)->nodes().size(), (*allocation)->nodes().size() == 1 ? "" : "s", slots,
                    slots == 1 ? "" : "s"));
    // The launcher takes over the allocation, so the message above has to read it first.
    e->launcher_ = std::make_shared<StepLauncher>(std::move(*allocation), slots);
    return e;
}

std::shared_ptr<Executor> SlurmAllocExecutor::alone() {
    if (settings_.time_race.empty() && settings_.timing_options.empty()) return BatchExecutor::alone();
    // Shares launcher_ and passes false for ownership: dropping this executor, also on the failure
    // below, leaves the allocation to the first one.
    std::shared_ptr<SlurmAllocExecutor> timing(
        new SlurmAllocExecutor(timing_settings(settings_), options(), launcher_, false));
    if (const Status opened = timing->open_session(settings_.dir); !opened) {
        say(fmt::format("warning: the timing runs with the screening's Slurm limits: {}", opened.error().message()));
        return BatchExecutor::alone();
    }
    if (!settings_.time_race.empty()) timing->time_option_ = "--slurm-time-race";
    return timing;
}

void SlurmAllocExecutor::release() {
    // The steps end before their directories go.
    if (owns_allocation_ && launcher_) launcher_->shutdown();
    BatchExecutor::release();
}

// submit, poll and element_name must build the same key: task 7 of batch D#2 is D#2/7.
std::string SlurmAllocExecutor::step_key(const std::string &batch_id, std::size_t task) {
    return fmt::format("{}/{}", batch_id, task);
}

Outcome<std::string> SlurmAllocExecutor::submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                                int submission) {
    // Unique across waves and the timing's executor, which share the
    // launcher: a slot may still be ending the step of an earlier wave's
    // task of the same index and submission.
    const std::string batch = fmt::format("{}#{}", dir, submission);
    // Both maps are filled before the loop because output_path looks up the submission: without
    // the entry, task 7 of submission 2 would write to step-7.0.out instead of step-7.2.out.
    tasks_of_[batch] = indices;
    submission_of_[batch] = submission;
    for (std::size_t task : indices) {
        StepSpec spec;
        // --slurm-option went to the allocation; only the timing's own
        // arguments go to its steps.
        spec.srun_options = {"--job-name=" + job_name(), "--time=" + settings_.time,
                             "--output=" + output_path(dir, batch, task)};
        spec.srun_options.insert(spec.srun_options.end(), settings_.timing_options.begin(),
                                 settings_.timing_options.end());
        spec.env = {fmt::format("COVRUN_TASK={}", task)};
        spec.shell_command = exec_task_command(dir, submission, "COVRUN_TASK");
        launcher_->launch(step_key(batch, task), std::move(spec));
    }
    return batch;
}

Outcome<std::vector<ElementState>> SlurmAllocExecutor::poll(const std::vector<std::string> &batches) {
    std::vector<ElementState> states;
    for (const std::string &batch : batches) {
        const auto tasks = tasks_of_.find(batch);
        if (tasks == tasks_of_.end()) continue;
        for (std::size_t task : tasks->second) {
            const StepState s = launcher_->state(step_key(batch, task));
            states.push_back({batch, task, s.state, s.node, s.detail, s.phase});
            // failure_detail is given the element's name, not its batch and task, so the reason is
            // filed under that name here.
            if (s.phase == Phase::failed) details_[element_name(batch, task)] = s.detail;
        }
    }
    return states;
}

void SlurmAllocExecutor::cancel(const std::vector<std::string> &) { launcher_->cancel(); }

// A TIMEOUT with no detail and the default limit reads: TIMEOUT (the limit is --slurm-time 60).
std::string SlurmAllocExecutor::failure_detail(const std::string &element, const std::string &state) {
    std::string what = state;
    if (const auto d = details_.find(element); d != details_.end() && !d->second.empty()) what += ", " + d->second;
    if (state == "TIMEOUT") what += fmt::format(" (the limit is {} {})", time_option_, settings_.time);
    return what;
}

std::string SlurmAllocExecutor::element_name(const std::string &batch_id, std::size_t task) const {
    const StepState s = launcher_->state(step_key(batch_id, task));
    // Before a step has its id, the allocation's is used: 17 (a step of task 7).
    if (!s.step_id.empty()) return s.step_id;
    return fmt::format("{} (a step of task {})", launcher_->allocation().id(), task);
}

std::string SlurmAllocExecutor::output_path(const std::string &dir, const std::string &batch_id,
                                            std::size_t task) const {
    const auto s = submission_of_.find(batch_id);
    return fmt::format("{}/step-{}.{}.out", dir, task, s == submission_of_.end() ? 0 : s->second);
}

std::optional<std::string> SlurmAllocExecutor::overlap() const {
    const bool exclusive =
        std::find(settings_.options.begin(), settings_.options.end(), "--exclusive") != settings_.options.end();
    // One slot per node keeps covrun's own steps apart and --exclusive keeps other jobs away; both
    // are needed to report no overlap. The option is compared as a whole string, so
    // --exclusive=user does not count.
    if (exclusive && launcher_->slots_per_node() == 1) return std::nullopt;
    if (exclusive)
        return fmt::format("ran as Slurm steps, up to {} on one node (--slurm-tasks above the allocation's nodes)",
                           launcher_->slots_per_node());
    return std::string("ran as Slurm steps on nodes that other jobs may have shared (no --slurm-option=--exclusive)");
}

}  // namespace covrun
