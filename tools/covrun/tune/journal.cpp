/*
 * Writes a tune search to disk as JSON Lines and reads it back. Both start and resume open and
 * lock the file, compare its header with the one this search would write, and hand the descriptor
 * to a Journal, which closes it at the end. The record methods turn results into lines for append,
 * which also checks that the file is still at its path; resume turns the same lines back into
 * results with the *_from helpers. Writers and readers share their key names, so a key changed on
 * one side must change on the other. A timed set counts as finished by its closing line.
 */
#include "tune/journal.h"

#include "base/files.h"
#include "report/result_table.h"
#include "run/plan.h"
#include "run/run_record.h"
#include "values/token_json.h"
#include "values/value_parse.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace covrun {

namespace {

using nlohmann::json;

// The mark that another_search tests before anything else; changing this text makes existing
// journals refused.
constexpr const char *kKind = "covrun tune journal";
// 2: an evaluation's or timed program's assignment is its difference from
// the reference, so that a line stays short with a thousand quantities;
// journals of version 1, with the whole assignment, are still read.
constexpr int kVersion = 2;

// Serves twice: start writes it as the first line, and the checks below build it again to compare
// with a header read from disk. A field added here is therefore absent from older journals, and
// its check needs a default that stands for what those searches did. The tolerances are kept as
// text, so that they are compared as strings and not as rounded JSON numbers.
json header_json(const SearchIdentity &id) {
    json quantities = json::array();
    for (const Quantity &q : id.quantities) quantities.push_back({{"name", q.name}, {"default", name_of(q.declared)}});
    return {{"journal", kKind},
            {"version", kVersion},
            {"name", id.name},
            {"source", id.source},
            {"source_digest", id.source_digest},
            {"build_digest", id.build_digest},
            {"setup_digest", id.setup_digest},
            {"compilers_digest", id.compilers_digest},
            {"build_command", id.build_command},
            {"threshold", exact_text(id.threshold)},
            {"absolute", id.absolute},
            {"atol", exact_text(id.atol)},
            {"per_entry", id.per_entry},
            {"inputs", id.inputs},
            {"values", id.values},
            {"screen_reps", id.screen_reps ? json(*id.screen_reps) : json(nullptr)},
            {"quantities", quantities},
            {"reference", id.reference}};
}

// For messages only. A threshold that does not parse is shown as it stands, and a missing one as
// "?", so that a refusal can still be worded for a damaged header.
std::string threshold_words(const json &h) {
    const std::string text = h.value("threshold", std::string("?"));
    const auto v = parse_extended(text);
    return fmt::format("{} ({})", v ? threshold_label(v->value) : text, h.value("absolute", false) ? "absolute" : "relative");
}

// Why the journal's header is of another search, or nothing: another
// source, tolerance, inputs, reference or build command.
std::optional<std::string> another_search(const json &theirs, const SearchIdentity &id) {
    // Both start and resume rely on this check, so it holds only what makes a search a different
    // one. A changed source or build belongs in mismatch, or start would refuse to replace this
    // search's own outdated journal.
    const json ours = header_json(id);
    // Kind and version come first, since the fields below mean nothing in another kind of file. A
    // missing version reads as 0 and fails the lower bound; a version above kVersion is refused
    // because its lines may hold what this reader does not know.
    if (const int version = theirs.value("version", 0); theirs.value("journal", std::string()) != kKind ||
                                                         version < 1 || version > kVersion)
        return fmt::format("it is not a journal of covrun tune (version 1 to {})", kVersion);
    if (theirs.value("source", std::string()) != id.source)
        return fmt::format("it is the journal of another source: {}, not {}", theirs.value("source", std::string("?")),
                           id.source);
    // Text against text: both sides come from exact_text, so no tolerance for rounding is needed.
    // The same number means another search when one is absolute and the other relative.
    if (theirs.value("threshold", std::string()) != ours["threshold"] || theirs.value("absolute", false) != id.absolute)
        return fmt::format("it is the journal of another threshold: {}, not {}", threshold_words(theirs),
                           threshold_words(ours));
    // Journals from before atol and tolerance files had neither.
    if (theirs.value("atol", exact_text(0.0L)) != ours["atol"] || theirs.value("per_entry", std::string()) != id.per_entry)
        return std::string("it is the journal of another tolerance (--atol or --per-entry differ)");
    // The inputs are compared as an ordered array, so the same argument lines in another order are
    // other inputs: evaluations refer to an input by its number. A header without the key equals a
    // search without inputs.
    if (theirs.value("inputs", json::array()) != ours["inputs"] || theirs.value("values", std::string()) != id.values)
        return std::string("it is the journal of other inputs or another way to read the values");
    // Journals from before raised searches had none.
    if (const std::string raised = theirs.value("reference", std::string()); raised != id.reference)
        return fmt::format("it is the journal of another --reference: {}, not {}",
                           raised.empty() ? "the source's types" : raised,
                           id.reference.empty() ? "the source's types" : id.reference);
    // Journals from before builds of their own have no build command.
    if (const std::string command = theirs.value("build_command", id.build_command); command != id.build_command)
        return fmt::format("it is the journal of another build command: '{}', not '{}'", command, id.build_command);
    return std::nullopt;
}

// Why the journal's header is not this search's, or nothing: another
// search's, or this search's of an older source or build.
std::optional<std::string> mismatch(const json &theirs, const SearchIdentity &id) {
    // The larger difference is reported first: for a journal of another source, a message about
    // changed digests would mislead.
    if (auto why = another_search(theirs, id)) return why;
    const json ours = header_json(id);
    // The quantities are compared as a whole array, so a changed name, default precision or order
    // is a mismatch. The lines name assignments relative to these quantities and could not be read
    // against others.
    if (theirs.value("source_digest", std::string()) != id.source_digest || theirs["quantities"] != ours["quantities"])
        return std::string("the source has changed since the journal was written");
    if (theirs["screen_reps"] != ours["screen_reps"])
        return std::string("it was written for other screening repetitions (--screen-reps)");
    // Equal build digests settle the matter. When they differ, the finer digests below decide
    // whether the difference counts, and it may not: with equal setup digests and one compilers
    // digest "unknown", the journal is accepted.
    if (theirs.value("build_digest", std::string()) == id.build_digest) return std::nullopt;
    // Journals from before the versions were apart have one digest of all.
    if (!theirs.contains("setup_digest"))
        return std::string("it was written for another compiler, other flags or other included files");
    if (theirs.value("setup_digest", std::string()) != id.setup_digest)
        return std::string("it was written for other flags or other included files");
    // A missing digest reads as an empty string, which is not "unknown": it differs from a known
    // digest and is refused.
    const std::string compilers = theirs.value("compilers_digest", std::string());
    if (compilers != id.compilers_digest && compilers != "unknown" && id.compilers_digest != "unknown")
        return std::string("it was written by another compiler (another --version)");
    return std::nullopt;
}

// Reads the whole assignment that version 1 lines carry. The sizes being equal and every quantity
// being found means that the object names these quantities and no others. The result follows the
// order of `quantities`, not that of the JSON keys, because an Assignment is matched to its
// quantities by index.
Outcome<Assignment> assignment_from(const json &j, const std::vector<Quantity> &quantities) {
    if (!j.is_object() || j.size() != quantities.size()) return Error("an assignment that does not name every quantity");
    Assignment a;
    for (const Quantity &q : quantities) {
        const auto it = j.find(q.name);
        if (it == j.end() || !it->is_string()) return Error(fmt::format("an assignment without quantity '{}'", q.name));
        const auto p = precision_named(it->get<std::string>());
        if (!p) return Error(fmt::format("'{}' is no precision", it->get<std::string>()));
        a.push_back(*p);
    }
    return a;
}

// The reference's values: at least one.
Outcome<std::vector<Image>> ideal_from(const json &j) {
    auto values = values_from(j);
    if (values && values->empty()) return Error("no values");
    return values;
}

// Where a run ran, as "node" and "job_id" (null locally); lines written
// before they were kept lack them.
void read_place(const json &j, std::optional<std::string> &node, std::optional<std::string> &job_id) {
    // The pairs point at the caller's two fields. A null or absent key leaves its field as it was.
    for (auto [key, field] : {std::pair{"node", &node}, {"job_id", &job_id}})
        if (const auto it = j.find(key); it != j.end() && it->is_string()) *field = it->get<std::string>();
}

// What a line of an evaluation or a timed program is about, and its failure.
Status read_subject(const json &j, const std::vector<Quantity> &quantities, Assignment &assignment,
                    std::optional<std::string> &failure) {
    // The form is chosen line by line and not by the header's version. resume keeps the old header
    // and appends new lines below it, so a version 1 journal that was continued holds whole
    // assignments first and differences after them.
    const auto d = j.find("difference");
    auto a = d != j.end() ? parse_difference(quantities, d->get<std::string>())
                          : assignment_from(j.at("assignment"), quantities);
    if (!a) return a.error();
    assignment = std::move(*a);
    // The key must be there, if only as null: `at` throws when it is missing, and resume reports
    // that as a bad line.
    if (j.at("failure").is_string()) failure = j["failure"].get<std::string>();
    return done();
}

// Keys read with `at` are required, and their absence throws to the handler in resume; keys looked
// up with `find` are optional, so that lines written before they existed still load. A new key
// should be read the second way.
Outcome<Evaluation> evaluation_from(const json &j, const std::vector<Quantity> &quantities) {
    Evaluation e;
    if (const Status s = read_subject(j, quantities, e.assignment, e.failure); !s) return s.error();
    e.compile_failed = j.at("compile_failed").get<bool>();
    auto judgement = judgement_from(j);
    if (!judgement) return judgement.error();
    // Assigns only the base part of `e`; the fields that Evaluation adds are filled in one by one
    // around it.
    static_cast<Judgement &>(e) = std::move(*judgement);
    // JSON has no infinity or NaN, so an error may stand as null in the line; the field then keeps
    // its default.
    if (j.at("ulp_error").is_number()) e.error.ulps = j["ulp_error"].get<double>();
    if (j.at("own_verdict").is_boolean()) e.own_verdict = j["own_verdict"].get<bool>();
    e.kernel_ns = j.at("kernel_ns").get<int64_t>();
    e.wall_ns = j.at("wall_ns").get<int64_t>();
    // Marks the result as read back, so that it can be told from one evaluated in this session.
    e.origin = Evaluation::Origin::journal;
    // The parser gives a non-negative integer the unsigned type, so null, a negative number or a
    // fraction leaves the field unset instead of failing the line.
    if (const auto it = j.find("input"); it != j.end() && it->is_number_unsigned()) e.input = it->get<std::size_t>();
    // Journals written before failures of the machine were told apart lack
    // the mark; their "left no sat.cov" may have been either, and stands.
    if (const auto it = j.find("infrastructure"); it != j.end() && it->is_boolean()) e.infrastructure = it->get<bool>();
    read_place(j, e.node, e.job_id);
    if (const auto it = j.find("asked"); it != j.end() && it->is_number_unsigned()) e.asked = it->get<std::size_t>();
    return e;
}

// Reads one program of a timed set. The runs must be read with the same journal_keys that
// record_timing writes them with.
Outcome<TimedProgram> timed_from(const json &j, const std::vector<Quantity> &quantities) {
    TimedProgram p;
    if (const Status s = read_subject(j, quantities, p.assignment, p.failure); !s) return s.error();
    for (const json &r : j.at("runs")) {
        RunRecord run;
        if (const Status s = read_run_values(r, run, journal_keys); !s) return s.error();
        read_place(r, run.node, run.job_id);
        p.runs.push_back(run);
    }
    return p;
}

// The journal open for reading and appending, locked against other
// searches. The lock comes before anything is read or cut, so that a search
// never trusts nor truncates the journal of another that runs.
Outcome<int> open_locked(const std::string &path) {
    // O_NONBLOCK: a named pipe at the path must not hold the search up.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return Error(fmt::format("cannot write the journal '{}': {}", path, std::strerror(errno)));
    struct stat st;
    // O_NONBLOCK only keeps the open from hanging; on Linux a named pipe opened for reading and
    // writing opens without error, so its type must be tested too. Other special files such as
    // /dev/null pass: start does not truncate them and keep_at_path leaves them alone.
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return Error(fmt::format("cannot write the journal '{}': a named pipe, not a file", path));
    }
    // A file system without locks (errors other than EWOULDBLOCK) leaves the
    // journal unlocked, as it always was there.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return Error(fmt::format("the journal '{}' is in use by another search, which holds its lock; wait for it "
                                 "to end or give another --journal",
                                 path));
    }
    // The caller owns the descriptor and wraps it in a Journal at once, so that its error returns
    // close it. The lock belongs to the open file and goes when the descriptor closes, also when
    // the process is killed, so no stale lock stays behind. O_CLOEXEC keeps programs the search
    // executes from inheriting it.
    return fd;
}

// A write may take only part of the text: if 60 of 100 bytes go out, the next call starts at byte
// 60 with the remaining 40. An interrupted call is repeated. A return of 0 sets no errno and would
// loop forever, so it is reported as EIO.
Status write_all(int fd, const std::string &text, const std::string &path) {
    std::size_t done_bytes = 0;
    while (done_bytes < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done_bytes, text.size() - done_bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error(fmt::format("cannot write the journal '{}': {}", path, std::strerror(n < 0 ? errno : EIO)));
        done_bytes += std::size_t(n);
    }
    return done();
}

}  // namespace

// Pairs by index and stops at the shorter of the two. The JSON object sorts its keys by name, so
// the order of the quantities is not kept; a reader must look them up by name.
json assignment_json(const std::vector<Quantity> &quantities, const Assignment &a) {
    json j = json::object();
    for (std::size_t i = 0; i < quantities.size() && i < a.size(); ++i) j[quantities[i].name] = name_of(a[i]);
    return j;
}

// The source gives up its descriptor, or its destructor would close the file, and drop the lock,
// under the new owner. start and resume hand out their Journal this way.
Journal::Journal(Journal &&other) noexcept : path_(std::move(other.path_)), fd_(other.fd_), lost_(other.lost_) {
    other.fd_ = -1;
}

// Closing also releases the lock, so another search can take the journal from here on.
Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

// The order matters: lock, check, cut, then write the header. A missing file is created empty by
// the open and so passes the check. A kill between the cut and the header leaves an empty file,
// which a later start accepts and resume refuses.
Outcome<Journal> Journal::start(const std::string &path, const SearchIdentity &identity, bool replace_any) {
    const auto fd = open_locked(path);
    if (!fd) return fd.error();
    Journal j(path, *fd);
    // Read under the lock: what is checked is what would be cut.
    if (!replace_any) {
        const auto text = read_open_file(*fd);
        if (!text) return text.error().within(fmt::format("cannot read the journal '{}'", path));
        if (!text->empty()) {
            json header;
            try {
                // Only the first line is parsed. In a file without a newline, find gives npos and
                // substr takes the whole text.
                header = json::parse(text->substr(0, text->find('\n')));
            } catch (const json::exception &) {
                // Null is not an object, so text that does not parse and JSON of another shape,
                // such as a number, get the same refusal below.
                header = nullptr;
            }
            // another_search and not mismatch: a journal of this search from an older source or
            // build may be replaced, although it could not be resumed.
            if (const auto why = header.is_object() ? another_search(header, identity)
                                                    : std::optional<std::string>("it is not a journal of covrun tune"))
                return Error(fmt::format("refusing to replace '{}': {}; give --journal to keep this search's journal "
                                         "elsewhere, or remove that file",
                                         path, *why));
        }
    }
    // Only a regular file can be cut. The descriptor appends, so after the cut the header lands at
    // byte 0.
    struct stat st;
    if (::fstat(*fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(*fd, 0) != 0)
        return Error(fmt::format("cannot write the journal '{}': {}", path, std::strerror(errno)));
    if (const Status s = j.append(header_json(identity)); !s) return s.error();
    return j;
}

// Fills `contents` while it reads, so after an error it may hold part of the journal and must not
// be used. The file itself is changed only by the cut at the end, once every line has been
// accepted: a refused journal keeps its bytes.
Outcome<Journal> Journal::resume(const std::string &path, const SearchIdentity &identity, JournalContents &contents) {
    const auto fd = open_locked(path);
    if (!fd) return fd.error();
    Journal journal(path, *fd);
    const auto text = read_open_file(*fd);
    if (!text) return text.error().within(fmt::format("cannot read the journal '{}'", path));
    std::vector<std::string> lines;
    std::size_t whole = 0;  // bytes up to the end of the last whole line
    // Only text that ends in a newline counts as a line. For "H\nA\nB" the lines are H and A,
    // `whole` ends at 4, and B is counted as torn; the file is later cut to 4 bytes.
    for (std::size_t p = 0; p < text->size();) {
        std::size_t nl = text->find('\n', p);
        if (nl == std::string::npos) {
            // Cut short by a kill in the middle of a write.
            ++contents.torn_lines;
            break;
        }
        lines.push_back(text->substr(p, nl - p));
        p = whole = nl + 1;
    }
    auto refuse = [&](const std::string &why) {
        return Error(fmt::format("refusing to resume from the journal '{}': {}", path, why));
    };
    // Also the case of a file that holds nothing but a torn header.
    if (lines.empty()) return refuse("it is empty");
    json header;
    try {
        header = json::parse(lines[0]);
    } catch (const json::exception &) {
        return refuse(fmt::format("it is not a journal of covrun tune (version 1 to {})", kVersion));
    }
    if (!header.is_object()) return refuse(fmt::format("it is not a journal of covrun tune (version 1 to {})", kVersion));
    // Stricter than start: old evaluations are about to be reused, so the source, the build and
    // the screening repetitions must agree as well.
    if (const auto why = mismatch(header, identity)) return refuse(*why);

    // The lines of one set are gathered here under its digest and are handed over only if the set
    // was finished.
    std::map<std::string, JournalTiming> timings;
    std::vector<std::string> finished_sets;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto bad = [&](const std::string &why) {
            return Error(fmt::format("{}:{}: {}", path, i + 1, why));
        };
        if (lines[i].empty()) continue;
        try {
            // Parsing and field access share one try: a missing key or a value of the wrong type
            // in any helper throws json::exception and ends as a bad line with its number.
            const json j = json::parse(lines[i]);
            const std::string phase = j.at("phase").get<std::string>();
            if (phase == "ideal") {
                const auto v = ideal_from(j.at("tokens"));
                if (!v) return bad(v.error().message());
                contents.ideal = *v;
                // This key and the two below are left out by record_ideal when they have nothing
                // to say, so their absence is no error.
                if (const auto it = j.find("per_input"); it != j.end() && it->is_array())
                    for (const json &n : *it)
                        if (n.is_number_unsigned()) contents.ideal_per_input.push_back(n.get<std::size_t>());
                if (const auto it = j.find("layouts"); it != j.end() && it->is_array())
                    for (const json &l : *it) {
                        auto layout = layout_from(l);
                        if (!layout) return bad(layout.error().message());
                        contents.ideal_layouts.push_back(std::move(*layout));
                    }
                if (const auto it = j.find("units"); it != j.end()) {
                    const auto units = values_from(*it);
                    if (!units) return bad(units.error().message());
                    for (const Image &u : *units) contents.ideal_units.push_back(value_of(u));
                }
            } else if (phase == "screen") {
                auto e = evaluation_from(j, identity.quantities);
                if (!e) return bad(e.error().message());
                contents.evaluations.push_back(std::move(*e));
            } else if (phase == "time") {
                // The first line of a set creates its entry. Each line repeats the set's ideal and
                // failure, so later lines assign the same values again and add only their program.
                JournalTiming &t = timings[j.at("set").get<std::string>()];
                t.set = j["set"].get<std::string>();
                if (!j.at("ideal").is_null()) {
                    const auto v = ideal_from(j["ideal"]);
                    if (!v) return bad(v.error().message());
                    t.ideal = *v;
                }
                if (j.at("set_failure").is_string()) t.failure = j["set_failure"].get<std::string>();
                // A line with no "difference" and a null "assignment" stands for a set without
                // programs: it carries only the ideal and the failure. A version 1 program has an
                // object under "assignment" instead.
                if (j.contains("difference") || !j.at("assignment").is_null()) {
                    auto p = timed_from(j, identity.quantities);
                    if (!p) return bad(p.error().message());
                    t.programs.push_back(std::move(*p));
                }
            } else if (phase == "timed") {
                // The closing line of a set. Its program count is not compared with the programs
                // read.
                finished_sets.push_back(j.at("set").get<std::string>());
            } else {
                return bad(fmt::format("unknown phase '{}'", phase));
            }
        } catch (const json::exception &e) {
            return bad(fmt::format("not an entry of a tune journal ({})", e.what()));
        }
    }
    // A set whose closing line was never written, because the search ended in the middle of
    // recording it, is left out: its programs may be incomplete.
    for (const auto &set : finished_sets)
        if (auto it = timings.find(set); it != timings.end()) contents.timings.push_back(it->second);

    // The torn bytes would join the next line: they go.
    if (contents.torn_lines && ::ftruncate(*fd, off_t(whole)) != 0)
        return Error(fmt::format("cannot cut the torn last line off the journal '{}': {}", path, std::strerror(errno)));
    return journal;
}

// The newline is joined to the line before writing, so that both normally go out in one call; dump
// escapes newlines inside strings, so an entry stays on one line. The path is checked after the
// write: if the file was deleted, the line is already in the open file and is copied along with
// the rest. The status returned is that of the write alone.
Status Journal::append(const json &line) {
    const Status written = write_all(fd_, line.dump() + "\n", path_);
    keep_at_path();
    return written;
}

void Journal::keep_at_path() {
    struct stat held, at_path;
    // Once lost_ is set nothing is tried again, so the warning appears once and not after every
    // line.
    if (fd_ < 0 || lost_ || ::fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) return;
    // Device and inode together identify a file, so this holds only if the path still leads to the
    // open file itself. Another file moved to the same name fails the test.
    if (held.st_nlink > 0 && ::stat(path_.c_str(), &at_path) == 0 && at_path.st_dev == held.st_dev &&
        at_path.st_ino == held.st_ino)
        return;
    // Deleted or moved away: its lines are still in the open file. They go
    // to a new file at the path, unless something else has taken it.
    const auto lines = read_open_file(fd_);
    // O_EXCL makes the open fail if anything is at the path, so a file that someone else put there
    // is not overwritten.
    const int fresh = lines ? ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
    // Saved at once, because the writes and closes below may change errno before the message is
    // made.
    const int err = lines ? errno : EIO;
    if (fresh >= 0 && write_all(fresh, *lines, path_)) {
        ::flock(fresh, LOCK_EX | LOCK_NB);
        ::close(fd_);
        // Later lines go to the new file. The old lock went with the old descriptor, which is why
        // the new one asks for its own first.
        fd_ = fresh;
        say(fmt::format("the journal '{}' disappeared while the search ran (a program it ran may have deleted it); "
                        "it is written there again",
                        path_));
        return;
    }
    if (fresh >= 0) {  // a part of it would look like a journal
        ::close(fresh);
        ::unlink(path_.c_str());
    }
    // The deleted file stays open and later appends still go to it, but its contents vanish when
    // the descriptor closes.
    lost_ = true;
    say(fmt::format("the journal '{}' disappeared while the search ran (a program it ran may have deleted it) and "
                    "cannot be written there again ({}); --resume cannot continue this search",
                    path_, fresh >= 0 ? "a write failed" : std::strerror(err)));
}

// Optional parts are written only when they are not empty, and resume takes a missing key as an
// empty list.
Status Journal::record_ideal(const std::vector<Image> &ideal, const std::vector<std::size_t> &per_input,
                             const std::vector<PrintedLayout> &layouts, const std::vector<long double> &units) {
    json line = {{"phase", "ideal"}, {"tokens", tokens_json(ideal)}};
    if (!per_input.empty()) line["per_input"] = per_input;
    if (!layouts.empty()) {
        line["layouts"] = json::array();
        for (const PrintedLayout &l : layouts) line["layouts"].push_back(layout_json(l));
    }
    if (!units.empty()) line["units"] = tokens_json(units);
    return append(line);
}

// Starts from the judgement's keys and merges the evaluation's own into them, replacing any of the
// same name. Unset values that the reader demands with `at` are written as null; the
// infrastructure mark and `asked` are simply left out, as the reader looks for them with find.
Status Journal::record(const Evaluation &e, const std::vector<Quantity> &quantities) {
    json line = judgement_json(e);
    line.update({{"phase", "screen"},
                 {"difference", difference(quantities, e.assignment)},
                 {"value", e.shown ? json(render(*e.shown).decimal) : json(nullptr)},
                 {"ulp_error", finite_or_null(e.error.ulps)},
                 {"own_verdict", e.own_verdict ? json(*e.own_verdict) : json(nullptr)},
                 {"kernel_ns", e.kernel_ns},
                 {"wall_ns", e.wall_ns},
                 {"failure", e.failure ? json(*e.failure) : json(nullptr)},
                 {"compile_failed", e.compile_failed},
                 {"input", e.input ? json(*e.input) : json(nullptr)}});
    line.update(place_json(e.node, e.job_id));
    if (e.infrastructure) line["infrastructure"] = true;
    if (e.asked) line["asked"] = *e.asked;
    return append(line);
}

// Writes a line for each program and then the closing line, which must come last since it vouches
// for the others. Two programs give three lines; none gives two, because a single line without a
// program still has to carry the ideal and the failure.
Status Journal::record_timing(const JournalTiming &t, const std::vector<Quantity> &quantities) {
    const json ideal = t.ideal ? tokens_json(*t.ideal) : json(nullptr);
    const json set_failure = t.failure ? json(*t.failure) : json(nullptr);
    auto line = [&](const TimedProgram *p) {
        json j = {{"phase", "time"}, {"set", t.set}, {"ideal", ideal}, {"set_failure", set_failure}};
        if (!p) {
            j["assignment"] = nullptr;
            return j;
        }
        json runs = json::array();
        for (const RunRecord &r : p->runs) {
            json run = run_values_json(r, journal_keys);
            run.update(place_json(r.node, r.job_id));
            runs.push_back(std::move(run));
        }
        j["difference"] = difference(quantities, p->assignment);
        j["failure"] = p->failure ? json(*p->failure) : json(nullptr);
        j["runs"] = runs;
        return j;
    };
    if (t.programs.empty())
        if (const Status s = append(line(nullptr)); !s) return s;
    for (const TimedProgram &p : t.programs)
        if (const Status s = append(line(&p)); !s) return s;
    // Reached only when every line above was written; an earlier failure returns and leaves the
    // set unfinished.
    return append({{"phase", "timed"}, {"set", t.set}, {"programs", t.programs.size()}});
}

}  // namespace covrun
