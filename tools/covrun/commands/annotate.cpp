// covrun annotate: writes tunable copies of C and C++ sources, or lists the
// quantities it would make, by running covrun-annotate (clang's parser, in a
// program of its own so that covrun does not link it) with the include
// directories of covtune.h and covlog.h and the caller's flags.
#include "base/paths.h"
#include "commands/commands.h"
#include "run/suite.h"
#include "tune/toolchain.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

// Turns one parsed command line into one child process and hands its exit status back. The parser
// fills a shared options object, which annotate() reads once the command's handler is called. From
// there it checks the output mode, finds the tool, builds the argument list, then spawns and
// waits. The child inherits covrun's standard streams, and a failure to find, start or wait for it
// comes back as an Error instead of a status.
extern char **environ;

namespace covrun {

namespace {

namespace fs = std::filesystem;

struct AnnotateOptions {
    std::vector<std::string> files;
    std::string out_dir;
    bool list = false;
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

Outcome<int> annotate(const AnnotateOptions &o) {
    // Exactly one mode must be chosen: the two sides are equal when both are given (true == true)
    // and when neither is (false == false).
    if (o.list == !o.out_dir.empty()) return Error("give either -o DIR for the annotated copies or --list");
    const auto tool = find_annotator();
    if (!tool) return tool.error();
    std::vector<std::string> args{*tool};
    if (o.list) args.push_back("--list");
    else args.insert(args.end(), {"-o", o.out_dir});
    args.insert(args.end(), o.files.begin(), o.files.end());
    args.push_back("--");
    // Without a tune tree the run goes on, with only the caller's flags to find headers.
    if (const auto tree = find_tune_tree())
        for (const auto &dir : tree->program_includes) args.push_back("-I" + dir);
    for (const auto &flags : o.cflags)
        for (auto &f : split_flags(flags)) args.push_back(std::move(f));

    // These pointers reach into the strings of args, so args must not change from here until the
    // spawn; the list must end in a null pointer.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, hence strerror(e).
    if (const int e = ::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ); e != 0)
        return Error(fmt::format("cannot start {}: {}", args[0], std::strerror(e)));
    int status = 0;
    // A signal handled in covrun can cut the wait short; it is retried so that the child is still
    // reaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return Error(fmt::format("lost {}: {}", args[0], std::strerror(errno)));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return Error(fmt::format("{} was killed by signal {}", kTool, WTERMSIG(status)));
}

}  // namespace

void add_annotate_command(CommandLine &cli) {
    // Shared with the handler, because parsing fills it and the handler reads it after this
    // function has returned.
    auto o = std::make_shared<AnnotateOptions>();
    CLI::App &app = cli.add("annotate",
                            "Write a tunable copy of C and C++ sources: every float, double and long double a quantity",
                            [o]() -> Outcome<int> { return annotate(*o); });
    app.add_option("files", o->files, "The C and C++ sources, and the headers of yours that they include")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("-o,--output", o->out_dir, "Directory for the annotated copies (the originals are never written)");
    app.add_flag("--list", o->list, "Print the quantities, their groups and what stays fixed; write nothing");
    app.add_option("--cflags", o->cflags, "Compiler flags for parsing: -I, -D, -std (split at white space; repeatable)");
}

}  // namespace covrun
