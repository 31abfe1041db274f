#include "export/exporter.h"

#include "base/files.h"
#include "base/paths.h"
#include "run/process.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace covrun {

namespace fs = std::filesystem;

std::span<const Exporter> exporters() {
    static const std::array<Exporter, 4> all{json_exporter, csv_exporter, markdown_exporter, svg_plot_exporter};
    return all;
}

namespace {

bool names_png(const Exporter &format, const std::string &path) {
    if (format.write != svg_plot_exporter.write || is_standard_output(path)) return false;
    std::string ext = fs::path(path).extension().string();
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

void add(std::optional<Error> &all, const Error &e) {
    if (all) all->also(e);
    else all = e;
}

// The SVG drawn in a private directory and converted there, so that
// nothing but the PNG is left where it was asked for.
Status write_png(const std::string &svg, const std::string &path) {
    const auto rsvg = find_on_path("rsvg-convert");
    if (!rsvg) return Error("rsvg-convert is not on PATH");
    std::error_code ec;
    const fs::path tmp_parent = fs::temp_directory_path(ec);
    std::string dir = ((ec ? fs::path("/tmp") : tmp_parent) / "covrun-plot.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return Error(std::string("no private directory: ") + std::strerror(errno));
    ProcessRequest req;
    req.program = *rsvg;
    req.args = {"--format", "png", "--output", fs::absolute(path, ec).string(), "plot.svg"};
    req.work_dir = dir;
    req.timeout_seconds = 60;
    Status result = write_file(dir + "/plot.svg", svg);
    if (result) {
        const ProcessResult pr = run_process(req);
        if (!pr.ok()) {
            std::string why = read_file(dir + "/stderr.txt").ok() ? *read_file(dir + "/stderr.txt") : "";
            while (!why.empty() && why.back() == '\n') why.pop_back();
            result = Error("rsvg-convert " + describe(pr, req.timeout_seconds) + (why.empty() ? "" : ": " + why));
        }
    }
    fs::remove_all(dir, ec);
    return result;
}

}  // namespace

bool exports_to_standard_output(const ExportTargets &targets) {
    for (const auto &p : targets.paths)
        if (is_standard_output(p)) return true;
    return false;
}

Status check_export_targets(const ExportTargets &targets, const std::vector<NamedPath> &inputs) {
    std::optional<Error> problems;
    const auto formats = exporters();
    int to_stdout = 0;
    std::vector<NamedPath> outputs;
    for (std::size_t i = 0; i < formats.size() && i < targets.paths.size(); ++i) {
        const std::string &path = targets.paths[i];
        if (path.empty()) continue;
        const std::string what = std::string(formats[i].option) + " '" + path + "'";
        outputs.push_back({what, path});
        if (is_standard_output(path)) {
            ++to_stdout;
            continue;
        }
        if (const Status usable = check_output_file(path); !usable) add(problems, usable.error().within(what));
        else if (names_png(formats[i], path) && !find_on_path("rsvg-convert"))
            add(problems, Error(what + ": PNG needs rsvg-convert, which is not on PATH; name the plot .svg"));
    }
    if (to_stdout > 1) add(problems, Error("only one output can be standard output ('-')"));
    if (const Status distinct = check_distinct_files(outputs, inputs); !distinct) add(problems, distinct.error());
    if (problems) return *problems;
    return done();
}

Status write_exports(const ExperimentResult &result, const std::vector<ProgramAnalysis> &rows,
                     const ExportTargets &targets) {
    std::optional<Error> failed;
    const auto formats = exporters();
    for (std::size_t i = 0; i < formats.size() && i < targets.paths.size(); ++i) {
        const std::string &path = targets.paths[i];
        if (path.empty()) continue;
        std::ostringstream out;
        formats[i].write(result, rows, out);
        if (is_standard_output(path)) {
            std::cout << out.str();
            std::cout.flush();
            if (!std::cout) add(failed, Error(std::string("cannot write ") + formats[i].option + " to standard output"));
            continue;
        }
        const Status written = names_png(formats[i], path) ? write_png(out.str(), path) : write_file(path, out.str());
        if (!written) add(failed, written.error().within("cannot write '" + path + "'"));
    }
    if (failed) return *failed;
    return done();
}

}  // namespace covrun
