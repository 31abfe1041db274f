#include "tune/build_cache.h"

#include "base/files.h"
#include "base/text_tail.h"
#include "tune/assignment.h"
#include "tune/build_dirs.h"
#include "tune/configuration_marks.h"
#include "tune/depfile.h"
#include "tune/job_slots.h"
#include "tune/tree_copy.h"
#include "tune/user_build.h"
#include "tune/link_inputs.h"
#include "tune/object_cache.h"
#include "run/process.h"
#include "run/progress.h"
#include "run/task_pool.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <mutex>
#include <unistd.h>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// A compiler that has not finished after this long has hung.
constexpr double kCompileTimeoutSeconds = 900;

// Far more than any key, list of files read or compiler's message.
constexpr std::size_t kEntryFileLimit = std::size_t(64) << 20;

// The last lines of what the compiler said, enough to see the first error
// without drowning the search's output.
std::string message_tail(const std::string &text) {
    const TextTail tail = text_tail(text, {.lines = 30});
    return (tail.dropped ? fmt::format("({} lines before these)\n", tail.dropped) : "") + tail.joined();
}

std::string joined(const std::vector<std::string> &words, const char *separator) {
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i) s += (i ? separator : "") + words[i];
    return s;
}

}  // namespace

uint64_t digest_step(uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string digest_of(std::string_view bytes) { return fmt::format("{:016x}", digest_step(kDigestStart, bytes)); }

Outcome<std::string> cache_dir_or_default(const std::string &given) {
    if (!given.empty()) return given;
    return default_cache_dir();
}

// A variable that is unset or not an absolute path is passed over. XDG_CACHE_HOME=/c gives
// /c/covlog/tune; without it HOME=/h gives /h/.cache/covlog/tune.
Outcome<std::string> default_cache_dir() {
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return (fs::path(xdg) / "covlog" / "tune").string();
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return (fs::path(home) / ".cache" / "covlog" / "tune").string();
    return Error("neither XDG_CACHE_HOME nor HOME names a directory for the build cache; give --cache-dir DIR");
}

// Tells failures of the machine from those of the source by looking for known texts line by line.
// The answer matters to the caller: a machine failure stops the search and is not cached, while a
// failure of the source is a result like any other.
bool machine_failure(std::string_view message) {
    // The texts of the C library's strerror and of the compiler drivers for
    // a subprocess that died (the kernel's OOM killer sends SIGKILL).
    static const char *const kMachine[] = {
        "No space left on device", "Disk quota exceeded", "Cannot allocate memory", "out of memory",
        "memory exhausted", "Too many open files", "Input/output error", "Read-only file system",
        "Resource temporarily unavailable", "signal terminated program", "terminated with signal",
        "internal compiler error: Killed", "cannot create temporary file", "Stale file handle"};
    for (std::size_t p = 0; p < message.size();) {
        std::size_t nl = message.find('\n', p);
        if (nl == std::string_view::npos) nl = message.size();
        const std::string_view line = message.substr(p, nl - p);
        p = nl + 1;
        // Not in the lines of source that the compiler quotes ("   12 | ...")
        // nor under them.
        const std::size_t bar = line.find_first_not_of(" 0123456789");
        // In "   12 | ..." the first character that is no blank or digit is the bar. Without this,
        // a string in the quoted source such as "out of memory" would count as a machine failure.
        if (bar != std::string_view::npos && line[bar] == '|') continue;
        for (const char *m : kMachine)
            if (line.find(m) != std::string_view::npos) return true;
    }
    return false;
}

BuildCache::BuildCache(std::string dir, Toolchain toolchain, std::vector<Quantity> quantities, std::string name,
                       std::string scratch_dir)
    : dir_(std::move(dir)), toolchain_(std::move(toolchain)), quantities_(std::move(quantities)), name_(std::move(name)),
      scratch_(std::move(scratch_dir)), objects_(dir_ + "/objects", digests_) {}

// Sends the temporary files of the tools to the scratch directory.
std::vector<std::string> BuildCache::environment() const { return {fmt::format("TMPDIR={}", scratch_)}; }

namespace {

std::string words(const std::vector<const std::vector<std::string> *> &lists, const char *inherited) {
    std::string s = inherited && std::getenv(inherited) ? std::getenv(inherited) : "";
    for (const auto *list : lists)
        for (const auto &w : *list) s += (s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace

std::vector<std::pair<std::string, std::optional<std::string>>>
BuildCache::build_environment(const std::vector<std::string> &names) const {
    const auto given = user_environment("");
    std::vector<std::pair<std::string, std::optional<std::string>>> seen;
    for (const auto &name : names) {
        auto set = std::find_if(given.begin(), given.end(), [&](const std::string &v) { return v.rfind(name + "=", 0) == 0; });
        if (set != given.end()) seen.emplace_back(name, set->substr(name.size() + 1));
        else if (const char *value = std::getenv(name.c_str())) seen.emplace_back(name, value);
        else seen.emplace_back(name, std::nullopt);
    }
    return seen;
}

std::vector<std::string> BuildCache::user_environment(const std::string &dir) const {
    const UserBuild &user = *toolchain_.user;
    std::vector<std::string> env;
    // --cflags and the others reach a --build through the variables make
    // and configure scripts read, after what they already hold (--cmake has
    // them in CMAKE_<LANG>_FLAGS).
    if (user.copied) {
        const Toolchain &t = toolchain_;
        if (!t.cflags.empty()) env.push_back("CFLAGS=" + words({&t.cflags}, "CFLAGS"));
        if (!t.cflags.empty() || !t.cxxflags.empty())
            env.push_back("CXXFLAGS=" + words({&t.cflags, &t.cxxflags}, "CXXFLAGS"));
        if (!t.cflags.empty() || !t.fflags.empty()) env.push_back("FFLAGS=" + words({&t.cflags, &t.fflags}, "FFLAGS"));
    }
    // With ccache the files an assignment does not change compile once for
    // all assignments, whatever their build directory and copy of the tree.
    if (!user.ccache.empty()) {
        const char *path = std::getenv("PATH");
        env.push_back(fmt::format("PATH={}:{}", user.ccache, path ? path : "/usr/bin:/bin"));
    }
    env.push_back("CCACHE_NOHASHDIR=1");
    if (!dir.empty()) env.push_back("CCACHE_BASEDIR=" + dir);
    if (!std::getenv("CCACHE_DIR")) env.push_back(fmt::format("CCACHE_DIR={}/ccache", dir_));
    // covtune.h and covlog.h for every C and C++ compile, on the compilers'
    // include path after the build's own -I (an annotated copy includes
    // "covtune.h" and names no directory for it).
    std::string cpath = fmt::format("{}", fmt::join(toolchain_.include_dirs, ":"));
    if (const char *given = std::getenv("CPATH"); given && *given) cpath = fmt::format("{}:{}", given, cpath);
    env.push_back("CPATH=" + cpath);
    return env;
}

Status BuildCache::prepare(const std::vector<std::string> &included) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_, ec))
        return Error(fmt::format("cannot create the build cache '{}': {}", dir_, ec ? ec.message() : "not a directory"));
    // Every build is made in the cache: a read-only one would fail each, as
    // if the machine had failed.
    if (::access(dir_.c_str(), W_OK | X_OK) != 0)
        return Error(fmt::format("the build cache '{}' is read-only ({}): make it writable, or give --cache-dir a "
                                 "directory covrun may write",
                                 dir_, std::strerror(errno)));
    remove_abandoned_build_dirs(dir_);

    std::string text;
    auto add = [&](const char *what, const std::string &file, const char *why) -> Status {
        const std::string path = fs::absolute(file, ec).lexically_normal().string();
        if (std::find(inputs_.begin(), inputs_.end(), path) != inputs_.end()) return done();
        const auto digest = digests_.unchanged(path);
        if (!digest) return digest.error().within(why);
        text += fmt::format("{} {} {}\n", what, *digest, path);
        inputs_.push_back(path);
        return done();
    };
    // A user's build may name other compilers, but mostly the defaults.
    for (const Language l : languages_of(toolchain_)) {
        ProcessRequest req;
        req.program = compiler_of(toolchain_, l);
        req.args = {"--version"};
        req.work_dir = scratch_;
        req.env = environment();
        req.timeout_seconds = 60;
        const ProcessResult r = run_process(req);
        // An interrupt ends the search, and what the compiler said then is
        // no version.
        if (r.outcome == ProcessResult::Outcome::interrupted || interrupted())
            return Error(fmt::format("interrupted while asking {} its version", req.program), exit_interrupted);
        if (r.outcome == ProcessResult::Outcome::not_started)
            return Error(fmt::format("{} --version {}", req.program, describe(r, req.timeout_seconds)));
        if (r.ok()) {
            text += fmt::format("compiler {}\n{}", req.program, r.out.bytes);
        } else {
            text += fmt::format("compiler {} of an unknown version\n", req.program);
            unknown_versions_.push_back(fmt::format("{} --version {}", req.program, describe(r, req.timeout_seconds)));
        }
    }
    versions_size_ = text.size();
    if (const auto &user = toolchain_.user) {
        const std::size_t tree_start = text.size();
        text += fmt::format("command {}\nprogram {}\nsrc {}\n{}\n", user->command, user->program, user->src,
                            user->copied ? "copied" : "in place");
        for (const auto &glob : user->keep_files) text += "keep " + glob + "\n";
        // The variables the build reads, as it sees them.
        for (const auto &[name, value] : build_environment(user->env_names))
            text += value ? fmt::format("env {}={}\n", name, *value) : fmt::format("env {} unset\n", name);
        for (const auto &f : user->files)
            if (const Status s = add("tree", f, "a file of the source tree"); !s) return s;
        if (!toolchain_.lib_dir.empty())
            if (const Status s = add("runtime", toolchain_.lib_dir + "/liblog.so", "the runtime library"); !s) return s;
        sources_digest_ = digest_of(text.substr(tree_start));
        fixed_ = std::move(text);
        // What covrun writes itself is never the build's writing.
        std::vector<std::string> ours = user->excluded;
        ours.push_back(dir_);
        if (const Status g = guard_.take(user->src, ours); !g) return g.error().within("--src");
        return done();
    }
    const std::size_t sources_start = text.size();
    for (const auto &f : toolchain_.sources)
        if (const Status s = add("source", f, "a source"); !s) return s;
    sources_digest_ = digest_of(text.substr(sources_start));
    // One source: the digest of its bytes, as journals have always named it.
    if (toolchain_.sources.size() == 1)
        if (const auto one = digests_.current(inputs_.front())) sources_digest_ = one->substr(one->find(' ') + 1);
    for (const auto &f : included)
        if (const Status s = add("include", f, "a file the source includes"); !s) return s;
    // One unit's object is all of its program's; with two or more, each
    // is kept for the assignments that give it the same text.
    unit_objects_ = std::count_if(toolchain_.sources.begin(), toolchain_.sources.end(), [](const std::string &f) {
                        return source_language(f) != Language::fortran;
                    }) >= 2;
    for (const auto &f : link_inputs(toolchain_, scratch_))
        if (const Status s = add("flagged", f, "a file that the flags name or -l finds"); !s) return s;
    fixed_ = std::move(text);
    return done();
}

namespace {

// Stand for the build directory in the text of keys. The real directory has a new random name for
// each build, and with it in the commands no key would ever be found again.
constexpr const char *kDir = "@BUILD@", *kHeader = "@BUILD@/assignment.h";

// A second start of the same hash, so that a unit's text is known by 128
// bits, not 64: its key holds the digests, not the text.
constexpr uint64_t kSecondDigestStart = 0x84222325cbf29ce4ull;

// Where an entry is built before only the program is kept: the objects and
// depfiles of --source, the tree of --build and --cmake.
std::string scratch_of(const std::string &dir) { return dir + "/scratch"; }
// Numbered by the source's position, not named after it, so that a/x.c and b/x.c do not write the
// same object.
std::string object_of(const std::string &dir, std::size_t i) { return fmt::format("{}/{}.o", scratch_of(dir), i); }
std::string depfile_of(const std::string &dir, std::size_t i) { return fmt::format("{}/{}.d", scratch_of(dir), i); }

}  // namespace

std::string BuildCache::compilers_digest() const {
    return unknown_versions_.empty() ? digest_of(fixed_.substr(0, versions_size_)) : "unknown";
}

std::string BuildCache::setup_identity() const {
    std::string text = fixed_.substr(versions_size_);
    if (toolchain_.user) return digest_of(text);
    return digest_of(text + command_lines());
}

// covrun's own compile and link lines, with placeholders for the paths.
std::string BuildCache::command_lines() const {
    std::string text;
    for (std::size_t i = 0; i < toolchain_.sources.size(); ++i)
        text += "compile " + joined(compile_args(toolchain_, toolchain_.sources[i], kHeader, object_of(kDir, i),
                                                 depfile_of(kDir, i), std::nullopt, kDir),
                                    " ") +
                "\n";
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < toolchain_.sources.size(); ++i) objects.push_back(object_of(kDir, i));
    const LinkCommand link = link_command(toolchain_, objects, std::string(kDir) + "/program");
    text += "link " + link.driver + " " + joined(link.args, " ") + "\n";
    return text;
}

std::string BuildCache::identity() const {
    if (toolchain_.user) return digest_of(fixed_);
    return digest_of(fixed_ + command_lines());
}

// Returns a copy taken under the lock, since a worker thread may set the fault at any moment.
std::optional<Error> BuildCache::fault() const {
    std::lock_guard lock(fault_mu_);
    return fault_;
}

void BuildCache::set_fault(const Error &e) {
    std::lock_guard lock(fault_mu_);
    // The first fault stays; those that follow from it on other threads are dropped.
    if (!fault_) fault_ = e;
}

std::string BuildCache::header_for(const BuildRequest &request) const {
    std::string header =
        configuration_header(quantities_, request.assignment, name_ + " " + compact(quantities_, request.assignment));
    // A build of the user's own has flags covrun does not write: the
    // screening's repetitions reach its every compile through the header,
    // which covtune.h reads before it reads COVTUNE_REPS.
    if (toolchain_.user && request.reps) header += fmt::format("#define COVTUNE_REPS {}\n", *request.reps);
    return header;
}

BuildCache::Entry BuildCache::entry_for(const BuildRequest &request) const {
    const std::string header = header_for(request);
    std::string commands;
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < toolchain_.sources.size() && !toolchain_.user; ++i) {
        const std::string &source = toolchain_.sources[i];
        commands += fmt::format("compile {} {}\n", compiler_of(toolchain_, source_language(source)),
                                joined(compile_args(toolchain_, source, kHeader, object_of(kDir, i),
                                                    depfile_of(kDir, i), request.reps, kDir),
                                       " "));
        objects.push_back(object_of(kDir, i));
    }
    if (!toolchain_.user) {
        const LinkCommand link = link_command(toolchain_, objects, std::string(kDir) + "/program");
        commands += fmt::format("link {} {}\n", link.driver, joined(link.args, " "));
    }
    Entry e;
    e.key = fmt::format("covrun tune build 3\n{}{}header\n{}", fixed_, commands, header);
    e.path = (fs::path(dir_) / digest_of(e.key)).string();
    return e;
}

std::optional<Build> BuildCache::cached(const Entry &e) {
    // Regular files of a sane size only: a cache may be shared, and a pipe
    // or a device in it would never end.
    const auto key = read_regular_file(e.path + "/key.txt", kEntryFileLimit);
    if (!key || *key != e.key) return std::nullopt;
    const auto manifest = read_regular_file(e.path + "/manifest.txt", kEntryFileLimit);
    if (!manifest) return std::nullopt;
    // "read SIZE DIGEST PATH" for every file the build read, "program SIZE
    // DIGEST PATH" and "kept SIZE DIGEST PATH" for what it made, relative to
    // the entry.
    std::optional<std::string> program;
    for (std::size_t p = 0; p < manifest->size();) {
        std::size_t nl = manifest->find('\n', p);
        if (nl == std::string::npos) nl = manifest->size();
        const std::string line = manifest->substr(p, nl - p);
        p = nl + 1;
        const std::size_t kind_end = line.find(' ');
        const std::size_t size_end = line.find(' ', kind_end + 1);
        const std::size_t digest_end = size_end == std::string::npos ? size_end : line.find(' ', size_end + 1);
        if (kind_end == std::string::npos || digest_end == std::string::npos) return std::nullopt;
        const std::string kind = line.substr(0, kind_end), digest = line.substr(kind_end + 1, digest_end - kind_end - 1);
        std::string path = line.substr(digest_end + 1);
        if (kind == "program" || kind == "kept") {
            const fs::path relative(path);
            if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") return std::nullopt;
            if (kind == "program") program = path;
            path = e.path + "/" + path;
            // Not what was built here: built again.
            const auto now = digests_.current(path);
            if (!now || *now != digest) return std::nullopt;
            continue;
        }
        if (kind != "read") return std::nullopt;
        // Built from other contents, or from a file that is gone: built again.
        const auto now = digests_.current(path);
        if (!now || *now != digest) return std::nullopt;
        // Not what this search read before: the search stops.
        if (const auto same = digests_.unchanged(path); !same) {
            set_fault(same.error());
            return std::nullopt;
        }
    }
    Build b;
    if (const auto failure = read_regular_file(e.path + "/failure.txt", kEntryFileLimit)) {
        b.failure = *failure;
        return b;
    }
    if (!program) return std::nullopt;
    b.program = e.path + "/" + *program;
    return b;
}

BuildCache::Made BuildCache::make(const BuildRequest &request, const std::string &dir, const std::string &header_path) {
    Made m;
    std::error_code ec;
    const std::string work = scratch_of(dir);
    fs::create_directory(work, ec);
    if (ec) {
        m.failure = fmt::format("cannot create '{}': {}", work, ec.message());
        m.machine = true;
        return m;
    }
    std::vector<std::string> read_paths;
    const fs::path own(dir);
    // The files a depfile names, outside the build's own directory; each
    // once in read_paths, and those of this rule returned.
    auto note_reads = [&](const std::string &depfile) {
        std::vector<std::string> these;
        const auto rule = read_file(depfile);
        // A compiler that stopped at a file it could not find says nothing
        // of what it read: its failure is not kept, since the file may come.
        if (!rule) {
            m.cached = false;
            return these;
        }
        for (const auto &f : depfile_prerequisites(*rule)) {
            const fs::path path = fs::absolute(f, ec).lexically_normal();
            // The configuration header and module files are the build's own.
            if (std::mismatch(own.begin(), own.end(), path.begin(), path.end()).first == own.end()) continue;
            if (std::find(these.begin(), these.end(), path.string()) == these.end()) these.push_back(path.string());
            if (std::find(read_paths.begin(), read_paths.end(), path.string()) == read_paths.end())
                read_paths.push_back(path.string());
        }
        return these;
    };
    // Runs one step; false when it did not succeed, with m.failure set.
    auto step = [&](const std::string &program, std::vector<std::string> args) {
        ProcessRequest req;
        req.program = program;
        req.args = std::move(args);
        // In covrun's own directory, so that relative paths in --cflags and
        // --ldflags mean what they meant to the caller.
        req.work_dir = std::string(".");
        req.env = environment();
        req.timeout_seconds = kCompileTimeoutSeconds;
        const ProcessResult r = run_process(req);
        if (r.ok()) return true;
        if (r.outcome == ProcessResult::Outcome::interrupted || interrupted()) {
            m.failure = "was stopped: covrun was interrupted";
        } else if (r.outcome == ProcessResult::Outcome::exited) {
            std::string said = r.err.bytes;
            said.append(r.out.bytes);
            m.failure = message_tail(said.empty() ? describe(r, 0) : said);
            m.machine = machine_failure(said);
        } else {
            // Killed or never started: the machine's; a hang is not kept.
            m.failure = fmt::format("the compiler {}", describe(r, req.timeout_seconds));
            m.machine = r.outcome != ProcessResult::Outcome::timed_out;
            m.cached = false;
        }
        return false;
    };
    std::vector<std::string> objects;
    bool built = true;
    const std::string id = configuration_id(quantities_, request.assignment);
    for (std::size_t i = 0; i < toolchain_.sources.size() && built; ++i) {
        const std::string &source = toolchain_.sources[i];
        const Language language = source_language(source);
        const std::string &compiler = compiler_of(toolchain_, language);
        objects.push_back(object_of(dir, i));
        // A unit whose preprocessed text an earlier build gave it compiles
        // to that build's object. Fortran's are not kept: a unit that writes
        // a module must compile for the units that use it.
        std::optional<std::string> key;
        bool claimed = false;
        std::vector<std::string> unit_reads;
        if (unit_objects_ && language != Language::fortran) {
            const std::string preprocessed = fmt::format("{}/{}.i", work, i);
            built = step(compiler, preprocess_args(toolchain_, source, header_path, preprocessed, depfile_of(dir, i),
                                                   request.reps));
            for (const auto &f : note_reads(depfile_of(dir, i)))
                if (const auto digest = digests_.current(f)) unit_reads.push_back(fmt::format("{} {}", *digest, f));
            if (!built) break;
            const auto text = read_file(preprocessed);
            if (!text) {
                m.failure = text.error().within("cannot read the preprocessed unit").message();
                m.machine = true;
                built = false;
                break;
            }
            const std::string normal = unit_text(*text, dir, id);
            key = fmt::format("covrun tune object 1\n{}compile {} {}\npreprocessed {} {} {}\n",
                              fixed_.substr(0, versions_size_), compiler,
                              joined(compile_args(toolchain_, source, kHeader, object_of(kDir, i), depfile_of(kDir, i),
                                                  request.reps, kDir),
                                     " "),
                              normal.size(), digest_of(normal),
                              fmt::format("{:016x}", digest_step(kSecondDigestStart, normal)));
            fs::remove(preprocessed, ec);
            // Another build compiling the same unit is waited for.
            bool reused = objects_.copy_out(*key, objects.back(), id);
            if (!reused) claimed = objects_.claim(*key);
            if (reused || (!claimed && objects_.copy_out(*key, objects.back(), id))) {
                ++units_reused_;
                continue;
            }
        }
        ++unit_compilations_;
        built = step(compiler, compile_args(toolchain_, source, header_path, objects.back(), depfile_of(dir, i),
                                            request.reps, work));
        note_reads(depfile_of(dir, i));
        if (claimed) {
            if (built) objects_.keep(*key, objects.back(), id, unit_reads, fmt::format("{}/unit-{}", dir, i));
            objects_.release(*key);
        }
    }
    if (built) {
        const LinkCommand link = link_command(toolchain_, objects, dir + "/program");
        built = step(link.driver, link.args);
        if (built && !fs::exists(dir + "/program", ec)) {
            m.failure = "the compiler reported success but left no program";
            m.cached = false;
        }
    }
    fs::remove_all(work, ec);
    return checked(std::move(m), read_paths);
}

BuildCache::Made BuildCache::checked(Made m, const std::vector<std::string> &read_paths) {
    // What was read must still be what the key was taken from, and what
    // this search read before.
    std::vector<std::string> files = inputs_;
    for (const auto &f : read_paths)
        if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
    // A file edited during the search would leave the key describing contents other than those
    // compiled. Such a change replaces the result of the build, even a successful one, and counts
    // as the machine's, which keeps it out of the cache and sets the fault.
    for (const auto &f : files) {
        const auto digest = digests_.unchanged(f);
        if (!digest) {
            set_fault(digest.error());
            m.failure = digest.error().message();
            m.machine = true;
            return m;
        }
        // The digests of the inputs are in the key already, so only the other files, such as
        // system headers, go into the manifest.
        if (std::find(inputs_.begin(), inputs_.end(), f) == inputs_.end())
            m.read.push_back(fmt::format("read {} {}", *digest, f));
    }
    return m;
}

namespace {

bool under(const fs::path &path, const fs::path &dir) {
    return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

// The regular files under `root`, relative to it.
std::vector<std::string> files_under(const fs::path &root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path().lexically_relative(root).string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

BuildCache::Made BuildCache::make_user(const BuildRequest &request, const std::string &dir,
                                       const std::string &header_path) {
    const UserBuild &user = *toolchain_.user;
    const std::string what = compact(quantities_, request.assignment);
    Made m;
    // The user's failures are not cached: they may come of the machine
    // in ways no message tells.
    m.cached = false;
    std::error_code ec;
    const std::string build = dir + "/build";
    fs::create_directory(build, ec);
    if (ec) {
        m.failure = fmt::format("cannot create '{}': {}", build, ec.message());
        m.machine = true;
        return m;
    }
    // A copy of its own, so that a build in place finds no other's objects.
    std::string src = user.src;
    if (user.copied) {
        src = dir + "/src";
        if (const Status c = copy_tree(user.src, user.files, src); !c) {
            m.failure = c.error().message();
            m.machine = true;
            return m;
        }
    }
    ProcessRequest req;
    req.program = "/bin/sh";
    req.args = {"-c", shell_substituted(user.command, header_path, build, src)};
    req.work_dir = build;
    req.env = environment();
    req.env.insert(req.env.end(), {fmt::format("COVTUNE_CONFIG={}", header_path), fmt::format("COVTUNE_BUILD={}", build),
                                   fmt::format("COVTUNE_SRC={}", src)});
    if (request.reps) req.env.push_back(fmt::format("COVTUNE_REPS={}", *request.reps));
    for (auto &v : user_environment(dir)) req.env.push_back(std::move(v));
    req.timeout_seconds = user.timeout_seconds;
    req.measured = false;
    const ProcessResult r = run_process(req);
    if (const auto written = guard_.written(); !written.empty()) {
        std::string list;
        for (const auto &w : written) list += (list.empty() ? "" : ", ") + w;
        m.stop = fmt::format("--src '{}' was written while {} was built: {}. A build must write only under {{build}} "
                             "and {{src}}{}; nothing of it was cached",
                             user.src, what, list, user.copied ? " (covrun's private copy of --src)" : "");
        m.failure = m.stop;
        return m;
    }
    if (r.outcome == ProcessResult::Outcome::interrupted || interrupted()) {
        m.failure = "was stopped: covrun was interrupted";
        return m;
    }
    if (r.outcome == ProcessResult::Outcome::timed_out) {
        m.stop = fmt::format("the build of {} did not finish within --build-timeout {} s and was stopped, with all it "
                             "started; a build that waits on something (a terminal, a named pipe) never ends",
                             what, user.timeout_seconds);
        m.failure = m.stop;
        return m;
    }
    if (r.outcome == ProcessResult::Outcome::exited && r.exit_status != 0) {
        std::string said = r.err.bytes;
        said.append(r.out.bytes);
        m.failure = fmt::format("the build command {}{}", describe(r, 0), said.empty() ? "" : ":\n" + message_tail(said));
        m.machine = machine_failure(said);
        return m;
    }
    if (!r.ok()) {
        m.failure = fmt::format("the build command {}", describe(r, req.timeout_seconds));
        m.machine = true;
        return m;
    }
    const fs::path made = (fs::path(build) / substituted(user.program, header_path, build, src)).lexically_normal();
    if (!fs::is_regular_file(made, ec) || ::access(made.c_str(), X_OK) != 0) {
        m.failure = fmt::format("the build command succeeded but made no program '{}' (--program '{}')", made.string(),
                                user.program);
        return m;
    }
    // The program runs from the tree it was made in, kept whole (or the
    // files --keep-files names), so that what it finds beside it is there.
    const fs::path root = under(made, build) ? fs::path(build) : user.copied && under(made, src) ? fs::path(src) : fs::path();
    if (root.empty()) {
        m.failure = fmt::format("the program '{}' lies outside {{build}} ('{}'){}: covrun keeps and runs it from "
                                "there",
                                made.string(), build, user.copied ? " and {src}" : "");
        return m;
    }
    if (root != fs::path(build)) fs::remove_all(build, ec);
    else if (user.copied) fs::remove_all(src, ec);
    const std::string program = made.lexically_relative(root).string();
    for (const auto &file : files_under(root)) {
        bool kept = file == program || user.keep_files.empty();
        for (const auto &glob : user.keep_files) kept |= ::fnmatch(glob.c_str(), file.c_str(), 0) == 0;
        const std::string in_entry = (root.filename() / file).string();
        if (!kept) fs::remove((root / file).string(), ec);
        else if (file == program) m.program = in_entry;
        else m.kept.push_back(in_entry);
    }
    return checked(std::move(m), {});
}

std::optional<std::string> BuildCache::wrong_marks(const BuildRequest &request, const std::string &dir, const Made &m) {
    const std::string what = compact(quantities_, request.assignment);
    const std::string expected = configuration_id(quantities_, request.assignment);
    const char *const how =
        "Every compile that uses a quantity must be given this build's header, as "
        "-DCOVTUNE_CONFIG='\"$COVTUNE_CONFIG\"' ({config}; with --cmake it is in CMAKE_<LANG>_FLAGS, which a target "
        "must not replace), and no object of another build may be linked; nothing of this build was cached";
    std::vector<std::string> files{m.program};
    for (const auto &f : m.kept)
        if (loadable_elf(dir + "/" + f)) files.push_back(f);
    bool marked = false;
    for (const auto &f : files) {
        const auto ids = configuration_marks(dir + "/" + f);
        if (!ids) return fmt::format("cannot read '{}/{}': {}", dir, f, ids.error().message());
        for (const auto &id : *ids) {
            marked = true;
            if (id == expected) continue;
            const std::string whose = id == "defaults" ? "an object compiled without any configuration header"
                                      : id == "unnamed" ? "an object compiled with a header that covrun did not write"
                                                        : "an object of another assignment (stale, or from outside its tree)";
            return fmt::format("the build of {} is not of its assignment: '{}' holds {} (covtune-config:{}, where the "
                               "header covrun gave it says covtune-config:{}). {}",
                               what, f, whose, id, expected, how);
        }
    }
    std::lock_guard lock(seen_mu_);
    if (!marked && expect_marks_)
        return fmt::format("the build of {} made '{}', which carries no configuration mark though C or C++ files of "
                           "--src use quantities: its objects were compiled without covtune.h, or the marks' "
                           "section (covtune_config) was dropped at the link. {}",
                           what, m.program, how);
    if (!marked) {
        // Without marks (Fortran carries none), two assignments' programs
        // may still be told apart by their bytes.
        const auto digest = digests_.current(dir + "/" + m.program);
        if (digest) {
            const auto [it, fresh] = seen_.emplace(*digest, what);
            if (!fresh && it->second != what)
                return fmt::format("the builds of {} and {} made byte-identical programs: the header did not reach "
                                   "their compiles. {}",
                                   it->second, what, how);
        }
    }
    return std::nullopt;
}

Build BuildCache::compile(const BuildRequest &request, const Entry &e) {
    Build b;
    b.compiled = true;
    auto made_dir = BuildDir::make(dir_);
    if (!made_dir) {
        b.failure = made_dir.error().message();
        return b;
    }
    const BuildDir &building = *made_dir;
    const std::string temp = building.path();
    std::error_code ec;
    // fmt rather than operator+, which g++ 12 at -O3 warns about (-Wrestrict) here.
    auto in_temp = [&](const std::string &name) { return fmt::format("{}/{}", temp, name); };
    auto give_up = [&](std::string why) {
        fs::remove_all(temp, ec);
        b.failure = std::move(why);
        return b;
    };
    const std::string header_path = in_temp("assignment.h");
    const std::string header = header_for(request);
    if (const Status w = write_file(header_path, header); !w)
        return give_up(fmt::format("cannot write '{}': {}", header_path, w.error().message()));

    ++compilations_;
    Made m = toolchain_.user ? make_user(request, temp, header_path) : make(request, temp, header_path);
    if (interrupted()) {
        b.interrupted = true;
        return give_up("was stopped: covrun was interrupted");
    }
    if (!m.failure && toolchain_.user) m.stop = wrong_marks(request, temp, m);
    if (m.stop) {
        set_fault(Error(*m.stop));
        return give_up(*m.stop);
    }
    if (m.machine) {
        const std::string what = compact(quantities_, request.assignment);
        set_fault(Error(fmt::format("the build of {} failed for a reason of the machine, not of the source, and "
                                    "was not cached:\n{}",
                                    what, *m.failure),
                        exit_run_failed));
        return give_up(*m.failure);
    }
    if (m.failure && !m.cached) return give_up(*m.failure);
    std::string manifest;
    for (const auto &line : m.read) manifest += line + "\n";
    if (m.failure) {
        if (!write_file(in_temp("failure.txt"), *m.failure)) return give_up(*m.failure);
        b.failure = m.failure;
    } else {
        // "program SIZE DIGEST PATH", "kept SIZE DIGEST PATH": what the
        // entry holds, relative to it.
        for (const auto &[kind, files] : {std::pair<const char *, std::vector<std::string>>{"program", {m.program}},
                                          {"kept", m.kept}})
            for (const auto &f : files) {
                const auto digest = digests_.current(in_temp(f));
                if (!digest) return give_up("cannot read what it built: " + digest.error().message());
                manifest += fmt::format("{} {} {}\n", kind, *digest, f);
            }
    }
    if (!write_file(in_temp("manifest.txt"), manifest) || !write_file(in_temp("key.txt"), e.key)) {
        // Usable once, not cached.
        if (!b.failure) b.program = in_temp(m.program);
        return b;
    }
    made_dir->unlink_lock();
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
            if (!b.failure) b.program = in_temp(m.program);
            return b;
        }
    }
    if (!b.failure) b.program = e.path + "/" + m.program;
    return b;
}

std::vector<Build> BuildCache::build_all(const std::vector<BuildRequest> &requests, int jobs, bool progress,
                                         const BuildHooks &hooks) {
    std::vector<Build> builds(requests.size());
    std::vector<Entry> entries;
    std::vector<std::size_t> missing;
    std::mutex mu;
    for (std::size_t i = 0; i < requests.size() && !fault(); ++i) {
        entries.push_back(entry_for(requests[i]));
        if (auto hit = cached(entries.back())) {
            builds[i] = *hit;
            ++hits_;
            if (hooks.built) hooks.built(i, builds[i]);
        } else {
            missing.push_back(i);
        }
    }
    if (!fault()) {
        Progress bar(missing.size(), progress, "compiling");
        run_tasks(missing.size(), jobs, [&](std::size_t k) {
            const std::size_t i = missing[k];
            if (hooks.slots) hooks.slots->take_for_build();
            if (fault() || (hooks.stop && *hooks.stop)) {
                if (hooks.slots) hooks.slots->give(1);
                return;
            }
            const int64_t start = monotonic_ns();
            Build b = compile(requests[i], entries[i]);
            if (hooks.slots) hooks.slots->give(1);
            std::lock_guard lock(mu);
            bar.step(brief_difference(quantities_, requests[i].assignment),
                     b.failure ? Progress::kFailed : monotonic_ns() - start);
            builds[i] = std::move(b);
            if (hooks.built && !fault() && (builds[i].failure || !builds[i].program.empty()))
                hooks.built(i, builds[i]);
        });
        bar.finish();
    }
    const auto stop = fault();
    for (Build &b : builds)
        if ((b.program.empty() && !b.failure) || stop) {
            b.interrupted = true;
            b.program.clear();
            b.failure = stop ? stop->message() : "was stopped: covrun was interrupted";
        }
    return builds;
}

}  // namespace covrun
