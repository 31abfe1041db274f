/*
 * Builds the specification in one string, each value passing through its image to become a token;
 * without ideal values the second line is empty.
 */
#include "values/spec_writer.h"

#include "values/value_format.h"

namespace covrun {

std::string specification_bytes(const std::vector<long double> &ideal, long double delta) {
    std::string s = "#ideal\n";
    s.reserve(7 + 21 * ideal.size() + 1 + 29);
    for (long double v : ideal) {
        s += token_of(image_of(v));
        s += ' ';
    }
    s += "\n#delta\n";
    s += token_of(image_of(delta));
    s += " \n";
    return s;
}

}  // namespace covrun
