/*
 * Runs the covrun executable for the tests and prepares scripted programs for it. Script::program
 * puts a copy of the fixture and its .values and .scores files side by side in the scratch
 * directory; Script::runs later reads the .count file of the same name there.
 */
#include "test_support.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace covrun_test {

Invocation run_covrun(const std::vector<std::string> &args, const std::string &cwd, unsigned timeout_seconds,
                      const std::vector<std::string> &env) {
    std::vector<std::string> argv{COVRUN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const covtest::ChildResult r = covtest::run_program(cwd, argv, env, timeout_seconds);
    if (r.timed_out()) ADD_FAILURE() << "covrun did not finish: " << r.describe() << "\n" << r.err;
    // A run ended by signal 2 gives 128 + 2 = 130, as a shell reports it.
    return {r.exit_code >= 0 ? r.exit_code : 128 + r.signal, r.out, r.err};
}

std::string fixture(const std::string &name) { return std::string(COVRUN_FIXTURE_DIR) + "/" + name; }

std::string Script::program(const std::string &name, const std::string &values, const std::vector<long long> &scores) {
    const std::string path = dir_ / name;
    // copy_file throws when the target exists, so a name can be used once per Script.
    std::filesystem::copy_file(fixture("fixture_scripted"), path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    write_file(dir_ / (name + ".values"), values);
    std::string text;
    for (long long s : scores) text += std::to_string(s) + "\n";
    if (!scores.empty()) write_file(dir_ / (name + ".scores"), text);
    return path;
}

int Script::runs(const std::string &name) const {
    const std::string count = read_file(dir_ / (name + ".count"));
    // std::stoi would throw on an empty text, which here means no run.
    return count.empty() ? 0 : std::stoi(count);
}

}  // namespace covrun_test
