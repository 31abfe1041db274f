/*
 * Converts between Slurm's text and the values the executor works with; it runs no commands and
 * keeps no state. Text that does not fit is skipped or answered with nullopt, and the caller
 * decides what that means.
 */
#include "execute/slurm_queue.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace covrun {

std::optional<std::string> parsable_job_id(const std::string &out) {
    std::string line = out.substr(0, out.find('\n'));
    // The cluster name goes first, then trailing blanks, so "17;cluster" leaves "17".
    line = line.substr(0, line.find(';'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) return std::nullopt;
    for (char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return line;
}

// Each pass takes the longest run from i to j: {0,1,2,3,5} gives "0-3", then "5". Unsorted input
// still names every index, only with fewer ranges.
std::string array_indices(const std::vector<std::size_t> &v) {
    std::string s;
    for (std::size_t i = 0; i < v.size();) {
        std::size_t j = i;
        while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
        if (!s.empty()) s += ',';
        s += std::to_string(v[i]);
        if (j > i) s += '-' + std::to_string(v[j]);
        i = j + 1;
    }
    return s;
}

std::vector<QueueLine> queue_lines(const std::string &out) {
    std::vector<QueueLine> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t p = 0;
        for (;;) {
            const std::size_t bar = line.find('|', p);
            f.push_back(line.substr(p, bar == std::string::npos ? std::string::npos : bar - p));
            if (bar == std::string::npos) break;
            p = bar + 1;
        }
        // The fields follow the order of kSqueueFormat. A reason that itself holds "|" makes more
        // than five, and just its first part is kept.
        if (f.size() < 5) continue;
        QueueLine q;
        q.array_id = f[0];
        const auto [end, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), q.index);
        // The whole field must be a number: "3" passes, while a pending range such as "[4-9]" is
        // skipped.
        if (ec != std::errc() || end != f[1].data() + f[1].size() || f[1].empty()) continue;
        q.state = f[2];
        q.node = f[3];
        q.reason = f[4];
        lines.push_back(q);
    }
    return lines;
}

// A state that is not listed counts as failed, so a further state in which a job still lives has
// to be added here, or its task is taken to have ended.
Phase phase_of(const std::string &state) {
    if (state == "PENDING" || state == "REQUEUED" || state == "REQUEUE_HOLD" || state == "REQUEUE_FED")
        return Phase::pending;
    if (state == "COMPLETED") return Phase::completed;
    for (const char *running : {"RUNNING", "COMPLETING", "CONFIGURING", "SUSPENDED", "RESIZING", "SIGNALING",
                                "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD"})
        if (state == running) return Phase::running;
    return Phase::failed;
}

// Splits at blanks, then at the first "=", so "TRES=cpu=1" gives "cpu=1". A value with blanks
// keeps only its first word, and a repeated key keeps its first value.
std::map<std::string, std::string> scontrol_fields(const std::string &line) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        fields.emplace(word.substr(0, eq), word.substr(eq + 1));
    }
    return fields;
}

}  // namespace covrun
