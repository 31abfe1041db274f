// covrun report: the records of `covrun exec` runs gathered into the table
// and the exports, or the results that covrun run --json and the suite's
// --json wrote, shown again.
#include "base/files.h"
#include "commands/commands.h"
#include "commands/measure.h"
#include "export/json_results.h"
#include "run/run_record.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>

namespace covrun {

namespace {

struct ReportOptions {
    std::vector<std::string> records;
    const CLI::Option *thresholds = nullptr;  // given: in place of a result's own
};

// A record nests 4 deep; the parser's recursion must stay far from the
// stack's end whatever a file holds, so deeper nesting is refused first.
constexpr int kMaxDepth = 64;

// Whether brackets outside strings nest deeper than `limit`.
bool nests_deeper(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Outcome<int> report_records(const ReportOptions &o, const ExperimentSettings &settings) {
    const auto ready = finish_options(settings);
    if (!ready) return ready.error();
    std::vector<NamedPath> inputs;
    for (const auto &f : o.records) inputs.push_back({"the record '" + f + "'", f});
    if (const Status writable = check_export_targets(settings.exports, inputs); !writable) return writable.error();
    std::vector<nlohmann::json> records;
    std::optional<ExperimentResult> whole;  // of covrun run --json
    for (const auto &f : o.records) {
        const auto bytes = read_file(f);
        if (!bytes) return bytes.error().within("cannot read '" + f + "'");
        if (nests_deeper(*bytes, kMaxDepth))
            return Error(fmt::format("'{}' nests JSON deeper than {} levels; no record does", f, kMaxDepth));
        const auto j = nlohmann::json::parse(*bytes, nullptr, false);
        if (j.is_discarded()) return Error("'" + f + "' is not JSON");
        // The whole result of an experiment is shown again as it is.
        if (is_result_json(j)) {
            if (o.records.size() > 1)
                return Error(fmt::format("'{}' is a whole result, as covrun run --json writes it: give it alone; "
                                         "covrun report gathers several files only of covrun exec's run records",
                                         f));
            auto result = result_from_json(j);
            if (!result) return result.error().within(fmt::format("'{}' is not a result of covrun run --json", f));
            whole = std::move(*result);
            continue;
        }
        if (j.is_array()) records.insert(records.end(), j.begin(), j.end());
        else records.push_back(j);
    }
    if (whole) {
        whole->context = gather_context(std::nullopt);
        if (o.thresholds->count() > 0) whole->options.thresholds = ready->options.thresholds;
        whole->times_comparable = false;  // measured by another command, perhaps elsewhere
        whole->options.jobs = 0;
        return present(*whole, settings.exports);
    }
    auto result = result_from_records(records, ready->options);
    if (!result) return result.error();
    result->times_comparable = false;  // runs on other machines or at the same time
    result->context = gather_context(std::nullopt);
    result->options.jobs = 0;
    return present(*result, settings.exports);
}

}  // namespace

void add_report_command(CommandLine &cli) {
    auto o = std::make_shared<ReportOptions>();
    ExperimentSettings &s = cli.settings();
    CLI::App &report = cli.add("report", "Gather records of `covrun exec` into the table and exports",
                               [o, &s] { return report_records(*o, s); });
    report.add_option("RECORD", o->records,
                      "Record files of covrun exec, or one result of covrun run --json or the suite's --json")
        ->required();
    o->thresholds = report.add_option("--thresholds", s.thresholds,
                                      "Tolerances whose verdicts are shown (comma-separated; default: a result's own)")
                        ->type_name("TOL");
    add_export_options(report, s);
    // Nothing runs, so nothing to keep quiet; taken as the other commands take it.
    report.add_flag("--quiet,-q", s.quiet, "No progress on standard error (report shows none)");
    add_examples(report, {"covrun report covrun-records/*.json", "covrun report results.json   # of covrun run --json",
                  "covrun report --plot plan.svg --csv - covrun-records/*.json"});
}

}  // namespace covrun
