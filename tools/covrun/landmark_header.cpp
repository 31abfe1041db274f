// covlog-landmark-header FILE LANDMARK COMMENT OUT: writes the configuration
// header of one landmark of a family's landmark file, for the build's
// landmark programs (benchmarks/tunable). The quantities and their defaults
// come from the file's ref line, and the header from the writer covrun tune
// uses, so that the two never differ. Not installed.
#include "base/files.h"
#include "tune/assignment.h"
#include "tune/landmarks.h"

#include <fmt/format.h>

#include <cstdio>
#include <sstream>

namespace covrun {
namespace {

// The ref line's words, each quantity at its default, in source order.
Outcome<std::vector<Quantity>> quantities_of_ref(const std::string &path) {
    const auto text = read_file(path);
    if (!text) return text.error().within(path);
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "ref") continue;
        std::vector<Quantity> quantities;
        while (words >> word) {
            const std::size_t eq = word.find('=');
            const auto precision = eq == std::string::npos ? std::nullopt : precision_named(word.substr(eq + 1));
            if (!precision) return Error(fmt::format("{}: ref: '{}' is not name=float|double|extended", path, word));
            quantities.push_back({word.substr(0, eq), *precision});
        }
        return quantities;
    }
    return Error(fmt::format("{}: no ref line", path));
}

Status write_header(const std::string &path, const std::string &landmark, const std::string &comment,
                    const std::string &out) {
    const auto quantities = quantities_of_ref(path);
    if (!quantities) return quantities.error();
    const auto landmarks = read_landmarks(path, *quantities);
    if (!landmarks) return landmarks.error();
    for (const Landmark &l : *landmarks)
        if (l.name == landmark) return write_file(out, configuration_header(*quantities, l.assignment, comment));
    return Error(fmt::format("{}: no line for landmark {}", path, landmark));
}

}  // namespace
}  // namespace covrun

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: covlog-landmark-header FILE LANDMARK COMMENT OUT\n");
        return 2;
    }
    const covrun::Status written = covrun::write_header(argv[1], argv[2], argv[3], argv[4]);
    if (written) return 0;
    for (const auto &m : written.error().messages()) std::fprintf(stderr, "covlog-landmark-header: %s\n", m.c_str());
    return 1;
}
