/*
 * Checks where a command's outputs are to go and later puts their bytes there.
 * check_output_targets is meant to run first and collects its complaints about the targets;
 * write_output then handles one target at a time, sending text and SVG out unchanged and passing
 * PNG and PDF through write_converted. Both take the format from picture_format, so they agree on
 * what a name means.
 */
#include "export/output_files.h"

#include "base/files.h"
#include "base/paths.h"
#include "run/process.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

namespace covrun {

namespace fs = std::filesystem;

namespace {

enum class Picture { svg, png, pdf, unknown };

// The result keeps its dot: "Plot.SVG" gives ".svg". A name that is only ".svg" counts as having
// no extension and gives an empty string. The cast is needed because tolower is undefined for
// negative char values.
std::string lower_extension(const std::string &path) {
    std::string ext = fs::path(path).extension().string();
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Standard output takes the SVG itself.
Picture picture_format(const std::string &path) {
    if (is_standard_output(path)) return Picture::svg;
    const std::string ext = lower_extension(path);
    if (ext == ".svg") return Picture::svg;
    if (ext == ".png") return Picture::png;
    if (ext == ".pdf") return Picture::pdf;
    return Picture::unknown;
}

// Meant for png and pdf only; any other value also yields "pdf".
const char *format_name(Picture p) { return p == Picture::png ? "png" : "pdf"; }

// The SVG drawn in a private directory and converted there, so that
// nothing but the converted file is left where it was asked for.
Status write_converted(const std::string &svg, const std::string &path, Picture format) {
    // Looked up before the directory is made, so a missing converter leaves nothing to clean up.
    const auto rsvg = find_on_path("rsvg-convert");
    if (!rsvg) return Error("rsvg-convert is not on PATH");
    std::error_code ec;
    const fs::path tmp_parent = fs::temp_directory_path(ec);
    std::string dir = ((ec ? fs::path("/tmp") : tmp_parent) / "covrun-plot.XXXXXX").string();
    // mkdtemp replaces the X's in place, so dir holds the real name only after this call.
    if (::mkdtemp(dir.data()) == nullptr) return Error(std::string("no private directory: ") + std::strerror(errno));
    ProcessRequest req;
    req.program = *rsvg;
    // The output path is made absolute because the converter works in the temporary directory,
    // where the bare "plot.svg" is found and a relative output would land and then be deleted.
    req.args = {"--format", format_name(format), "--output", fs::absolute(path, ec).string(), "plot.svg"};
    req.work_dir = dir;
    req.timeout_seconds = 60;
    Status result = write_file(dir + "/plot.svg", svg);
    if (result) {
        const ProcessResult pr = run_process(req);
        if (!pr.ok()) {
            // The converter's own message has to be read before the directory is removed. If it
            // cannot be read, the error carries only the description of how the process ended.
            const auto err = read_file(dir + "/stderr.txt");
            std::string why = err ? *err : "";
            while (!why.empty() && why.back() == '\n') why.pop_back();
            result = Error("rsvg-convert " + describe(pr, req.timeout_seconds) + (why.empty() ? "" : ": " + why));
        }
    }
    // Reached whether writing or converting succeeded or failed. A failure to clean up goes into
    // ec and does not change the result.
    fs::remove_all(dir, ec);
    return result;
}

}  // namespace

bool to_standard_output(std::span<const OutputTarget> targets) {
    for (const auto &t : targets)
        if (is_standard_output(t.path)) return true;
    return false;
}

Status check_output_targets(std::span<const OutputTarget> targets) {
    Problems problems;
    int to_stdout = 0;
    for (const OutputTarget &t : targets) {
        if (t.path.empty()) continue;
        const std::string what = fmt::format("{} '{}'", t.option, t.path);
        if (is_standard_output(t.path)) {
            ++to_stdout;
            continue;
        }
        // Text targets take the svg value to mean "no conversion", so their extension is never
        // judged.
        const Picture format = t.kind == OutputKind::picture ? picture_format(t.path) : Picture::svg;
        if (format == Picture::unknown) {
            problems.add(Error(what + ": a plot is written as SVG, PNG or PDF; name it .svg, .png or .pdf"));
            continue;
        }
        // The converter is looked for only once the file itself is usable, so a target adds at
        // most one problem here.
        if (const Status usable = check_output_file(t.path); !usable) problems.add(usable.error().within(what));
        else if (format != Picture::svg && !find_on_path("rsvg-convert"))
            problems.add(Error(fmt::format("{}: {} needs rsvg-convert, which is not on PATH; name the plot .svg", what,
                                            format == Picture::png ? "PNG" : "PDF")));
    }
    if (to_stdout > 1) problems.add(Error("only one output can be standard output ('-')"));
    return problems.status();
}

Status write_output(const OutputTarget &target, const std::string &bytes) {
    if (is_standard_output(target.path)) {
        std::cout << bytes;
        // Flushing before the test brings out errors, such as a full disk, that would otherwise
        // stay hidden in the buffer.
        std::cout.flush();
        if (!std::cout) return Error(fmt::format("cannot write {} to standard output", target.option));
        return done();
    }
    const Picture format = target.kind == OutputKind::picture ? picture_format(target.path) : Picture::svg;
    // An unknown format would fall through to write_file and store SVG under that name, which is
    // why check_output_targets has to refuse it beforehand.
    const Status written = format == Picture::png || format == Picture::pdf ? write_converted(bytes, target.path, format)
                                                                             : write_file(target.path, bytes);
    if (!written) return written.error().within("cannot write '" + target.path + "'");
    return done();
}

}  // namespace covrun
