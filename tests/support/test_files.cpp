/*
 * Gives tests a scratch directory and whole-file reading and writing. The directory lives as long
 * as its TempDir object, which holds just the path. A missing path reads as empty or absent, while
 * a failure to create the directory or write a file throws.
 */
#include "test_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace covtest {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view stem) {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + std::string(stem) + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ must be writable and holds the real
    // name afterwards.
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory: " + std::string(std::strerror(errno)));
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const { return list_dir(path_); }

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string &path) {
    // Streamed through rdbuf: a path that is a directory reads as empty
    // instead of throwing from the iterator.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a failure that shows up at that point, such as a full disk,
    // still reaches the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace covtest
