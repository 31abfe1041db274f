/*
 * Runs steps through srun inside one allocation, using a fixed set of threads that share one
 * queue. launch() records a step in states_ and queues it; a free thread in serve() takes it,
 * blocks until srun ends, and turns srun's exit and standard error into the final StepState that
 * state() copies out. mu_ guards the queue, the states, the lost nodes, the live slot count and
 * both flags, and is not held while srun runs. Shutting down cancels first and joins afterwards.
 */
#include "execute/step_launcher.h"

#include "base/paths.h"
#include "base/text_tail.h"
#include "run/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace covrun {

namespace {

// srun's own last word on a step that failed: its "srun: error:" line
// ("node2: task 0: Exited with exit code 3"), else its last line.
std::string srun_said(const std::string &err) {
    // A later error line replaces an earlier one. The prefix is 13 characters, so "srun: error:
    // node2: task 0: Exited with exit code 3" is kept from "node2" on.
    std::string said;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("srun: error: ", 0) == 0) said = line.substr(13);
    return said.empty() ? last_line(err) : said;
}

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

}  // namespace

// Takes the digits and dots right after the marker: "launching StepId=17.3 on host node2" stops at
// the space and gives "17.3". A marker with no such character after it gives nothing, like no
// marker at all.
std::optional<std::string> launched_step(const std::string &err) {
    const std::string said = "launching StepId=";
    const std::size_t at = err.find(said);
    if (at == std::string::npos) return std::nullopt;
    std::size_t to = at + said.size();
    while (to < err.size() && (std::isdigit(static_cast<unsigned char>(err[to])) || err[to] == '.')) ++to;
    if (to == at + said.size()) return std::nullopt;
    return err.substr(at + said.size(), to - at - said.size());
}

StepLauncher::StepLauncher(std::unique_ptr<SlurmAllocation> allocation, std::size_t slots)
    : allocation_(std::move(allocation)), slot_count_(std::max<std::size_t>(slots, 1)), live_slots_(slot_count_) {
    const auto &nodes = allocation_->nodes();
    // Nodes a and b with three slots give a, b, a. The allocation must hold at least one node,
    // since its node count is the divisor.
    for (std::size_t k = 0; k < slot_count_; ++k) slot_node_.push_back(nodes[k % nodes.size()]);
    // Threads start last because serve() reads slot_node_ without the lock, so the vector must be
    // complete and never change afterwards.
    for (std::size_t k = 0; k < slot_count_; ++k) threads_.emplace_back([this, k] { serve(k); });
}

StepLauncher::~StepLauncher() { shutdown(); }

std::size_t StepLauncher::slots_per_node() const {
    std::map<std::string, std::size_t> on;
    std::size_t most = 0;
    for (const auto &node : slot_node_) most = std::max(most, ++on[node]);
    return most;
}

// Reusing a key discards the state of its earlier step.
void StepLauncher::launch(const std::string &key, StepSpec spec) {
    std::lock_guard lock(mu_);
    StepState &s = states_[key];
    s = StepState{};
    // With no slot to take it the step would stay PENDING for good, so it fails here at once.
    if (cancelled_ || live_slots_ == 0) {
        s.phase = Phase::failed;
        s.state = cancelled_ ? "CANCELLED" : "NODE_FAIL";
        s.detail = cancelled_ ? "the allocation was released" : "no node of the allocation is left";
        return;
    }
    queue_.push_back({key, std::move(spec)});
    work_.notify_one();
}

// An unknown key reads as PENDING, the same as a step still queued.
StepState StepLauncher::state(const std::string &key) const {
    std::lock_guard lock(mu_);
    const auto it = states_.find(key);
    return it == states_.end() ? StepState{} : it->second;
}

// The caller holds mu_.
void StepLauncher::fail_queued(const std::string &state, const std::string &detail) {
    for (const Queued &q : queue_) {
        StepState &s = states_[q.key];
        s.phase = Phase::failed;
        s.state = state;
        s.detail = detail;
    }
    queue_.clear();
}

void StepLauncher::cancel() {
    {
        std::lock_guard lock(mu_);
        if (cancelled_) return;
        // Set before the release, so that a step whose srun ends because of it is judged
        // CANCELLED.
        cancelled_ = true;
        fail_queued("CANCELLED", "the allocation was released");
    }
    // Outside the lock, so that slots can still record their steps meanwhile. The early return
    // above keeps a second call from releasing again.
    allocation_->release();
}

void StepLauncher::shutdown() {
    cancel();
    {
        std::lock_guard lock(mu_);
        // Changed under the lock, or a slot between testing its condition and going to sleep could
        // miss the wake-up.
        stopping_ = true;
    }
    work_.notify_all();
    for (auto &t : threads_)
        if (t.joinable()) t.join();
}

void StepLauncher::serve(std::size_t slot) {
    const std::string &node = slot_node_[slot];
    const auto srun = find_on_path("srun");
    for (;;) {
        Queued q;
        {
            std::unique_lock lock(mu_);
            work_.wait(lock, [&] { return stopping_ || lost_nodes_.count(node) || !queue_.empty(); });
            // Tested before the queue is touched, so a slot on a lost node leaves waiting steps to
            // the other nodes.
            if (stopping_ || lost_nodes_.count(node)) break;
            q = std::move(queue_.front());
            queue_.pop_front();
            StepState &s = states_[q.key];
            s.phase = Phase::running;
            s.state = "RUNNING";
            s.node = node;
        }
        ProcessRequest p;
        p.program = srun ? *srun : "srun";
        p.arg0.emplace("srun");
        // -v for the step's id, which srun prints nowhere else.
        p.args = {"-v",   "--jobid=" + allocation_->id(), "--exclusive", "--nodes=1", "--ntasks=1",
                  "--nodelist=" + node};
        p.args.insert(p.args.end(), q.spec.srun_options.begin(), q.spec.srun_options.end());
        p.args.insert(p.args.end(), {"/bin/sh", "-c", q.spec.shell_command});
        p.env = q.spec.env;
        p.work_dir = std::string(".");
        p.measured = false;
        const ProcessResult r = run_process(p);

        StepState done;
        done.node = node;
        done.step_id = launched_step(r.err.bytes).value_or("");
        const std::string said = srun_said(r.err.bytes);
        bool cancelled;
        {
            std::lock_guard lock(mu_);
            cancelled = cancelled_;
        }
        // srun ends with status 0 when its node failed, and the node leaves
        // the allocation even if it comes back to the partition.
        const bool node_failed = has(r.err.bytes, "Node failure on") ||
                                 (has(r.err.bytes, "Requested node configuration is not available") &&
                                  !allocation_->holds(node));
        // The order of the tests matters: a cancelled step is not blamed on its node, and a node
        // failure is looked for before r.ok(), which srun's status 0 would satisfy.
        std::optional<std::string> lost;
        if (cancelled || r.outcome == ProcessResult::Outcome::interrupted) {
            done.state = "CANCELLED";
        } else if (node_failed) {
            done.state = "NODE_FAIL";
            lost = fmt::format("{} left the allocation (srun: {})", node, said);
            done.detail = *lost;
        } else if (r.ok()) {
            done.phase = Phase::completed;
            done.state = "COMPLETED";
        } else if (has(said, "DUE TO TIME LIMIT") || has(r.err.bytes, "DUE TO TIME LIMIT")) {
            done.state = "TIMEOUT";
        } else if (has(r.err.bytes, "Job step aborted") || has(said, "CANCELLED")) {
            done.state = "CANCELLED";
        } else {
            done.state = "FAILED";
            // A step that exits with 3 reads "exit code 3 (srun: node2: task 0: Exited with exit
            // code 3)".
            done.detail = r.outcome == ProcessResult::Outcome::exited ? fmt::format("exit code {}", r.exit_status)
                                                                      : describe(r, 0);
            if (!said.empty()) done.detail += " (srun: " + said + ")";
        }
        // Only the completed branch sets a phase; the others still have the default, pending.
        if (done.phase != Phase::completed) done.phase = Phase::failed;
        // Held to the end of the loop body and let go by the break too, so the lock after the loop
        // can take mu_ again.
        std::lock_guard lock(mu_);
        states_[q.key] = done;
        if (lost) {
            // Every slot of the node ends; with none left nothing queued can run.
            lost_nodes_.emplace(node, *lost);
            work_.notify_all();
        }
        // Also ends this slot when another slot of the same node reported the loss while this step
        // ran.
        if (lost_nodes_.count(node)) break;
    }
    std::lock_guard lock(mu_);
    // The last slot to end fails what is still queued, since nobody is left to take it.
    if (--live_slots_ == 0 && !stopping_) fail_queued("NODE_FAIL", "no node of the allocation is left");
}

}  // namespace covrun
