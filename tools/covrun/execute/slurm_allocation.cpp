#include "execute/slurm_allocation.h"

#include "base/paths.h"
#include "execute/client_command.h"
#include "execute/slurm_queue.h"
#include "run/process.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <sstream>

namespace covrun {

namespace {

constexpr double kClientSeconds = 60;

}  // namespace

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
        CommandResult said;
        said.started = r.outcome != ProcessResult::Outcome::not_started;
        said.exit_status = r.outcome == ProcessResult::Outcome::exited ? r.exit_status : -1;
        said.err = r.err.bytes;
        said.out = r.out.bytes;
        return Error(fmt::format("salloc refused the allocation: {}", said.summary()));
    }
    std::unique_ptr<SlurmAllocation> a(new SlurmAllocation(*id, request.job_name));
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

std::optional<std::string> SlurmAllocation::node_lost(const std::string &node) const {
    const CommandResult show = run_command({"scontrol", "show", "node", "-o", node}, kClientSeconds);
    if (!show.ok()) return std::nullopt;  // not known to be lost: the next step will tell
    const auto fields = scontrol_fields(show.out);
    const auto state = fields.find("State");
    if (state == fields.end()) return std::nullopt;
    for (const char *gone : {"DOWN", "DRAIN", "FAIL", "NOT_RESPONDING", "POWER"})
        if (state->second.find(gone) != std::string::npos) {
            const auto reason = fields.find("Reason");
            return reason == fields.end() ? state->second : state->second + ": " + reason->second;
        }
    return std::nullopt;
}

void SlurmAllocation::release() {
    std::call_once(released_, [this] {
        run_command({"scancel", id_}, kClientSeconds);
        run_command({"scancel", "--name=" + job_name_}, kClientSeconds);
    });
}

}  // namespace covrun
