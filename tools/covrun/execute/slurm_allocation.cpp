/*
 * Obtains one job allocation through salloc, resolves its nodes and cancels it when the holder is
 * done. obtain takes the job id from salloc's stderr and builds the object at once, so a later
 * failure releases the job through the destructor. The job name is a second handle on it, for the
 * case where no id was read. nodes_ is filled once in obtain, while holds asks the controller
 * again on each call.
 */
#include "execute/slurm_allocation.h"

#include "base/paths.h"
#include "execute/client_command.h"
#include "execute/slurm_queue.h"
#include "run/process.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <sstream>
#include <ctime>

namespace covrun {

namespace {

constexpr double kClientSeconds = 60;
// How long a released allocation is waited for to leave the queue.
constexpr double kLeaveSeconds = 20;

}  // namespace

// A phrase with no digits right after it is passed over, and the granted one is tried first, so it
// wins when stderr has both.
std::optional<std::string> granted_allocation(const std::string &err) {
    for (const char *said : {"Granted job allocation ", "Pending job allocation "}) {
        const std::size_t at = err.find(said);
        if (at == std::string::npos) continue;
        std::size_t from = at + std::char_traits<char>::length(said), to = from;
        while (to < err.size() && std::isdigit(static_cast<unsigned char>(err[to]))) ++to;
        if (to > from) return err.substr(from, to - from);
    }
    return std::nullopt;
}

// rfind with position 0 is a prefix test: -N4 and --nodes=4 match, while --nodelist=a does not.
// SlurmAllocExecutor::connect asks the same question before it adds --ntasks-per-node.
bool names_node_count(const std::vector<std::string> &options) {
    for (const std::string &o : options)
        if (o == "-N" || o.rfind("-N", 0) == 0 || o == "--nodes" || o.rfind("--nodes=", 0) == 0) return true;
    return false;
}

Outcome<std::unique_ptr<SlurmAllocation>> SlurmAllocation::obtain(const AllocationRequest &request) {
    const auto salloc = find_on_path("salloc");
    if (!salloc) return Error("--slurm-mode alloc needs salloc on PATH, and there is none");
    ProcessRequest p;
    p.program = *salloc;
    p.arg0.emplace("salloc");
    p.args = {"--no-shell", "--no-kill", "--job-name=" + request.job_name};
    if (!request.partition.empty()) p.args.push_back("--partition=" + request.partition);
    if (!names_node_count(request.options)) p.args.push_back(fmt::format("--nodes={}", request.nodes));
    p.args.insert(p.args.end(), request.options.begin(), request.options.end());
    p.work_dir = std::string(".");
    p.output_kept = SIZE_MAX;
    p.measured = false;
    // A busy queue may keep it waiting for hours; Ctrl-C ends the wait.
    p.timeout_seconds = 0;
    p.stops_on_interrupt = true;
    const ProcessResult r = run_process(p);
    const auto id = granted_allocation(r.err.bytes);
    if (!r.ok() || !id) {
        // A request cut off while it waited may still be granted later.
        run_command({"scancel", "--name=" + request.job_name}, kClientSeconds);
        if (r.outcome == ProcessResult::Outcome::interrupted || interrupted())
            return Error("interrupted while waiting for the Slurm allocation; it was cancelled", exit_interrupted);
        // Repacked as a CommandResult to use its summary; -1 stands for a salloc that did not exit
        // normally.
        CommandResult said;
        said.started = r.outcome != ProcessResult::Outcome::not_started;
        said.exit_status = r.outcome == ProcessResult::Outcome::exited ? r.exit_status : -1;
        said.err = r.err.bytes;
        said.out = r.out.bytes;
        return Error(fmt::format("salloc refused the allocation: {}", said.summary()));
    }
    std::unique_ptr<SlurmAllocation> a(new SlurmAllocation(*id, request.job_name));
    // squeue prints the nodes in compact form, such as n[1-3], which scontrol expands to n1, n2
    // and n3, one a line.
    const CommandResult list = run_command({"squeue", "-h", "-j", *id, "-o", "%N"}, kClientSeconds);
    const std::string compact = list.out.substr(0, list.out.find('\n'));
    const CommandResult names = run_command({"scontrol", "show", "hostnames", compact}, kClientSeconds);
    std::istringstream in(names.out);
    for (std::string node; in >> node;) a->nodes_.push_back(node);
    if (!list.ok() || !names.ok() || a->nodes_.empty())
        return Error(fmt::format("the Slurm allocation {} names no nodes (squeue: {})", *id,
                                 list.ok() ? names.summary() : list.summary()));
    return a;
}

SlurmAllocation::~SlurmAllocation() { release(); }

bool SlurmAllocation::holds(const std::string &node) const {
    const CommandResult list = run_command({"squeue", "-h", "-j", id_, "-o", "%N"}, kClientSeconds);
    if (!list.ok()) return true;
    const CommandResult names =
        run_command({"scontrol", "show", "hostnames", list.out.substr(0, list.out.find('\n'))}, kClientSeconds);
    if (!names.ok()) return true;
    std::istringstream in(names.out);
    for (std::string n; in >> n;)
        if (n == node) return true;
    return false;
}

// call_once lets an explicit release and the destructor's share one cancellation; a second thread
// would wait here until the first is through.
void SlurmAllocation::release() {
    std::call_once(released_, [this] {
        run_command({"scancel", id_}, kClientSeconds);
        run_command({"scancel", "--name=" + job_name_}, kClientSeconds);
        // A cancelled job stays COMPLETING while its nodes end its steps.
        const int64_t until = monotonic_ns() + int64_t(kLeaveSeconds * 1e9);
        // Ends early when squeue fails or lists nothing. The deadline is looked at only between
        // queries, so a slow squeue can carry the wait past kLeaveSeconds by up to its own time
        // limit.
        while (monotonic_ns() < until) {
            const CommandResult q =
                run_command({"squeue", "-h", "-j", id_, "-t", "PD,R,CG,S,CF", "-o", "%i"}, kClientSeconds);
            if (!q.ok() || q.out.empty()) break;
            const timespec pause{0, 200000000};
            ::nanosleep(&pause, nullptr);
        }
    });
}

}  // namespace covrun
