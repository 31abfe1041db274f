// covrun --executor slurm against a real cluster (scripts/slurm-local.sh up,
// as scripts/ci.d/50-slurm-smoke.sh starts it): the same results as a local
// run with every run placed on a node, speedups within one node, a task
// cancelled from outside or losing its node reported and tried again,
// Ctrl-C cancelling the rest; tune's search as it is made locally. Skipped
// when no cluster answers.
#include "base/paths.h"
#include "execute/client_command.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace covrun_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Slurm : public ::testing::Test {
protected:
    void SetUp() override {
        const char *conf = std::getenv("SLURM_CONF");
        if (!conf || !*conf || !fs::exists(conf)) GTEST_SKIP() << "no Slurm cluster: SLURM_CONF names no file";
        if (!covrun::run_command({"scontrol", "ping"}, 20).ok())
            GTEST_SKIP() << "no Slurm cluster: its controller does not answer";
    }
};

// covrun started in the background, its output in files.
class Background {
public:
    Background(const std::vector<std::string> &args, const std::string &cwd) : dir_(cwd) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            const int out = ::open("covrun.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open("covrun.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<std::string> argv{COVRUN_EXE};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char *> cargv;
            for (auto &a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int sig) { ::kill(pid_, sig); }
    int wait(int seconds = 240) {
        int status = 0;
        for (int i = 0; i < seconds * 10; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "covrun did not finish:\n" << err();
        return -1;
    }
    std::string err() const { return read_file(dir_ + "/covrun.err"); }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The directory of this covrun invocation inside --slurm-dir, once made.
std::string session_in(const std::string &slurm_dir) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(slurm_dir, ec))
        if (e.path().filename().string().rfind("covrun-", 0) == 0) return e.path().string();
    return "";
}

// Waits until `found` gives something, up to `seconds`.
template <typename Find>
auto poll_for(int seconds, Find found) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (auto f = found(); !f.empty()) return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return decltype(found())();
}

// The files of a wave of tasks whose names start with `prefix`.
std::vector<std::string> files_of(const std::string &wave, const std::string &prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(wave, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find(".part") == std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, json> programs_by_name(const json &doc) {
    std::map<std::string, json> m;
    for (const auto &f : doc.at("families"))
        for (const auto &p : f.at("programs")) m[p.at("program").get<std::string>()] = p;
    return m;
}

#ifdef COVRUN_SUITE_DIR
// The issue's own command, in an empty directory: the same eight tokens and
// verdicts as a local run, a job and a node in every run's record.
TEST_F(Slurm, SuiteGivesTheTokensAndVerdictsOfALocalRun) {
    TempDir cwd, local_cwd, work;
    const auto slurm = run_covrun({"--executor", "slurm", "--runs", "1", "--warmup", "0", "--json", "out.json"},
                                  cwd.path(), 280);
    ASSERT_EQ(slurm.status, 0) << slurm.err;
    EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{"out.json"});
    const auto local = run_covrun({"--runs", "1", "--warmup", "0", "--jobs", "8", "--work-dir", work.path(), "--json",
                                   "local.json"},
                                  local_cwd.path(), 280);
    ASSERT_EQ(local.status, 0) << local.err;

    const json doc = json::parse(read_file(cwd / "out.json"));
    const auto on_slurm = programs_by_name(doc);
    const auto here = programs_by_name(json::parse(read_file(local_cwd / "local.json")));
    ASSERT_EQ(on_slurm.size(), 8u);
    std::set<std::string> nodes;
    for (const auto &[name, p] : here) {
        SCOPED_TRACE(name);
        const json &s = on_slurm.at(name);
        EXPECT_EQ(s.at("value").at("token"), p.at("value").at("token"));
        EXPECT_EQ(s.at("own_verdict"), p.at("own_verdict"));
        EXPECT_EQ(s.at("threshold_verdicts"), p.at("threshold_verdicts"));
        ASSERT_EQ(s.at("run_records").size(), 1u);
        const json &run = s.at("run_records").at(0);
        ASSERT_TRUE(run.at("node").is_string()) << run.dump();
        ASSERT_TRUE(run.at("job_id").is_string()) << run.dump();
        nodes.insert(run.at("node").get<std::string>());
        EXPECT_TRUE(p.at("run_records").at(0).at("node").is_null());
    }
    // A family's round is one task: one job, one node.
    for (const auto &f : doc.at("families")) {
        std::set<std::string> jobs;
        for (const auto &p : f.at("programs")) jobs.insert(p.at("run_records").at(0).at("job_id").get<std::string>());
        EXPECT_EQ(jobs.size(), 1u) << f.at("family");
        EXPECT_EQ(f.at("nodes").size(), 1u);
        EXPECT_TRUE(f.at("comparable_across_nodes").get<bool>());
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"node1", "node2"}));
}
#endif

// Two rounds of one family go to the two nodes: each speedup is taken
// within a round, and the family is marked as not comparable across nodes.
TEST_F(Slurm, RoundsOnTwoNodesTakeTheSpeedupWithinEachRound) {
    TempDir cwd;
    const auto r = run_covrun({"run", "--executor", "slurm", "--slurm-dir", cwd / "slurm", "--ref",
                               fixture("fixture_ref"), "--variant", fixture("fixture_close"), "--variant",
                               fixture("fixture_far"), "--runs", "2", "--warmup", "1", "--json", "r.json"},
                              cwd.path(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "fixture: rounds ran on node1 and node2")) << r.out;
    EXPECT_TRUE(has(r.err, "running on Slurm: 0 pending, 0 running, 2 done, 0 failed of 2 tasks")) << r.err;
    const json fam = json::parse(read_file(cwd / "r.json")).at("families").at(0);
    EXPECT_FALSE(fam.at("comparable_across_nodes").get<bool>());
    const json &p = fam.at("programs");
    std::map<int, std::pair<std::string, std::string>> round_place;  // round: job, node
    for (const auto &prog : p)
        for (const auto &run : prog.at("run_records")) {
            const auto place = std::pair{run.at("job_id").get<std::string>(), run.at("node").get<std::string>()};
            const auto [it, fresh] = round_place.emplace(run.at("round").get<int>(), place);
            EXPECT_EQ(it->second, place) << "a round ran in more than one job";
        }
    ASSERT_EQ(round_place.size(), 2u);
    EXPECT_NE(round_place[1].second, round_place[2].second);
    EXPECT_TRUE(p[1].at("own_verdict").get<bool>());
    EXPECT_FALSE(p[2].at("own_verdict").get<bool>());
    for (std::size_t v = 1; v < 3; ++v) {
        const json &ref = p[0].at("run_records"), &var = p[v].at("run_records");
        double sum = 0;
        for (std::size_t k = 0; k < 2; ++k)
            sum += ref[k].at("kernel_ns").get<double>() / var[k].at("kernel_ns").get<double>();
        EXPECT_DOUBLE_EQ(p[v].at("speedup").get<double>(), sum / 2);
    }
    EXPECT_FALSE(fs::exists(cwd / "slurm"));
}

// An element cancelled from outside, or whose node is lost, while it runs:
// tried again when a retry is left, reported with its Slurm state either way.
TEST_F(Slurm, TaskCancelledOrLostIsReportedAndRetried) {
    const struct {
        bool lose_node;  // else scancel
        const char *retries;
        int status;
        std::vector<std::string> messages;
        std::size_t slow_runs;
    } cases[] = {
        {false, "1", 0, {"fixture round 2 (job ", "CANCELLED", "trying again (attempt 2 of 2)"}, 2},
        {false, "0", 3, {"fixture round 2: CANCELLED", "attempt 1 of 1)", "fixture_slow"}, 1},
        {true, "1", 0, {"NODE_FAIL", "reason NodeDown", "trying again (attempt 2 of 2)"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.lose_node ? "node lost" : "scancel") + ", --retries " + c.retries);
        TempDir cwd;
        const std::string slurm_dir = cwd / "slurm";
        Background covrun({"run", "--executor", "slurm", "--slurm-dir", slurm_dir, "--retries", c.retries, "--ref",
                           fixture("fixture_ref"), "--variant", fixture("fixture_slow"), "--runs", "2", "--warmup", "0",
                           "--json", "r.json"},
                          cwd.path());
        // The element's output file appears when it starts on its node.
        const std::string started = poll_for(60, [&] {
            const std::string session = session_in(slurm_dir);
            const auto out = session.empty() ? std::vector<std::string>{} : files_of(session + "/2-running", "slurm-");
            for (const auto &name : out)
                if (name.size() > 6 && name.substr(name.size() - 6) == "_1.out") return name;
            return std::string();
        });
        ASSERT_FALSE(started.empty()) << covrun.err();
        const std::string element = started.substr(6, started.size() - 10);  // slurm-<array>_1.out
        std::string node;
        if (c.lose_node) {
            const auto q = covrun::run_command({"squeue", "-h", "-j", element, "-o", "%N"}, 30);
            node = q.out.substr(0, q.out.find('\n'));
            ASSERT_FALSE(node.empty()) << q.summary();
            ASSERT_TRUE(
                covrun::run_command({"scontrol", "update", "NodeName=" + node, "State=DOWN", "Reason=covrun-test"}, 30)
                    .ok());
        } else {
            ASSERT_TRUE(covrun::run_command({"scancel", element}, 30).ok());
        }
        EXPECT_EQ(covrun.wait(), c.status) << covrun.err();
        // The node registers again by itself; make sure before the next test.
        if (!node.empty()) covrun::run_command({"scontrol", "update", "NodeName=" + node, "State=RESUME"}, 30);
        for (const auto &m : c.messages) EXPECT_TRUE(has(covrun.err(), m)) << covrun.err();
        const auto programs = programs_by_name(json::parse(read_file(cwd / "r.json")));
        EXPECT_EQ(programs.at("fixture_slow").at("run_records").size(), c.slow_runs);
    }
}

// Ctrl-C while tasks run or wait: every job of this covrun is cancelled (in
// the alloc mode its allocation, steps and all), the table shows what
// finished, exit status 130.
TEST_F(Slurm, InterruptCancelsEveryJobItSubmitted) {
    for (const char *mode : {"array", "alloc"}) {
        SCOPED_TRACE(mode);
        TempDir cwd;
        const std::string slurm_dir = cwd / "slurm";
        // A node each: two rounds run, two wait.
        Background covrun({"run", "--executor", "slurm", "--slurm-mode", mode, "--slurm-dir", slurm_dir,
                           "--slurm-option=--exclusive", "--keep", "--ref", fixture("fixture_ref"), "--variant",
                           fixture("fixture_slow"), "--runs", "4", "--warmup", "0", "--json", "r.json"},
                          cwd.path());
        const auto results = poll_for(60, [&] {
            const std::string session = session_in(slurm_dir);
            const auto done =
                session.empty() ? std::vector<std::string>{} : files_of(session + "/2-running", "result-");
            return done.size() >= 2 ? done : std::vector<std::string>{};
        });
        ASSERT_EQ(results.size(), 2u) << covrun.err();
        covrun.signal(SIGINT);
        EXPECT_EQ(covrun.wait(), 130) << covrun.err();
        EXPECT_TRUE(has(covrun.err(), "interrupted: cancelling the Slurm jobs")) << covrun.err();
        EXPECT_TRUE(has(covrun.err(), "measured of 2 programs; the table holds the runs that completed"))
            << covrun.err();
        const std::string name = fs::path(session_in(slurm_dir)).filename().string();
        const auto left = covrun::run_command({"squeue", "-h", "-n", name, "-t", "PD,R,CG", "-o", "%i %T"}, 30);
        ASSERT_TRUE(left.ok()) << left.summary();
        EXPECT_EQ(left.out, "") << "jobs of " << name << " still there";
        const json doc = json::parse(read_file(cwd / "r.json"));
        EXPECT_TRUE(doc.at("interrupted").get<bool>());
        const auto runs = programs_by_name(doc).at("fixture_slow").at("run_records").size();
        EXPECT_GE(runs, 2u) << covrun.err();
        EXPECT_LT(runs, 4u);
    }
}

// The steps of this covrun's allocation after its first ("17.2 node2"), the
// first finding the ideal values, once there are `count`.
std::vector<std::string> round_steps(const std::string &job_name, std::size_t count) {
    return poll_for(60, [&] {
        const auto q = covrun::run_command({"squeue", "-h", "-s", "-o", "%i %N %j"}, 30);
        std::vector<std::string> steps;
        std::istringstream in(q.out);
        for (std::string id, node, name; in >> id >> node >> name;) {
            const std::string step = id.substr(id.find('.') + 1);
            if (name == job_name && !step.empty() && std::isdigit(static_cast<unsigned char>(step[0])) &&
                step != "0")
                steps.push_back(id + " " + node);
        }
        return steps.size() >= count ? steps : std::vector<std::string>{};
    });
}

// In the alloc mode a step cancelled from outside, or whose node is lost,
// is tried again in the same allocation while a retry is left (on another
// node when its own is gone), and reported with its state either way.
TEST_F(Slurm, AllocStepCancelledOrLostIsRetried) {
    const struct {
        bool lose_node;  // else scancel of the step
        const char *retries;
        int status;
        std::vector<std::string> messages;
        std::size_t slow_runs;  // with the first round cancelled, one fewer
    } cases[] = {
        {false, "1", 0, {"CANCELLED", "trying again (attempt 2 of 2)"}, 2},
        {false, "0", 3, {": CANCELLED", "attempt 1 of 1)"}, 1},
        {true, "1", 0, {"NODE_FAIL", "left the allocation", "trying again (attempt 2 of 2)"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.lose_node ? "node lost" : "scancel") + ", --retries " + c.retries);
        TempDir cwd;
        const std::string slurm_dir = cwd / "slurm";
        Background covrun({"run", "--executor", "slurm", "--slurm-mode", "alloc", "--slurm-dir", slurm_dir,
                           "--retries", c.retries, "--ref", fixture("fixture_ref"), "--variant",
                           fixture("fixture_slow"), "--runs", "2", "--warmup", "0", "--json", "r.json"},
                          cwd.path());
        const std::string session = poll_for(60, [&] { return session_in(slurm_dir); });
        ASSERT_FALSE(session.empty()) << covrun.err();
        const std::string name = fs::path(session).filename().string();
        // Both rounds run, a step each.
        const auto steps = round_steps(name, 2);
        ASSERT_FALSE(steps.empty()) << covrun.err();
        const std::string step = steps.back().substr(0, steps.back().find(' '));
        const std::string node = c.lose_node ? steps.back().substr(steps.back().find(' ') + 1) : "";
        if (c.lose_node)
            ASSERT_TRUE(
                covrun::run_command({"scontrol", "update", "NodeName=" + node, "State=DOWN", "Reason=covrun-test"}, 30)
                    .ok());
        else
            ASSERT_TRUE(covrun::run_command({"scancel", step}, 30).ok());
        EXPECT_EQ(covrun.wait(), c.status) << covrun.err();
        if (!node.empty()) covrun::run_command({"scontrol", "update", "NodeName=" + node, "State=RESUME"}, 30);
        for (const auto &m : c.messages) EXPECT_TRUE(has(covrun.err(), m)) << covrun.err();
        const auto programs = programs_by_name(json::parse(read_file(cwd / "r.json")));
        // The two rounds' steps start side by side, in either order. A
        // program's runs are kept up to its first failed one, as when the
        // rounds run one after the other: a cancelled first round, with no
        // retry, leaves none.
        const bool first_lost = c.status != 0 && has(covrun.err(), "round 1: CANCELLED");
        EXPECT_EQ(programs.at("fixture_slow").at("run_records").size(), c.slow_runs - (first_lost ? 1 : 0))
            << covrun.err();
        const auto left = covrun::run_command({"squeue", "-h", "-n", name, "-t", "PD,R,CG", "-o", "%i %T"}, 30);
        EXPECT_EQ(left.out, "") << "the allocation " << name << " is still there";
    }
}

// What a search evaluated, in the order it asked: the assignment, the value
// and the verdict.
std::vector<std::string> evaluations_of(const json &doc) {
    std::vector<std::string> v;
    for (const auto &e : doc.at("evaluations"))
        v.push_back(e.at("difference").get<std::string>() + " " + e.at("token").dump() + " " + e.at("pass").dump());
    return v;
}

// What `scontrol show job` says of a job ("17_3"), on one line.
std::string job_fields(const std::string &job) {
    return covrun::run_command({"scontrol", "show", "job", "-o", job}, 30).out;
}

// tune through Slurm: the screening runs go out as array tasks, the timing
// as one task; the search asks for the same evaluations and gets the same
// answers as on this machine. The builds are shared through one cache, as
// the nodes share the programs.
TEST_F(Slurm, TuneMakesTheSameEvaluationsAsLocally) {
    const struct {
        std::vector<std::string> search;
        bool resume;
    } cases[] = {
        {{"--strategy", "exhaustive", "--over", "pi,h"}, false},
        {{}, true},  // delta debugging, as the issue asks for sinquad
    };
    for (const auto &c : cases) {
        TempDir cwd;
        std::vector<std::string> args{"tune",       "--family", "sinquad", "--runs",       "1",
                                      "--max-runs", "1",        "--confirm", "1",          "--warmup",
                                      "0",          "--candidates", "2",     "--cache-dir", cwd / "cache"};
        args.insert(args.end(), c.search.begin(), c.search.end());
        auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> a = args;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        const auto local = run_covrun(with({"--journal", "local.jsonl", "--json", "local.json"}), cwd.path(), 280);
        ASSERT_EQ(local.status, 0) << local.err;
        // The timing's tasks with limits of their own.
        const auto slurm = run_covrun(with({"--executor", "slurm", "--slurm-dir", cwd / "slurm", "--journal",
                                            "slurm.jsonl", "--json", "slurm.json", "--slurm-time-race", "7",
                                            "--slurm-timing-option=--comment=covrun-timing"}),
                                      cwd.path(), 280);
        ASSERT_EQ(slurm.status, 0) << slurm.err;
        EXPECT_TRUE(has(slurm.err, "screening on Slurm: ")) << slurm.err;
        EXPECT_TRUE(has(slurm.err, "timing on Slurm: 0 pending, 0 running, 1 done, 0 failed of 1 tasks")) << slurm.err;
        const json here = json::parse(read_file(cwd / "local.json")),
                   there = json::parse(read_file(cwd / "slurm.json"));
        EXPECT_EQ(evaluations_of(there), evaluations_of(here));
        EXPECT_GT(evaluations_of(here).size(), 8u);
        // Where each ran: every evaluation and timed run names its node and
        // job on Slurm, none here; the timing's job has its own limits.
        for (const auto &e : there.at("evaluations")) {
            EXPECT_TRUE(e.at("node").is_string() && e.at("job_id").is_string()) << e.dump();
            EXPECT_TRUE(has(job_fields(e.at("job_id").get<std::string>()), " TimeLimit=01:00:00 "));
        }
        for (const auto &e : here.at("evaluations")) EXPECT_TRUE(e.at("node").is_null()) << e.dump();
        const json &timed = there.at("reference").at("measures");
        ASSERT_FALSE(timed.at("job_id").empty()) << timed.dump();
        for (const auto &n : timed.at("node")) EXPECT_TRUE(n.is_string()) << timed.dump();
        const std::string timing_job = job_fields(timed.at("job_id").at(0).get<std::string>());
        EXPECT_TRUE(has(timing_job, " TimeLimit=00:07:00 ")) << timing_job;
        EXPECT_TRUE(has(timing_job, " Comment=covrun-timing ")) << timing_job;
        if (here.contains("minimal") && !here.at("minimal").is_null()) {
            EXPECT_EQ(there.at("minimal").at("compact"), here.at("minimal").at("compact"));
        }
        if (!c.resume) continue;
        ASSERT_TRUE(here.at("minimal").is_object());
        // The journal of the Slurm search resumes as a local one does: nothing
        // is evaluated again.
        const auto again = run_covrun(with({"--executor", "slurm", "--slurm-dir", cwd / "slurm", "--journal",
                                            "slurm.jsonl", "--resume", "--json", "again.json"}),
                                      cwd.path(), 280);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_FALSE(has(again.err, "screening on Slurm")) << again.err;
        EXPECT_EQ(evaluations_of(json::parse(read_file(cwd / "again.json"))), evaluations_of(here));
    }
}

// tune in one allocation: the same evaluations as on this machine, each a
// step ("17.4") of the one job, the timing too, and no job left at the end.
TEST_F(Slurm, AllocTuneMakesTheSameEvaluationsAsLocally) {
    TempDir cwd;
    const std::vector<std::string> args{"tune",      "--family",     "sinquad", "--runs",     "1",
                                        "--max-runs", "1",           "--confirm", "1",        "--warmup",
                                        "0",         "--candidates", "2",       "--cache-dir", cwd / "cache",
                                        "--strategy", "exhaustive",  "--over",  "pi,h"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = args;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const auto local = run_covrun(with({"--journal", "local.jsonl", "--json", "local.json"}), cwd.path(), 280);
    ASSERT_EQ(local.status, 0) << local.err;
    const auto alloc = run_covrun(with({"--executor", "slurm", "--slurm-mode", "alloc", "--slurm-dir", cwd / "slurm",
                                        "--journal", "alloc.jsonl", "--json", "alloc.json"}),
                                  cwd.path(), 280);
    ASSERT_EQ(alloc.status, 0) << alloc.err;
    EXPECT_TRUE(has(alloc.err, "timing on Slurm: 0 pending, 0 running, 1 done, 0 failed of 1 tasks")) << alloc.err;
    const json here = json::parse(read_file(cwd / "local.json")), there = json::parse(read_file(cwd / "alloc.json"));
    EXPECT_EQ(evaluations_of(there), evaluations_of(here));
    EXPECT_GT(evaluations_of(here).size(), 8u);
    std::set<std::string> jobs;
    auto job_of = [&](const json &step) {
        const std::string id = step.get<std::string>();
        EXPECT_NE(id.find('.'), std::string::npos) << id << " is no step";
        jobs.insert(id.substr(0, id.find('.')));
    };
    for (const auto &e : there.at("evaluations")) {
        EXPECT_TRUE(e.at("node").is_string()) << e.dump();
        job_of(e.at("job_id"));
    }
    for (const auto &step : there.at("reference").at("measures").at("job_id")) job_of(step);
    ASSERT_EQ(jobs.size(), 1u);
    const auto left = covrun::run_command({"squeue", "-h", "-j", *jobs.begin(), "-t", "PD,R,CG", "-o", "%i %T"}, 30);
    EXPECT_EQ(left.out, "") << "the allocation is still there";
}

// A controller that does not answer is one message and status 2, at once.
TEST_F(Slurm, UnreachableControllerIsOneMessage) {
    TempDir dir;
    std::string conf = read_file(std::getenv("SLURM_CONF"));
    const std::size_t at = conf.find("SlurmctldPort=");
    ASSERT_NE(at, std::string::npos);
    conf.replace(at, conf.find('\n', at) - at, "SlurmctldPort=1");
    write_file(dir / "dead.conf", conf);
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_covrun({"run", "--executor", "slurm", "--ref", fixture("fixture_ref")}, dir.path(), 60,
                              {"SLURM_CONF=" + (dir / "dead.conf")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "covrun: the Slurm controller cannot be reached (scontrol ping: ")) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"dead.conf"});
}

}  // namespace
}  // namespace covrun_test
