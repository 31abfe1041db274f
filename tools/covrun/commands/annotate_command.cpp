// covrun annotate: writes tunable copies of C and C++ sources, or lists the
// quantities it would make, by running covrun-annotate (clang's parser, in a
// program of its own so that covrun does not link it) with the include
// directories of covtune.h and covlog.h and the caller's flags.
#include "base/files.h"
#include "base/paths.h"
#include "commands/annotator.h"
#include "commands/commands.h"
#include "run/process.h"
#include "run/suite.h"
#include "tune/build_cache.h"
#include "tune/toolchain.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace covrun {

namespace {

namespace fs = std::filesystem;

struct AnnotateOptions {
    std::vector<std::string> files;
    std::string out_dir;
    bool list = false;
    bool by_typedef = false;
    std::vector<std::string> cflags;
};

constexpr const char *kTool = "covrun-annotate";

// Beside covrun, installed or in the build tree.
Outcome<std::string> find_annotator() {
    const auto exe = executable_path();
    if (!exe) return exe.error();
    const fs::path tool = fs::path(*exe).parent_path() / kTool;
    std::error_code ec;
    if (fs::is_regular_file(tool, ec) && ::access(tool.c_str(), X_OK) == 0) return tool.string();
    return Error(fmt::format("{} is not beside covrun ({}): it is built when clang's LibTooling is installed "
                             "(Debian packages libclang-cpp14-dev and libclang-14-dev)",
                             kTool, tool.string()));
}

// The tool's arguments after its own: the include directories of
// covtune.h and covlog.h, then the caller's flags.
std::vector<std::string> parse_flags(const std::vector<std::string> &cflags) {
    std::vector<std::string> args{"--"};
    if (const auto tree = find_tune_tree())
        for (const auto &dir : tree->program_includes) args.push_back("-I" + dir);
    for (const auto &flags : cflags)
        for (auto &f : split_flags(flags)) args.push_back(std::move(f));
    return args;
}

Outcome<int> annotate(const AnnotateOptions &o) {
    if (o.list == !o.out_dir.empty()) return Error("give either -o DIR for the annotated copies or --list");
    std::vector<std::string> args;
    if (o.list) args.push_back("--list");
    if (o.by_typedef) args.push_back("--by-typedef");
    if (!o.list) args.insert(args.end(), {"-o", o.out_dir});
    args.insert(args.end(), o.files.begin(), o.files.end());
    const auto flags = parse_flags(o.cflags);
    args.insert(args.end(), flags.begin(), flags.end());
    return run_annotator(args);
}

}  // namespace

Outcome<int> run_annotator(const std::vector<std::string> &tool_args) {
    const auto tool = find_annotator();
    if (!tool) return tool.error();
    ProcessRequest request;
    request.program = *tool;
    request.args = tool_args;
    request.work_dir = std::string(".");
    request.capture_output = false;  // its listing and its diagnostics are the command's own output
    request.measured = false;
    const ProcessResult r = run_process(request);
    switch (r.outcome) {
    case ProcessResult::Outcome::exited: return r.exit_status;
    case ProcessResult::Outcome::signalled:
        return Error(fmt::format("{} was killed by signal {}", kTool, r.signal));
    case ProcessResult::Outcome::interrupted: return Error("interrupted", exit_interrupted);
    case ProcessResult::Outcome::timed_out:
    case ProcessResult::Outcome::not_started: break;
    }
    return Error(fmt::format("cannot start {}: {}", *tool, std::strerror(r.spawn_error)));
}

Outcome<std::string> annotated_copy(const std::string &source, const std::vector<std::string> &cflags,
                                    const std::string &cache_dir) {
    const auto text = read_file(source);
    if (!text) return text.error().within("--annotate");
    std::error_code ec;
    const fs::path absolute = fs::absolute(source, ec).lexically_normal();
    std::string key = absolute.string() + '\0' + *text;
    for (const auto &f : cflags) key += '\0' + f;
    const fs::path dir = fs::path(cache_dir) / "annotated" / digest_of(key);
    const fs::path copy = dir / absolute.filename();
    if (fs::is_regular_file(copy, ec)) return copy.string();
    // Made beside its place and renamed into it whole, as the build cache's entries.
    const fs::path scratch = dir.string() + ".tmp-" + std::to_string(::getpid());
    fs::create_directories(scratch.parent_path(), ec);
    std::vector<std::string> args{"-o", scratch.string(), absolute.string()};
    const auto flags = parse_flags(cflags);
    args.insert(args.end(), flags.begin(), flags.end());
    const auto status = run_annotator(args);
    if (!status || *status != 0) {
        fs::remove_all(scratch, ec);
        if (!status) return status.error();
        return Error(fmt::format("--annotate: {} could not be annotated (see above)", source));
    }
    fs::rename(scratch, dir, ec);
    if (ec && !fs::is_regular_file(copy)) {
        fs::remove_all(scratch, ec);
        return Error(fmt::format("--annotate: cannot keep the copy in '{}': {}", dir.string(), ec.message()));
    }
    fs::remove_all(scratch, ec);
    return copy.string();
}

void add_annotate_command(CommandLine &cli) {
    auto o = std::make_shared<AnnotateOptions>();
    CLI::App &app = cli.add("annotate",
                            "Write a tunable copy of C and C++ sources: every float, double and long double a quantity",
                            [o]() -> Outcome<int> { return annotate(*o); });
    app.add_option("files", o->files, "The C and C++ sources, and the headers of yours that they include")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("-o,--output", o->out_dir, "Directory for the annotated copies (the originals are never written)");
    app.add_flag("--list", o->list, "Print the quantities, their groups and what stays fixed; write nothing");
    app.add_flag("--by-typedef", o->by_typedef,
                 "One quantity per floating-point typedef, for every declaration spelled with it");
    app.add_option("--cflags", o->cflags, "Compiler flags for parsing: -I, -D, -std (split at white space; repeatable)");
}

}  // namespace covrun
