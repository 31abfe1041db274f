/*
 * Builds one `covrun exec` line for each round and program, leaving out families without an ideal.
 * Rounds are the outer loop, so two rounds of programs A and B come out as A, B, A, B. Program,
 * library and record paths are made absolute, so these do not depend on the directory a line is
 * later run from.
 */
#include "run/plan.h"

#include "run/shell_quote.h"

#include <cstdio>
#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

std::string exact_text(long double v) {
    char buf[64];
    // A 64-bit significand needs up to 21 significant digits to read back unchanged; %g drops
    // trailing zeros, so 0.5 stays "0.5".
    std::snprintf(buf, sizeof buf, "%.21Lg", v);
    return buf;
}

std::vector<std::string> plan_lines(const std::vector<FamilyResult> &families, const ExperimentOptions &o,
                                    const std::string &covrun_path, const std::string &record_dir) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (int round = 1; round <= o.runs; ++round)
        for (const FamilyResult &f : families) {
            if (!f.have_ideal) continue;
            std::string ideal_tokens;
            for (const Image &v : f.ideal) {
                // The images are joined with commas into a single argument, as in x,y for two.
                if (!ideal_tokens.empty()) ideal_tokens += ',';
                ideal_tokens += token_of(v);
            }
            for (const ProgramResult &p : f.programs) {
                std::vector<std::string> w{covrun_path, "exec", "--family", f.family, "--variant", p.spec.variant};
                if (p.spec.reference) w.push_back("--reference");
                w.insert(w.end(), {"--program", fs::absolute(p.spec.path, ec).string(), "--ideal", ideal_tokens,
                                   "--delta", token_of(f.delta), "--tolerance", exact_text(o.tolerance)});
                if (o.absolute) w.push_back("--absolute");
                w.insert(w.end(), {"--warmup", std::to_string(o.warmup), "--round", std::to_string(round), "--timeout",
                                   exact_text(o.timeout_seconds)});
                if (!o.lib_dir.empty()) w.insert(w.end(), {"--lib-dir", fs::absolute(o.lib_dir, ec).string()});
                // Tests whether a CPU was given, not its number, so CPU 0 still yields --pin 0.
                if (o.pin_cpu) w.insert(w.end(), {"--pin", std::to_string(*o.pin_cpu)});
                // The round is part of the name, so repeats of a program get separate records:
                // family f, variant v, round 2 gives f.v.2.json.
                const std::string record = (fs::absolute(record_dir, ec) / (f.family + "." + p.spec.variant + "." +
                                                                     std::to_string(round) + ".json"))
                                               .string();
                w.insert(w.end(), {"--record", record});
                lines.push_back(shell_join(w));
            }
        }
    return lines;
}

}  // namespace covrun
