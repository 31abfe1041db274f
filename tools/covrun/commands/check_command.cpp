// covrun check: a check entry by entry, read and judged by the library's
// own check core, with its verdict.
#include "commands/commands.h"
#include "report/check_report.h"
#include "values/check.h"

#include "protocol_files.h"

#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

namespace covrun {

namespace {

namespace fs = std::filesystem;

struct CheckOptions {
    std::string log = covlog::files::kResultLog, spec = covlog::files::kSpecification;
    int32_t count = 1;
};

// A file of n bytes sets fewer than n entries, so every entry from n on is
// unset and fails: judging entries 0 to n gives the same verdict and first
// failure as the whole count, without room for entries no file can reach.
// A pipe's length is not known beforehand; a file that is not there sets
// nothing.
int32_t entries_worth_judging(const CheckOptions &o) {
    if (o.count <= 0) return o.count;
    bool bounded = false;
    std::uintmax_t bound = 0;
    for (const std::string *path : {&o.log, &o.spec}) {
        std::error_code ec;
        const auto st = fs::status(*path, ec);
        std::uintmax_t n = 0;
        if (fs::is_regular_file(st)) {
            n = fs::file_size(*path, ec);
            if (ec) continue;
        } else if (fs::exists(st)) {
            continue;
        }
        bound = bounded ? std::min(bound, n) : n;
        bounded = true;
    }
    return bounded && std::uintmax_t(o.count) > bound + 1 ? int32_t(bound + 1) : o.count;
}

Outcome<int> check_files(const CheckOptions &o) {
    const int32_t shown = entries_worth_judging(o);
    const covlog::CheckResult r =
        covlog::check_files(o.log.c_str(), o.spec.c_str(), shown, covlog::CheckRule::reject_nan_inf);
    if (r.no_memory) return Error(fmt::format("no memory to show {} entries", shown));
    // A file that cannot be read is a file error, not a finding about the
    // results: no verdict, status 2.
    Problems unreadable;
    for (const auto &[file, role] : {std::pair{&r.log, "cannot read result log"},
                                     std::pair{&r.spec, "cannot read specification file"}})
        if (!file->ok()) unreadable.add(read_fault(*file, role));
    if (unreadable.error()) return *unreadable.error();
    write_check_report(r, std::cout);
    if (shown != o.count)
        std::cout << fmt::format("entries {} to {} lie beyond what the files can set, so they fail too; not shown\n",
                                 shown, o.count - 1);
    std::cout << "verdict: " << (r.verdict ? "true" : "false") << '\n';
    return r.verdict ? exit_ok : exit_findings;
}

}  // namespace

void add_check_command(CommandLine &cli) {
    auto o = std::make_shared<CheckOptions>();
    CLI::App &check = cli.add("check", "Show a check entry by entry, with the library's verdict",
                              [o] { return check_files(*o); });
    check.add_option("--log", o->log, "Result log")->capture_default_str()->type_name("FILE");
    check.add_option("--spec", o->spec, "Specification file")->capture_default_str()->type_name("FILE");
    check.add_option("--count", o->count, "Entries compared")->check(whole_number_from(0, INT32_MAX))->capture_default_str();
    add_examples(check, {"covrun check --log log.cov --spec spec.cov",
                  "covrun check --log log.cov --spec spec.cov --count 1"});
}

}  // namespace covrun
