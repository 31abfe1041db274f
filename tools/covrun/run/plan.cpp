/*
 * Turns families whose ideal is known into one shell line per program and round. plan_printable
 * checks the caller's names and paths for control characters, since quoting in plan_lines would
 * not keep a line feed from splitting a line. Both pass paths through the same normalisation, so
 * the text checked is the text printed; covrun_path goes in as given.
 */
#include "run/plan.h"

#include "run/shell_quote.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

std::string exact_text(long double v) {
    char buf[64];
    // 21 significant digits are enough to restore a long double with a 64-bit significand.
    std::snprintf(buf, sizeof buf, "%.21Lg", v);
    return buf;
}

namespace {

// A path as a plan line gives it: absolute, without "./" or "x/..", as
// --source and --src are named elsewhere.
std::string plan_path(const std::string &path) {
    // Works on the text alone: /a/x/../b becomes /a/b, whether or not x exists or is a symbolic
    // link.
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal().string();
}

// The word with its control characters escaped, for the message.
std::string visible(const std::string &word) {
    std::string r;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20 and pass unescaped.
    for (unsigned char c : word) {
        if (c == '\n') r += "\\n";
        else if (c < 0x20 || c == 0x7F) r += fmt::format("\\x{:02X}", c);
        else r += char(c);
    }
    return r;
}

}  // namespace

Status plan_printable(const std::vector<ProgramSpec> &programs, const ExperimentOptions &o,
                      const std::string &covrun_path, const std::string &record_dir) {
    std::vector<std::string> words{covrun_path, record_dir};
    if (!o.lib_dir.empty()) words.push_back(plan_path(o.lib_dir));
    for (const ProgramSpec &p : programs) words.insert(words.end(), {p.family, p.variant, plan_path(p.path)});
    for (const std::string &w : words)
        for (unsigned char c : w)
            if (c < 0x20 || c == 0x7F)
                return Error(fmt::format("--print-plan: '{}' holds a line feed or another control character, which "
                                         "would split or garble its plan line",
                                         visible(w)));
    return done();
}

std::vector<std::string> plan_lines(const std::vector<FamilyResult> &families, const ExperimentOptions &o,
                                    const std::string &covrun_path, const std::string &record_dir) {
    std::vector<std::string> lines;
    // Rounds are the outer loop, so repeats of one program lie apart: families A and B with two
    // runs give A1, B1, A2, B2.
    for (int round = 1; round <= o.runs; ++round)
        for (const FamilyResult &f : families) {
            // Without an ideal there is nothing to pass as --ideal, so the family gets no lines.
            if (!f.have_ideal) continue;
            std::string ideal_tokens;
            for (const Image &v : f.ideal) {
                if (!ideal_tokens.empty()) ideal_tokens += ',';
                ideal_tokens += token_of(v);
            }
            for (const ProgramResult &p : f.programs) {
                std::vector<std::string> w{covrun_path, "exec", "--family", f.family, "--variant", p.spec.variant};
                if (p.spec.reference) w.push_back("--reference");
                w.insert(w.end(), {"--program", plan_path(p.spec.path), "--ideal", ideal_tokens,
                                   "--delta", token_of(f.delta), "--tolerance", exact_text(o.tolerance)});
                if (o.absolute) w.push_back("--absolute");
                w.insert(w.end(), {"--warmup", std::to_string(o.warmup), "--round", std::to_string(round), "--timeout",
                                   exact_text(o.timeout_seconds)});
                if (!o.lib_dir.empty()) w.insert(w.end(), {"--lib-dir", plan_path(o.lib_dir)});
                if (o.pin_cpu) w.insert(w.end(), {"--pin", std::to_string(*o.pin_cpu)});
                // The round keeps repeats from overwriting each other: family f, variant v, round
                // 2 gives f.v.2.json.
                const std::string record =
                    plan_path(record_dir + "/" + f.family + "." + p.spec.variant + "." + std::to_string(round) + ".json");
                w.insert(w.end(), {"--record", record});
                lines.push_back(shell_join(w));
            }
        }
    return lines;
}

}  // namespace covrun
