// Landmarks: assignments with names, for comparison with what the search
// finds. A landmark file holds one per line, its name and name=precision
// words ("a pi=float h=float ..."); "#" starts a comment line. The built-in
// families carry the four programs of each family as ref, a, b and c; ref
// names the reference's row, so a landmark ref must keep every default.
#ifndef COVRUN_TUNE_LANDMARKS_H
#define COVRUN_TUNE_LANDMARKS_H

#include "base/outcome.h"
#include "tune/assignment.h"

#include <string>
#include <vector>

namespace covrun {

struct Landmark {
    std::string name;
    Assignment assignment;
};

// Every line is checked against the quantities; the Error names the file
// and the line.
Outcome<std::vector<Landmark>> read_landmarks(const std::string &path, const std::vector<Quantity> &quantities);

}  // namespace covrun

#endif
