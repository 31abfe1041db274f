// covrun check: a check entry by entry, with the library's verdict.
#include "base/files.h"
#include "commands/commands.h"
#include "report/check_report.h"
#include "run/library_verdict.h"
#include "values/checker_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <new>

namespace covrun {

namespace {

struct CheckOptions {
    std::string log = "log.cov", spec = "spec.cov";
    int32_t count = 1;
};

Outcome<int> check_files(const CheckOptions &o) {
    auto log_bytes = read_file(o.log);
    if (!log_bytes) report(log_bytes.error().within(fmt::format("cannot read result log '{}'", o.log)));
    auto spec_bytes = read_file(o.spec);
    if (!spec_bytes) report(spec_bytes.error().within(fmt::format("cannot read specification file '{}'", o.spec)));
    const bool readable = log_bytes && spec_bytes;
    const std::string log = log_bytes ? *log_bytes : std::string(), spec = spec_bytes ? *spec_bytes : std::string();
    const int32_t count = o.count;
    // A file of n bytes sets at most n entries, so an entry beyond the
    // smaller file is unset and fails: showing entries up to there gives
    // the same first failure without holding a huge count in memory.
    const std::size_t settable = std::min(log.size(), spec.size());
    const int32_t shown = count > 0 && std::size_t(count) > settable + 1 ? int32_t(settable + 1) : count;
    ModelVerdict model;
    SpecModel spec_model;
    try {
        spec_model = read_specification(spec, shown);
        model = compare_entries(read_logged(log, shown), spec_model);
    } catch (const std::bad_alloc &) {
        return Error(fmt::format("no memory to show {} entries", shown));
    }
    if (readable) {
        write_check_report(model, spec_model, std::cout);
        if (shown != count)
            std::cout << fmt::format("entries {} to {} lie beyond what the files can set, so they fail too; not shown\n",
                                     shown, count - 1);
    }
    // The library decides on the shown entries: the same verdict, without
    // asking it to allocate for entries no file can reach.
    const auto verdict = library_verdict(o.log, o.spec, shown);
    if (!verdict) return verdict.error();
    if (readable && *verdict != model.verdict)
        say("the entry-by-entry view disagrees with the library's verdict; the library's verdict stands");
    std::cout << "verdict: " << (*verdict ? "true" : "false") << '\n';
    return *verdict ? exit_ok : exit_findings;
}

}  // namespace

void add_check_command(CommandLine &cli) {
    auto o = std::make_shared<CheckOptions>();
    CLI::App &check = cli.add("check", "Show a check entry by entry, with the library's verdict",
                              [o] { return check_files(*o); });
    check.add_option("--log", o->log, "Result log")->capture_default_str();
    check.add_option("--spec", o->spec, "Specification file")->capture_default_str();
    check.add_option("--count", o->count, "Entries compared")->capture_default_str();
}

}  // namespace covrun
