/*
 * Registers the command-line options of measuring commands and turns what they gathered into
 * checked ExperimentOptions. The functions that add options bind them to fields of an
 * ExperimentSettings, or to a variable passed in, which must stay alive until parsing is over;
 * CLI11 checks simple ranges on the way. finish_options then works on a copy and does what a range
 * check cannot: it parses tolerances, splits lists, finds the library directory, reads the plot
 * size and tests the CPU. check_outputs is a separate step that looks at the work directory and
 * the paths to be written.
 */
#include "commands/experiment_settings.h"

#include "base/paths.h"
#include "commands/command_line.h"
#include "run/suite.h"
#include "values/value_parse.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>

namespace covrun {

void add_runs_option(CLI::App &app, int &runs, const std::string &help) {
    app.add_option("--runs", runs, help)->check(whole_number_from(1, 100000))->capture_default_str();
}

void add_warmup_option(CLI::App &app, ExperimentSettings &s, const std::string &help) {
    app.add_option("--warmup", s.options.warmup, help)->check(whole_number_from(0, 100000))->capture_default_str();
}

// The option is returned so that the caller can finish it: add_measure_options has the help show
// the variable's current value as the default, which another caller can leave out.
CLI::Option *add_jobs_option(CLI::App &app, int &jobs, const std::string &help) {
    return app.add_option("--jobs,-j", jobs, help)->check(whole_number_from(1, 1024));
}

void add_run_environment_options(CLI::App &app, ExperimentSettings &s) {
    app.add_option("--timeout", s.options.timeout_seconds, "Seconds a run may take before it is killed (0: none)")
        ->check(number_at_least(0))
        ->capture_default_str()
        ->type_name("SECONDS");
    app.add_option("--lib-dir", s.options.lib_dir, "Directory holding liblog.so (LD_LIBRARY_PATH of every run)")->type_name("DIR");
    app.add_option("--work-dir", s.options.work_dir,
                   "Directory in which the private working directories of the runs are made (default: $TMPDIR)")
        ->type_name("DIR");
    app.add_flag("--keep", s.options.keep, "Keep the working directories");
}

void add_measure_options(CLI::App &app, ExperimentSettings &s) {
    add_runs_option(app, s.options.runs, "Measured runs of every program");
    add_warmup_option(app, s, "Warm-up runs of every program before the measured ones");
    app.add_option("--tolerance", s.tolerance,
                   "Tolerance written into spec.cov, the programs' own delta: a fraction of |ideal|, or with "
                   "--absolute the delta itself")
        ->capture_default_str()
        ->type_name("TOL");
    app.add_option("--thresholds", s.thresholds, "Tolerances whose verdicts are shown side by side (comma-separated)")
        ->capture_default_str()
        ->type_name("TOL");
    app.add_flag("--absolute", s.options.absolute, "Tolerance and thresholds are absolute deltas");
    add_run_environment_options(app, s);
    add_jobs_option(app, s.options.jobs, "Runs at the same time; times are then not comparable")
        ->capture_default_str();
    app.add_flag("--quiet,-q", s.quiet, "No progress on standard error");
    add_pin_option(app, s);
}

void add_pin_option(CLI::App &app, ExperimentSettings &s) {
    // No default is shown, since the field starts at -1, which means not given and which the check
    // would refuse. Whether covrun may use the CPU is tested later, in check_cpu.
    app.add_option("--pin", s.pin,
                   "Run every program on this CPU only (its number, as in /proc/cpuinfo), so that the scheduler "
                   "cannot move it between cores")
        ->check(whole_number_at_least(0))
        ->type_name("CPU");
}

void add_export_options(CLI::App &app, ExperimentSettings &s) {
    // Position i of exporters() and of s.exports.paths belong together: the option of exporter i
    // fills path i, so both must keep the same order and paths needs a slot for each exporter.
    const auto formats = exporters();
    for (std::size_t i = 0; i < formats.size(); ++i)
        app.add_option(formats[i].option, s.exports.paths[i], formats[i].help)->type_name("FILE");
    add_plot_size_option(app, s);
    app.add_flag("--wide", s.options.wide,
                 "Show every column (token, absolute and ulp errors, own verdict, wall time, runtime), however wide");
}

void add_plot_size_option(CLI::App &app, ExperimentSettings &s) {
    const ExperimentOptions defaults;
    app.add_option("--plot-size", s.plot_size,
                   fmt::format("The plot's data area in pixels, WIDTHxHEIGHT (default: {}x{})", defaults.plot_width,
                               defaults.plot_height))
        ->type_name("WIDTHxHEIGHT");
}

void add_plan_options(CLI::App &app, ExperimentSettings &s) {
    app.add_flag("--print-plan", s.print_plan,
                 "Find the ideal values, then print every measured run as one command line instead of running it");
    app.add_option("--record-dir", s.record_dir, "Where the planned runs leave their records")->capture_default_str()->type_name("DIR");
}

namespace {

// "0-3,8" for the CPUs in the set.
std::string cpu_list(const cpu_set_t &set) {
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        // Extends the range from cpu for as long as the next bit is set. With CPUs 0 to 3 and 8 in
        // the set, cpu 0 gives last 3 and adds "0-3"; the loop resumes at 4 and later adds ",8", a
        // lone CPU having no dash.
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        list += (list.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
        cpu = last;
    }
    return list;
}

// A CPU this process may run on, or its children could not either.
Status check_cpu(int cpu) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return Error(fmt::format("--pin {}: cannot tell which CPUs covrun may use: {}", cpu, std::strerror(errno)));
    // The range is tested first, so that CPU_ISSET is asked only about numbers the set has room
    // for. Negative numbers do not get here, as finish_options calls this only for a pin of 0 or
    // more.
    if (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
        return Error(fmt::format("--pin {}: no such CPU for covrun, which may run on CPUs {}", cpu, cpu_list(allowed)));
    return done();
}

}  // namespace

Outcome<std::vector<std::string>> comma_separated(const std::vector<std::string> &given, const std::string &option) {
    std::vector<std::string> items;
    for (const std::string &text : given) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = text.find(',', start);
            const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Blanks alone count as empty, but blanks around a value stay in the item. In
            // "1e-3,,1e-6" the second pass starts at 5, finds the comma right there and refuses
            // the empty text; in "1e-3," the second pass finds no comma, so the message adds "at
            // the end".
            if (item.find_first_not_of(" \t") == std::string::npos)
                return Error(fmt::format("{} '{}': an empty element{}; give one value between two commas", option, text,
                                         comma == std::string::npos ? " at the end" : start == 0 ? " at the start" : ""));
            items.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return items;
}

Outcome<ReadyOptions> finish_options(const ExperimentSettings &s) {
    // lib_dir_given is settled here, before a directory that was found is filled in below;
    // afterwards the two cases could not be told apart. If none is found either, lib_dir stays
    // empty.
    ReadyOptions ready{s.options, !s.options.lib_dir.empty()};
    ExperimentOptions &o = ready.options;
    if (!ready.lib_dir_given)
        if (const auto found = default_lib_dir()) o.lib_dir = *found;
    const auto tolerance = parse_tolerance(s.tolerance, "--tolerance");
    if (!tolerance) return tolerance.error();
    o.tolerance = *tolerance;
    o.thresholds.clear();
    const auto thresholds = comma_separated(s.thresholds, "--thresholds");
    if (!thresholds) return thresholds.error();
    for (const auto &text : *thresholds) {
        const auto t = parse_tolerance(text, "threshold");
        if (!t) return t.error();
        o.thresholds.push_back(*t);
    }
    o.progress = !s.quiet;
    if (!s.plot_size.empty()) {
        int w = 0, h = 0;
        char x = 0, rest = 0;
        constexpr int lo = 200, hi = 4000;
        // A good size gives exactly three conversions; the fourth, rest, catches what follows it.
        // 900x600 yields 3, 900x600px yields 4 and 900 yields 1, so the last two are refused. The
        // height may go down to half the least width, which makes 200x100 the smallest size
        // accepted.
        if (std::sscanf(s.plot_size.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < lo || w > hi ||
            h < lo / 2 || h > hi)
            return Error(fmt::format("--plot-size '{}': WIDTHxHEIGHT in pixels, the width from {} to {}, the height "
                                     "from {} to {}, as in 900x600",
                                     s.plot_size, lo, hi, lo / 2, hi));
        o.plot_width = w;
        o.plot_height = h;
    }
    if (s.pin >= 0) {
        if (const Status usable = check_cpu(s.pin); !usable) return usable.error();
        if (o.jobs > 1)
            return Error(fmt::format("--pin {} with --jobs {}: the runs would share one CPU; pin only serial runs",
                                     s.pin, o.jobs));
        o.pin_cpu = s.pin;
    }
    return ready;
}

Status check_outputs(const std::string &work_dir, std::span<const OutputTarget> outputs,
                     const std::vector<NamedPath> &inputs) {
    // Both checks run before either is reported, so that one call can name a bad work directory
    // and bad output paths together.
    const Status work_ok = work_dir.empty() ? done() : check_directory(work_dir);
    Problems problems;
    if (!work_ok) problems.add(work_ok.error().within("--work-dir '" + work_dir + "'"));
    problems.add(check_output_targets(outputs, inputs));
    return problems.status();
}

Status check_outputs(const ExperimentSettings &s, const std::vector<NamedPath> &programs) {
    return check_outputs(s.options.work_dir, output_targets(s.exports), programs);
}

}  // namespace covrun
