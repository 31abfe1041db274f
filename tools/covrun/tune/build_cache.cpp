#include "tune/build_cache.h"

#include "base/files.h"
#include "run/process.h"
#include "run/progress.h"
#include "run/task_pool.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// A compiler that has not finished after this long has hung.
constexpr double kCompileTimeoutSeconds = 900;

constexpr const char *kHeaderPlaceholder = "@HEADER@", *kOutputPlaceholder = "@OUTPUT@",
                     *kScratchPlaceholder = "@SCRATCH@";

// The last lines of what the compiler said, enough to see the first error
// without drowning the search's output.
std::string message_tail(const std::string &text, std::size_t max_lines = 30) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(p, nl - p));
        p = nl + 1;
    }
    std::string r;
    const std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
    if (first) r = fmt::format("({} lines before these)\n", first);
    for (std::size_t i = first; i < lines.size(); ++i) r += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return r;
}

std::string joined(const std::vector<std::string> &words, const char *separator) {
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i) s += (i ? separator : "") + words[i];
    return s;
}

}  // namespace

std::string digest_of(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return fmt::format("{:016x}", h);
}

Outcome<std::string> default_cache_dir() {
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return (fs::path(xdg) / "covlog" / "tune").string();
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return (fs::path(home) / ".cache" / "covlog" / "tune").string();
    return Error("neither XDG_CACHE_HOME nor HOME names a directory for the build cache; give --cache-dir DIR");
}

Outcome<std::string> build_inputs(const std::string &compiler, const std::vector<std::string> &files,
                                  const std::string &scratch_dir) {
    ProcessRequest req;
    req.program = compiler;
    req.args = {"--version"};
    req.work_dir = scratch_dir;
    req.stdout_file = "compiler-version.txt";
    req.stderr_file = "compiler-version.err";
    req.timeout_seconds = 60;
    const ProcessResult r = run_process(req);
    if (!r.ok()) return Error(fmt::format("{} --version {}", compiler, describe(r, req.timeout_seconds)));
    const auto version = read_file(scratch_dir + "/compiler-version.txt");
    std::string text = fmt::format("compiler {}\n{}", compiler, version ? *version : std::string());
    for (const auto &f : files) {
        const auto bytes = read_file(f);
        if (!bytes) return bytes.error().within(fmt::format("cannot read '{}', which the source includes", f));
        text += fmt::format("file {} {} {}\n", f, bytes->size(), digest_of(*bytes));
    }
    return text;
}

BuildCache::BuildCache(std::string dir, Toolchain toolchain, std::string source, std::string inputs,
                       std::vector<Quantity> quantities, std::string name)
    : dir_(std::move(dir)), toolchain_(std::move(toolchain)), source_(std::move(source)), inputs_(std::move(inputs)),
      quantities_(std::move(quantities)), name_(std::move(name)) {}

Status BuildCache::prepare() const {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_, ec))
        return Error(fmt::format("cannot create the build cache '{}': {}", dir_, ec ? ec.message() : "not a directory"));
    return done();
}

BuildCache::Entry BuildCache::entry_for(const BuildRequest &request) const {
    const std::string header =
        configuration_header(quantities_, request.assignment, name_ + " " + compact(quantities_, request.assignment));
    const auto args =
        build_args(toolchain_, source_, kHeaderPlaceholder, kOutputPlaceholder, request.reps, kScratchPlaceholder);
    Entry e;
    e.key = fmt::format("covrun tune build 1\n{}argv {}\nheader\n{}", inputs_, joined(args, " "), header);
    e.path = (fs::path(dir_) / digest_of(e.key)).string();
    return e;
}

std::optional<Build> BuildCache::cached(const Entry &e) const {
    const auto key = read_file(e.path + "/key.txt");
    if (!key || *key != e.key) return std::nullopt;
    std::error_code ec;
    Build b;
    if (const auto failure = read_file(e.path + "/failure.txt")) {
        b.failure = *failure;
        return b;
    }
    if (!fs::exists(e.path + "/program", ec)) return std::nullopt;
    b.program = e.path + "/program";
    return b;
}

Build BuildCache::compile(const BuildRequest &request, const Entry &e) {
    Build b;
    b.compiled = true;
    std::string temp = (fs::path(dir_) / ".building-XXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr) {
        b.failure = fmt::format("cannot create a build directory in '{}': {}", dir_, std::strerror(errno));
        return b;
    }
    std::error_code ec;
    // fmt rather than operator+, which g++ 12 at -O3 warns about (-Wrestrict) here.
    auto in_temp = [&](const char *name) { return fmt::format("{}/{}", temp, name); };
    auto give_up = [&](std::string why) {
        fs::remove_all(temp, ec);
        b.failure = std::move(why);
        return b;
    };
    const std::string header_path = in_temp("assignment.h");
    const std::string header = configuration_header(quantities_, request.assignment,
                                                    name_ + " " + compact(quantities_, request.assignment));
    if (const Status w = write_file(header_path, header); !w)
        return give_up(fmt::format("cannot write '{}': {}", header_path, w.error().message()));

    ProcessRequest req;
    req.program = toolchain_.compiler;
    req.args = build_args(toolchain_, source_, header_path, in_temp("program"), request.reps, temp);
    // In covrun's own directory, so that relative paths in --cflags and
    // --ldflags mean what they meant to the caller.
    req.work_dir = ".";
    req.stdout_file = in_temp("compiler.out");
    req.stderr_file = in_temp("compiler.err");
    req.timeout_seconds = kCompileTimeoutSeconds;
    ++compilations_;
    const ProcessResult r = run_process(req);
    if (r.outcome == ProcessResult::Outcome::interrupted || interrupted()) {
        b.interrupted = true;
        return give_up("was stopped: covrun was interrupted");
    }
    const bool refused = r.outcome == ProcessResult::Outcome::exited && r.exit_status != 0;
    if (!r.ok() && !refused) return give_up(fmt::format("the compiler {}", describe(r, req.timeout_seconds)));
    const auto out = read_file(req.stdout_file), err = read_file(req.stderr_file);
    if (refused) {
        const std::string said = (err ? *err : std::string()) + (out ? *out : std::string());
        const std::string message = message_tail(said.empty() ? describe(r, 0) : said);
        if (!write_file(in_temp("failure.txt"), message)) return give_up(message);
        b.failure = message;
    } else if (!fs::exists(in_temp("program"), ec)) {
        return give_up("the compiler reported success but left no program");
    }
    if (const Status w = write_file(in_temp("key.txt"), e.key); !w) {
        // Usable once, not cached.
        if (!b.failure) b.program = in_temp("program");
        return b;
    }
    // Whole entries appear at once; of two searches building the same entry
    // at the same time, the first to finish keeps it.
    if (::rename(temp.c_str(), e.path.c_str()) != 0) {
        if (auto other = cached(e)) {
            fs::remove_all(temp, ec);
            other->compiled = true;
            return *other;
        }
        fs::remove_all(e.path, ec);  // a stale entry under the same name
        if (::rename(temp.c_str(), e.path.c_str()) != 0) {
            if (!b.failure) b.program = in_temp("program");
            return b;
        }
    }
    if (!b.failure) b.program = e.path + "/program";
    return b;
}

std::vector<Build> BuildCache::build_all(const std::vector<BuildRequest> &requests, int jobs, bool progress) {
    std::vector<Build> builds(requests.size());
    std::vector<Entry> entries;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        entries.push_back(entry_for(requests[i]));
        if (auto hit = cached(entries.back())) {
            builds[i] = *hit;
            ++hits_;
        } else {
            missing.push_back(i);
        }
    }
    Progress bar(missing.size(), progress, "compiling");
    std::mutex mu;
    run_tasks(missing.size(), jobs, [&](std::size_t k) {
        const std::size_t i = missing[k];
        const int64_t start = monotonic_ns();
        Build b = compile(requests[i], entries[i]);
        std::lock_guard lock(mu);
        bar.step(compact(quantities_, requests[i].assignment),
                 b.failure ? Progress::kFailed : monotonic_ns() - start);
        builds[i] = std::move(b);
    });
    bar.finish();
    for (std::size_t i : missing)
        if (builds[i].program.empty() && !builds[i].failure) {
            builds[i].interrupted = true;
            builds[i].failure = "was stopped: covrun was interrupted";
        }
    return builds;
}

}  // namespace covrun
