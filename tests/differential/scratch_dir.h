// A private working directory for one comparison, entered for the duration
// of the object, with whole-file helpers and capture of standard output (the
// checkers print their verdict line there).
#ifndef COVLOG_DIFFERENTIAL_SCRATCH_DIR_H
#define COVLOG_DIFFERENTIAL_SCRATCH_DIR_H

#include <functional>
#include <string>

#include "test_files.h"

namespace differential {

class ScratchDir {
public:
    ScratchDir();  // creates the directory and makes it the working directory
    ~ScratchDir();  // goes back and removes it with its contents
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }

private:
    covtest::TempDir dir_;
    std::string path_, previous_;
};

using covtest::file_exists;
using covtest::read_file;
using covtest::write_file;

// Standard output of body, which runs in this process.
std::string captured_stdout(const std::function<void()> &body);

}  // namespace differential

#endif
