#include "tune/object_cache.h"

#include "base/files.h"
#include "tune/build_cache.h"
#include "tune/configuration_marks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace covrun {

namespace fs = std::filesystem;

namespace {

// Far more than any object of one unit.
constexpr std::size_t kObjectLimit = std::size_t(1) << 30;
constexpr std::size_t kManifestLimit = std::size_t(16) << 20;

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

std::string unit_text(std::string text, const std::string &build_dir, const std::string &id) {
    replace_all(text, build_dir, "@BUILD@");
    if (id.empty()) return text;
    // covtune.h writes the mark as "covtune-config:" COVTUNE_CONFIG_ID: two
    // literals, with whatever space the preprocessor leaves between them.
    const std::string quoted = "\"" + id + "\"", prefix = fmt::format("\"{}\"", kMarkPrefix);
    std::vector<std::size_t> marks;
    std::size_t elsewhere = 0;
    for (std::size_t at = 0; (at = text.find(id, at)) != std::string::npos; at += id.size()) {
        // The opening quote, then back over the space to the prefix's literal.
        std::size_t end = at - (at > 0);
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n')) --end;
        const bool mark = at > 0 && text.compare(at - 1, quoted.size(), quoted) == 0 && end >= prefix.size() &&
                          text.compare(end - prefix.size(), prefix.size(), prefix) == 0;
        if (mark) marks.push_back(at);
        else ++elsewhere;
    }
    if (elsewhere) return text;
    for (auto at = marks.rbegin(); at != marks.rend(); ++at) text.replace(*at, id.size(), "@ID@");
    return text;
}

std::size_t relabel_marks(std::string &bytes, const std::string &from, const std::string &to) {
    const std::string old_mark = kMarkPrefix + from, new_mark = kMarkPrefix + to;
    if (from.size() != to.size()) return 0;
    std::size_t n = 0;
    for (std::size_t at = 0; (at = bytes.find(old_mark, at)) != std::string::npos; at += new_mark.size(), ++n)
        bytes.replace(at, old_mark.size(), new_mark);
    return n;
}

std::string ObjectCache::path_of(const std::string &key) const { return dir_ + "/" + digest_of(key); }

bool ObjectCache::copy_out(const std::string &key, const std::string &dest, const std::string &id) {
    const std::string entry = path_of(key);
    const auto kept_key = read_regular_file(entry + "/key.txt", kManifestLimit);
    if (!kept_key || *kept_key != key) return false;
    const auto manifest = read_regular_file(entry + "/manifest.txt", kManifestLimit);
    if (!manifest) return false;
    // "read SIZE DIGEST PATH" for every file the preprocessor read, "object
    // SIZE DIGEST" for the object, "id ID" for the mark it was compiled with.
    std::optional<std::string> object_digest, compiled_id;
    for (std::size_t p = 0; p < manifest->size();) {
        std::size_t nl = manifest->find('\n', p);
        if (nl == std::string::npos) nl = manifest->size();
        const std::string line = manifest->substr(p, nl - p);
        p = nl + 1;
        if (line.rfind("object ", 0) == 0) {
            object_digest = line.substr(7);
        } else if (line.rfind("id ", 0) == 0) {
            compiled_id = line.substr(3);
        } else if (line.rfind("read ", 0) == 0) {
            const std::size_t size_end = line.find(' ', 5);
            const std::size_t digest_end = size_end == std::string::npos ? size_end : line.find(' ', size_end + 1);
            if (digest_end == std::string::npos) return false;
            const auto now = digests_.current(line.substr(digest_end + 1));
            if (!now || *now != line.substr(5, digest_end - 5)) return false;
        } else {
            return false;
        }
    }
    if (!object_digest || !compiled_id) return false;
    // The bytes that are checked are the bytes that are used.
    auto bytes = read_regular_file(entry + "/object.o", kObjectLimit);
    if (!bytes || fmt::format("{} {}", bytes->size(), digest_of(*bytes)) != *object_digest) return false;
    const std::size_t relabelled = compiled_id->empty() ? 0 : relabel_marks(*bytes, *compiled_id, id);
    if (!write_file(dest, *bytes)) return false;
    // What the link gets carries this assignment's mark and no other, as a
    // compile of its own would.
    const auto marks = configuration_marks(dest);
    const bool right = marks && (relabelled ? *marks == std::vector<std::string>{id}
                                            : std::find(marks->begin(), marks->end(), *compiled_id) == marks->end());
    if (!right) {
        std::error_code ec;
        fs::remove(dest, ec);
    }
    return right;
}

bool ObjectCache::claim(const std::string &key) {
    const std::string digest = digest_of(key);
    std::unique_lock lock(mu_);
    if (compiling_.insert(digest).second) return true;
    released_.wait(lock, [&] { return compiling_.count(digest) == 0; });
    return false;
}

void ObjectCache::release(const std::string &key) {
    {
        std::lock_guard lock(mu_);
        compiling_.erase(digest_of(key));
    }
    released_.notify_all();
}

void ObjectCache::keep(const std::string &key, const std::string &object, const std::string &id,
                       const std::vector<std::string> &read, const std::string &staging) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::create_directory(staging, ec)) return;
    const auto digest = digests_.current(object);
    bool written = digest && fs::copy_file(object, staging + "/object.o", ec);
    std::string manifest;
    for (const auto &line : read) manifest += "read " + line + "\n";
    if (written) manifest += fmt::format("object {}\nid {}\n", *digest, id);
    written = written && write_file(staging + "/manifest.txt", manifest) && write_file(staging + "/key.txt", key);
    // Whole entries appear at once. A unit is compiled only when the entry
    // under its name could not be used: that one goes.
    const std::string entry = path_of(key);
    if (written && ::rename(staging.c_str(), entry.c_str()) != 0) {
        fs::remove_all(entry, ec);
        written = ::rename(staging.c_str(), entry.c_str()) == 0;
    }
    if (!written) fs::remove_all(staging, ec);
}

}  // namespace covrun
