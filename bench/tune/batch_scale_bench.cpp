// The scale model of a search on a batch system: the batch executor's own
// loop (its polls, its looks at the result files, its retries) against a
// simulated cluster on a simulated clock, so that hours of a search take
// seconds. The cluster has a number of nodes, a queue delay before an
// element may start (exponential, of a given mean), and a chance that an
// element's node fails part-way through its run. Each scenario prints the
// wall time, the submissions and the squeue calls of E evaluations of a
// program of T minutes on N nodes, beside the local run (one after another
// on one machine) and the ideal (E / N x T). The search hands its
// evaluations over in waves (a strategy's batches), each one run() of the
// executor. The bench exits 1 unless the scenarios marked as goals stay
// within 1.5 x the ideal and under 1,000 polls an hour; waves with queue
// delays are shown without one, since each waits for its slowest start.
//
//   batch_scale_bench [--evaluations E] [--minutes T] [--nodes N] [--seed S]
#include "execute/batch_executor.h"
#include "execute/task_file.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

using namespace covrun;

namespace {

namespace fs = std::filesystem;

// Tasks that are never run here: the simulated nodes leave their results.
Outcome<TaskRecords> no_task(const nlohmann::json &, TaskContext &) { return TaskRecords{}; }
const TaskKind sim_kind{"simulated", no_task};

struct Cluster {
    std::size_t nodes = 100;
    double run_seconds = 600;
    double queue_mean_seconds = 0;  // before an element may start
    double failure_rate = 0;        // the chance that an element's node fails during its run
};

class SimulatedBatch : public BatchExecutor {
public:
    SimulatedBatch(const ExperimentOptions &options, const Cluster &cluster, uint64_t seed, double poll_max)
        : BatchExecutor("simulated cluster", options, 1, 0.5, poll_max), cluster_(cluster), random_(seed),
          free_(cluster.nodes) {}
    Status open(const std::string &dir) { return open_session(dir); }
    std::optional<std::string> overlap() const override { return std::nullopt; }
    std::size_t concurrency() const override { return cluster_.nodes; }
    double shortest_task_seconds() const override { return 5; }

    int submissions = 0, polls = 0;
    int64_t now = 0;  // ns

    int64_t clock_ns() const override { return now; }
    void wait(double seconds, bool) override { advance(now + int64_t(seconds * 1e9)); }

private:
    struct Element {
        std::string batch, dir;
        std::size_t task = 0;
        int submission = 0;
        int64_t eligible = 0, end = 0;
        bool started = false, ended = false, fails = false;
    };

    Outcome<std::string> submit(const std::string &dir, const std::vector<std::size_t> &indices,
                                int submission) override {
        const std::string batch = std::to_string(++submissions);
        std::exponential_distribution<double> delay(cluster_.queue_mean_seconds > 0 ? 1 / cluster_.queue_mean_seconds : 1);
        for (std::size_t i : indices) {
            Element e;
            e.batch = batch;
            e.dir = dir;
            e.task = i;
            e.submission = submission;
            e.eligible = now + (cluster_.queue_mean_seconds > 0 ? int64_t(delay(random_) * 1e9) : 0);
            elements_.push_back(e);
        }
        return batch;
    }

    // Runs the cluster up to `until`: elements start in the order submitted
    // once eligible and a node is free, and end at their time; what happens
    // at one moment is settled before the clock moves on.
    void advance(int64_t until) {
        for (;;) {
            bool changed = false;
            for (Element &e : elements_)
                if (e.started && !e.ended && e.end <= now) {
                    end(e);
                    changed = true;
                }
            for (Element &e : elements_) {
                if (free_ == 0) break;
                if (e.started || e.eligible > now) continue;
                --free_;
                e.started = true;
                e.fails = std::bernoulli_distribution(cluster_.failure_rate)(random_);
                const double share = e.fails ? std::uniform_real_distribution<double>(0, 1)(random_) : 1.0;
                e.end = now + int64_t(cluster_.run_seconds * share * 1e9);
                changed |= e.end <= now;
            }
            if (changed) continue;
            if (now >= until) return;
            int64_t next = until;
            // A waiting element starts when a node frees, or when it becomes eligible.
            for (const Element &e : elements_)
                if (e.started && !e.ended) next = std::min(next, e.end);
                else if (!e.started && e.eligible > now) next = std::min(next, e.eligible);
            now = next;
        }
    }

    void end(Element &e) {
        e.ended = true;
        ++free_;
        if (e.fails) return;
        TaskResult r;
        r.node = "sim";
        if (const Status written = write_task_result(fmt::format("{}/result-{}.{}.json", e.dir, e.task, e.submission), r);
            !written)
            std::fprintf(stderr, "batch_scale_bench: %s\n", written.error().message().c_str());
    }

    Outcome<std::vector<ElementState>> poll(const std::vector<std::string> &) override {
        ++polls;
        std::vector<ElementState> states;
        for (const Element &e : elements_) {
            const Phase phase = !e.started ? Phase::pending
                                : !e.ended ? Phase::running
                                : e.fails  ? Phase::failed
                                           : Phase::completed;
            const char *state = phase == Phase::pending   ? "PENDING"
                                : phase == Phase::running ? "RUNNING"
                                : phase == Phase::failed  ? "NODE_FAIL"
                                                          : "COMPLETED";
            states.push_back({e.batch, e.task, state, "sim", "", phase});
        }
        return states;
    }
    void cancel(const std::vector<std::string> &) override {}
    std::string failure_detail(const std::string &, const std::string &state) override { return state; }
    std::string element_name(const std::string &batch, std::size_t index) const override {
        return batch + "_" + std::to_string(index);
    }
    std::string output_path(const std::string &dir, const std::string &, std::size_t index) const override {
        return fmt::format("{}/out-{}", dir, index);
    }

    Cluster cluster_;
    std::mt19937_64 random_;
    std::size_t free_;
    std::vector<Element> elements_;
};

struct Scenario {
    const char *what;
    std::size_t wave;  // evaluations a run() of the executor gets; 0: all of them
    double queue_mean_seconds, failure_rate;
    bool goal;
};

struct Figures {
    double wall_seconds = 0;
    int submissions = 0, polls = 0;
    std::size_t failed = 0;
};

Figures simulate(const Scenario &s, std::size_t evaluations, Cluster cluster, uint64_t seed, double poll_max,
                 const std::string &dir) {
    cluster.queue_mean_seconds = s.queue_mean_seconds;
    cluster.failure_rate = s.failure_rate;
    ExperimentOptions options;
    options.progress = false;
    SimulatedBatch batch(options, cluster, seed, poll_max);
    Figures f;
    if (const Status opened = batch.open(dir); !opened) {
        std::fprintf(stderr, "batch_scale_bench: %s\n", opened.error().message().c_str());
        std::exit(2);
    }
    const std::size_t wave = s.wave > 0 ? s.wave : evaluations;
    for (std::size_t first = 0; first < evaluations; first += wave) {
        std::vector<Task> tasks(std::min(wave, evaluations - first));
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].kind = &sim_kind;
            tasks[i].label = fmt::format("evaluation {}", first + i + 1);
        }
        const auto results = batch.run(tasks, "screening");
        if (!results) {
            std::fprintf(stderr, "batch_scale_bench: %s\n", results.error().message().c_str());
            std::exit(2);
        }
        for (const TaskResult &r : *results) f.failed += r.failure.has_value();
    }
    f.wall_seconds = double(batch.now) / 1e9;
    f.submissions = batch.submissions;
    f.polls = batch.polls;
    batch.release();
    return f;
}

std::string hours(double seconds) { return fmt::format("{:.2f} h", seconds / 3600); }

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"The scale model of a search on a batch system, on a simulated clock"};
    std::size_t evaluations = 1000, nodes = 100;
    double minutes = 10, poll_max = 30;
    uint64_t seed = 1;
    app.add_option("--evaluations", evaluations, "Evaluations of the search")->capture_default_str();
    app.add_option("--minutes", minutes, "Minutes one run of the program takes")->capture_default_str();
    app.add_option("--nodes", nodes, "Nodes of the cluster")->capture_default_str();
    app.add_option("--poll", poll_max, "The longest wait between two polls, as --slurm-poll")->capture_default_str();
    app.add_option("--seed", seed, "Seed of the queue delays and the failures")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const Cluster cluster{nodes, minutes * 60, 0, 0};
    const double ideal = std::ceil(double(evaluations) / double(nodes)) * cluster.run_seconds;
    const double local = double(evaluations) * cluster.run_seconds;
    std::printf("%zu evaluations of a %.0f-minute program on %zu nodes: ideal %s, local (one machine) %s\n\n",
                evaluations, minutes, nodes, hours(ideal).c_str(), hours(local).c_str());
    const Scenario scenarios[] = {
        {"one wave, no queue delay", 0, 0, 0, true},
        {"one wave, 60 s queue delay", 0, 60, 0, true},
        {"one wave, 60 s delay, 1 % node failures", 0, 60, 0.01, true},
        {"waves of a node each, no queue delay", nodes, 0, 0, true},
        // Each wave waits for its slowest start: the search's batching, not
        // the executor, sets this one.
        {"waves of a node each, 60 s delay", nodes, 60, 0, false},
        {"waves of a node each, 60 s delay, 1 % node failures", nodes, 60, 0.01, false},
    };
    const fs::path dir = fs::temp_directory_path() / fmt::format("batch-scale-bench-{}", ::getpid());
    std::printf("%-54s %9s %7s %12s %7s %10s %7s\n", "scenario", "wall", "x ideal", "submissions", "polls",
                "polls/hour", "failed");
    bool met = true;
    for (const Scenario &s : scenarios) {
        const Figures f = simulate(s, evaluations, cluster, seed, poll_max, dir.string());
        const double ratio = f.wall_seconds / ideal;
        const double per_hour = double(f.polls) / (f.wall_seconds / 3600);
        const bool ok = ratio <= 1.5 && per_hour < 1000;
        if (s.goal && !ok) met = false;
        std::printf("%-54s %9s %7.2f %12d %7d %10.0f %7zu%s\n", s.what, hours(f.wall_seconds).c_str(), ratio,
                    f.submissions, f.polls, per_hour, f.failed, s.goal ? (ok ? "" : "  (goal missed)") : "  (no goal)");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return met ? 0 : 1;
}
