// Scratch directories and whole-file helpers shared by the test suites.
#ifndef COVLOG_TESTS_SUPPORT_TEST_FILES_H
#define COVLOG_TESTS_SUPPORT_TEST_FILES_H

#include <string>
#include <string_view>
#include <vector>

namespace covtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents even
// when a test left it without write permission.
class TempDir {
public:
    explicit TempDir(std::string_view stem = "covlog-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::string operator/(std::string_view name) const { return file(name); }
    // Names of the directory's entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// Names of a directory's entries, sorted; none when it cannot be read.
std::vector<std::string> list_dir(const std::string &path);
std::string read_file(const std::string &path);  // "" when missing or not a file
// Creates or replaces the file; throws when it cannot be written.
void write_file(const std::string &path, std::string_view bytes);
bool file_exists(const std::string &path);

}  // namespace covtest

#endif
